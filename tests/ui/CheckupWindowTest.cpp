// The check-up in its window, as the Start menu opens it: the checklist fills in as the checks end, "Copiar"
// (Alt+C) puts the whole text on the clipboard, the list is named for screen readers, and the folder keeps nothing;
// a check that failed stands first and apart, with what to try first on a line of its own.
#include "CheckupWindow.h"
#include "GuiSupport.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TestSettings.h"
#include "TlsServer.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QPushButton>
#include <QTimer>

using namespace testing_support;

class CheckupWindowTest : public QObject {
    Q_OBJECT

private slots:
    void fillsInAndCopiesByKeyboard();
    void theFailureStandsFirst();
};

namespace {

struct ClosesAtTheEnd {
    QWidget* window;
    ~ClosesAtTheEnd() {
        if (window->isVisible()) window->close();
    }
};

QString listText(QListWidget* list) {
    QString text;
    for (int i = 0; i < list->count(); ++i)
        text += list->item(i)->text() + (i + 1 < list->count() ? "\n" : "");
    return text;
}

} // namespace

void CheckupWindowTest::fillsInAndCopiesByKeyboard() {
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(404, ""); });
    TempDir folder;
    QString seen, copied, accessibleName;
    int linesSeenFirst = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* window = topLevel("FDiagnostico");
        if (!window || !window->isVisible()) return;
        auto* list = window->findChild<QListWidget*>("lstResultado");
        if (linesSeenFirst < 0) linesSeenFirst = list->count();
        if (!listText(list).contains("trace: ")) return; // the last check
        watch.stop();
        // However this ends, the window closes: a check that fails here must not leave it waiting for good.
        const ClosesAtTheEnd closes{window};
        accessibleName = list->accessibleName();
        seen = listText(list);
        QVERIFY(!window->findChild<QWidget*>("pnlFalha")->isVisible());
        // The keyboard's way: the window active, its mnemonic. A window shortcut answers only in the active
        // window, and the system activates it in its own time (under Wine on a loaded machine, later than at once).
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, 30000));
        QTest::keyClick(window->windowHandle(), Qt::Key_C, Qt::AltModifier);
        // A mnemonic presses its button as a click does, which ends a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::clipboard()->text().isEmpty(), 30000);
        copied = QApplication::clipboard()->text();
        QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::AltModifier);
    });
    watch.start(5);
    const int status = ui::runCheckupWindow(folder.folderText(), settingsFor(server), {});
    QCOMPARE(status, 0);
    QVERIFY2(linesSeenFirst < 11, "the checklist was not filled in as it ran");
    QVERIFY2(seen.startsWith(QString::fromUtf8("\u2714 conectividade: ")), qPrintable(seen));
    QVERIFY2(seen.contains("http (download): GET do endereço de uma chave que não existe: HTTP 404"), qPrintable(seen));
    QCOMPARE(copied, seen);
    QCOMPARE(accessibleName, QString("Resultado do diagnóstico"));
    QVERIFY(folder.entries().empty());
    for (const std::string& request : server.requests())
        QVERIFY(!requestTarget(request).starts_with("/ConsultaDistDFe.php"));
}

void CheckupWindowTest::theFailureStandsFirst() {
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(500, ""); });
    TempDir folder;
    QString failed, tryFirst, seen, copied;
    bool panelAboveTheList = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* window = topLevel("FDiagnostico");
        if (!window || !window->isVisible()) return;
        auto* list = window->findChild<QListWidget*>("lstResultado");
        if (!listText(list).contains("trace: ")) return;
        watch.stop();
        const ClosesAtTheEnd closes{window};
        QWidget* panel = window->findChild<QWidget*>("pnlFalha");
        panelAboveTheList = panel->isVisible() && panel->geometry().bottom() < list->geometry().top();
        failed = window->findChild<QLabel*>("lblFalha")->text();
        tryFirst = window->findChild<QLabel*>("lblTentePrimeiro")->text();
        seen = listText(list);
        window->findChild<QPushButton*>("btnCopiar")->click();
        copied = QApplication::clipboard()->text();
    });
    watch.start(5);
    const int status = ui::runCheckupWindow(folder.folderText(), settingsFor(server), {});
    QCOMPARE(status, 12);
    QVERIFY(panelAboveTheList);
    QVERIFY2(failed.startsWith(QString::fromUtf8("\u2718 http (download): ")), qPrintable(failed));
    QVERIFY2(failed.contains("causa erro_do_servidor"), qPrintable(failed));
    QVERIFY2(tryFirst.startsWith("Tente primeiro: tente mais tarde"), qPrintable(tryFirst));
    // The list keeps every check in order, the failed one among them; the copy reads as the window does.
    QVERIFY(seen.contains(failed));
    QCOMPARE(copied, failed + '\n' + tryFirst + "\n\n" + seen);
}

QTEST_MAIN(CheckupWindowTest)
#include "CheckupWindowTest.moc"
