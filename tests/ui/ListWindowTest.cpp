/*
 * Runs the list retrieval with its windows against a local TLS server and checks the exit code,
 * the message box and the files left in the folder. A test fills in a ListStart and calls run(),
 * which writes the list to a file, starts the server and blocks in ui::runListWithWindows.
 * Meanwhile a timer reads the wait window's progress and may press cancel, and the answerer closes
 * message boxes. The last digit of a key selects the server's reply, so each list spells out its
 * own outcomes.
 */
#include "ListWindow.h"
#include "GuiSupport.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TestSettings.h"
#include "TlsServer.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>

using namespace testing_support;

namespace {

std::string documentOf(const std::string& key) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";
}

// Keys ending in 0 are on the server; in 2, the query fails; in 5, the document's body never ends.
Reply answer(const std::string& request, std::atomic<int>& held) {
    const std::string target = requestTarget(request);
    if (target.starts_with("/ConsultaDistDFe.php")) return Reply::http(500, "");
    // The key is the last path segment without its ".xml". For
    // "/_lib/file/doc/xml/11222333000181/35260000020.xml" the 5 taken off are the slash and the
    // four characters of the extension, which leaves the 11 of 35260000020.
    const std::string key = target.substr(target.rfind('/') + 1, target.size() - target.rfind('/') - 5);
    if (key.ends_with("5")) {
        ++held;
        // Promises 100000 bytes, sends five and keeps the connection open, so the download cannot
        // complete by itself.
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<?xml", true};
    }
    if (key.ends_with("0")) return Reply::keptAlive(200, documentOf(key));
    return Reply::keptAlive(404, "not yet");
}

struct ListStart {
    std::string list;
    int exitCode = -1;
    int progressSeen = 0; // the largest "n" of "n de N" the wait window showed
    int progressTotal = 0;
    // Counted up by the server's handler while the timer in run() reads it. It never goes down, so
    // it tells how many downloads were ever held.
    std::atomic<int> held{0};
    bool cancelWhenHeld = false;
    bool skipExisting = false;
    std::vector<std::string> asked; // the requests' targets
    MessageBoxAnswerer answerer;

    void run(const TempDir& folder) {
        TlsServer server(localhostIdentity().certificate,
                         [this](const std::string& request) { return answer(request, held); });
        // The list has a folder of its own, so that folder.entries() shows saved documents alone.
        TempDir lists;
        writeFile(lists.path() / "notas.txt", list);
        retrieval::RetrievalSettings settings = settingsFor(server);
        settings.skipExisting = skipExisting;
        // Ticks only while runListWithWindows processes events. If no tick finds the wait window
        // visible, progressTotal stays 0 and the tests that compare it fail.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* wait = topLevel("frmAguarde");
            if (!wait || !wait->isVisible()) return;
            auto* bar = wait->findChild<QProgressBar*>("barProgresso");
            progressSeen = std::max(progressSeen, bar->value());
            progressTotal = bar->maximum();
            // All four documents in flight held: the first one has arrived by then, and is saved.
            if (cancelWhenHeld && held == 4) wait->findChild<QPushButton*>("btnCancelar")->click();
        });
        watch.start(5);
        exitCode =
            ui::runListWithWindows(utf8Of(lists.path() / "notas.txt"), "11222333000181", folder.folderText(), settings);
        for (const std::string& request : server.requests())
            asked.push_back(requestTarget(request));
        // Documents are fetched several at a time, so their order of arrival varies; sorting makes
        // the comparison stable.
        std::sort(asked.begin(), asked.end());
    }
};

} // namespace

class ListWindowTest : public QObject {
    Q_OBJECT

private slots:
    void allSaved();
    void whatWasNotSavedInOneMessage();
    void cancelled();
    void alreadyThereAreAsSavedAndNotAskedFor();
};

void ListWindowTest::allSaved() {
    TempDir folder;
    ListStart start;
    start.list = "35260000010\n35260000020\n35260000030\n";
    start.run(folder);
    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.answerer.boxes.empty());
    QCOMPARE(start.progressTotal, 3);
    QCOMPARE(folder.entries(), (std::vector<std::string>{"35260000010.xml", "35260000020.xml", "35260000030.xml"}));
}

// Each line after the first fails in its own way: 35260000012 gets a 404 and then the query's 500,
// 35/26 cannot be a file name, and 1;2;3 has two separators. The invalid line comes first in the
// message although it is last in the list, and it counts among the 4.
void ListWindowTest::whatWasNotSavedInOneMessage() {
    TempDir folder;
    ListStart start;
    start.list = "35260000010\n35260000012\n35/26\n1;2;3\n";
    start.run(folder);
    QCOMPARE(start.exitCode, 9);
    QCOMPARE(start.answerer.boxes.size(), size_t(1));
    QCOMPARE(start.answerer.boxes[0].text, QString("Documentos não salvos: 3 de 4\n"
                                                   "Linha 4 da lista inválida: mais de um ';'\n"
                                                   "35260000012: Erro retorno: Unexpected response status code: 500\n"
                                                   "35/26: Erro: Chave inválida para nome de arquivo. Verifique!"));
    QVERIFY(!start.answerer.boxes[0].waitWindowVisible);
    QCOMPARE(folder.entries(), std::vector<std::string>{"35260000010.xml"});
}

// The cancel button ends the list while every document in flight is held: what was saved stays, nothing partial
// is left, and the message names what was not fetched.
void ListWindowTest::cancelled() {
    TempDir folder;
    ListStart start;
    // With four downloads at a time, 35260000045 starts only when 35260000010 is done, which
    // brings `held` to 4. 35260000030 is still waiting then and must be named as cancelled too.
    start.list = "35260000010\n35260000015\n35260000025\n35260000035\n35260000045\n35260000030\n";
    start.cancelWhenHeld = true;
    start.run(folder);
    QCOMPARE(start.exitCode, 8);
    QCOMPARE(start.answerer.boxes.size(), size_t(1));
    const QString text = start.answerer.boxes[0].text;
    QVERIFY2(text.startsWith("Documentos não salvos: "), qPrintable(text));
    QVERIFY2(text.contains("35260000015: Cancelado antes do fim") &&
                 text.contains("35260000030: Cancelado antes do fim"),
             qPrintable(text));
    QCOMPARE(folder.entries(), std::vector<std::string>{"35260000010.xml"});
}

// With --skip-existing, what stands in its file is as saved: no line in the message, and no request; the rest is
// fetched as ever.
void ListWindowTest::alreadyThereAreAsSavedAndNotAskedFor() {
    TempDir folder;
    writeFile(folder.path() / "35260000010.xml", documentOf("35260000010"));
    writeFile(folder.path() / "35260000030.xml", documentOf("35260000030"));
    writeFile(folder.path() / "35260000040.xml", "<html>cut"); // fetched again
    ListStart start;
    start.list = "35260000010\n35260000020\n35260000030\n35260000040\n";
    start.skipExisting = true;
    start.run(folder);
    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.answerer.boxes.empty());
    // Skipped documents count towards the total: two skipped and two fetched make 4.
    QCOMPARE(start.progressTotal, 4);
    QCOMPARE(start.asked, (std::vector<std::string>{"/_lib/file/doc/xml/11222333000181/35260000020.xml",
                                                    "/_lib/file/doc/xml/11222333000181/35260000040.xml"}));
    for (const char* key : {"35260000010", "35260000020", "35260000030", "35260000040"})
        QCOMPARE(readFile(folder.path() / (std::string(key) + ".xml")), documentOf(key));
}

QTEST_MAIN(ListWindowTest)
#include "ListWindowTest.moc"
