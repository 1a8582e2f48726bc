// The check-up in its window, as the Start menu opens it: the checklist fills in as the checks end, "Copiar"
// (Alt+C) puts the whole text on the clipboard, the text is named for screen readers, and the folder keeps nothing.
#include "CheckupWindow.h"
#include "GuiSupport.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TestSettings.h"
#include "TlsServer.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

using namespace testing_support;

class CheckupWindowTest : public QObject {
    Q_OBJECT

private slots:
    void fillsInAndCopiesByKeyboard();
};

void CheckupWindowTest::fillsInAndCopiesByKeyboard() {
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(404, ""); });
    TempDir folder;
    QString seen, copied, accessibleName;
    int linesSeenFirst = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* window = topLevel("FDiagnostico");
        if (!window || !window->isVisible()) return;
        auto* text = window->findChild<QPlainTextEdit*>("txtResultado");
        const int lines = text->toPlainText().isEmpty() ? 0 : int(text->toPlainText().count('\n')) + 1;
        if (linesSeenFirst < 0) linesSeenFirst = lines;
        if (!text->toPlainText().contains("trace: ")) return; // the last check
        watch.stop();
        // However this ends, the window closes: a check that fails here must not leave it waiting for good.
        struct Closes {
            QWidget* window;
            ~Closes() {
                if (window->isVisible()) window->close();
            }
        } closes{window};
        accessibleName = text->accessibleName();
        seen = text->toPlainText();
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
    QVERIFY2(seen.contains("http: GET do endereço de uma chave que não existe: HTTP 404"), qPrintable(seen));
    QCOMPARE(copied, seen);
    QCOMPARE(accessibleName, QString("Resultado do diagnóstico"));
    QVERIFY(folder.entries().empty());
    for (const std::string& request : server.requests())
        QVERIFY(!requestTarget(request).starts_with("/ConsultaDistDFe.php"));
}

QTEST_MAIN(CheckupWindowTest)
#include "CheckupWindowTest.moc"
