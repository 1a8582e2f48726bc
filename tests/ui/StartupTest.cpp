/*
 * Starts the program inside the test process with the arguments a host system would pass, and
 * checks what the user would have seen and which files were left. A test fills in a Start and
 * calls run(): the connectivity callback notes each run and its fields, the answerer closes
 * message boxes, and a timer presses the exit button once the program waits for the user. Servers
 * and a proxy on this machine take the place of the network. The observers are members of Start
 * because they must exist before run(), which blocks while they record.
 */
#include "Application.h"
#include "GuiSupport.h"

#include "ConnectProxy.h"
#include "Environment.h"
#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsServer.h"
#include "Trace.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <atomic>

using namespace testing_support;

namespace {

// A key whose check digit is right: a failure's details say nothing of it.
const char* const key = "35240612345678000195550010000000011000000017";
// The document of the key: it names it in its signed part's Id.
const std::string document = std::string("<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe") +
                             key + "\"/></NFe></nfeProc>";

// Whether the main window was put on the screen: its native window shown, not only the widget; and whether it
// was painted while the first run held it off the screen.
class ScreenWatcher : public QObject {
public:
    // Installed on the application, the filter sees the events of widgets and windows alike,
    // including those of the main window, which is created later.
    ScreenWatcher() { qApp->installEventFilter(this); }
    ~ScreenWatcher() override { qApp->removeEventFilter(this); }
    bool mainWindowOnScreen = false;
    bool mainWindowPaintedOffTheScreen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Looked up anew at each event, because the watcher is built before the main window.
        QWidget* main = topLevel("FPrincipal");
        // Qt sends Show to the widget and to its QWindow. isWindowType() lets only the QWindow's
        // through, as that is the one that stands for the screen.
        if (event->type() == QEvent::Show && watched->isWindowType()) {
            if (main && main->windowHandle() == watched) mainWindowOnScreen = true;
        }
        // Counts only paints that come before the native window was shown; later ones are ordinary
        // drawing.
        if (event->type() == QEvent::Paint && main && watched == main && !mainWindowOnScreen)
            mainWindowPaintedOffTheScreen = true;
        // The base class returns false, so the event goes on to its receiver and the watcher
        // changes nothing.
        return QObject::eventFilter(watched, event);
    }
};

// One start of the program, in this process, as the host system makes it.
struct Start {
    std::vector<std::string> arguments;
    std::string host;
    std::string caFile;
    bool connected = true;
    std::function<void()> atRun;
    // Not owned: the test keeps the trace alive until run() has returned.
    retrieval::Trace* trace = nullptr;

    // What the user and the host system saw.
    int exitCode = -1;
    // True when run() came back without the timer having pressed the exit button.
    bool endedByItself = false;
    bool paintedWhenOpen = false; // the main window left open takes its paints
    // Counts the calls of the connectivity callback; 0 means that the start was refused before
    // that point.
    int runs = 0;
    QStringList fieldsAtRun;
    MessageBoxAnswerer answerer;
    WaitWindowWatcher waits;
    ScreenWatcher screen;

    void run() {
        retrieval::RetrievalSettings settings;
        settings.serverHost = host;
        settings.caBundle = caFile;
        settings.download = {2, 2, 1024 * 1024};
        // The last number is the most bytes accepted: 64 * 1024 = 65536 is the limit that the
        // BodyOverTheLimit row of fallbackOutcomes runs into.
        settings.query = {2, 2, 64 * 1024};
        settings.trace = trace;
        // The program calls this in the course of a run, which makes it a probe: the main window's
        // fields can be read as the run finds them, and atRun can act from inside the run. The
        // return value decides whether the program takes itself to be online.
        settings.connected = [this] {
            ++runs;
            QWidget* window = topLevel("FPrincipal");
            for (const char* name : {"edtCNPJ", "edtChave", "edtCaminho"})
                fieldsAtRun << window->findChild<QLineEdit*>(name)->text();
            if (atRun) atRun();
            return connected;
        };
        ui::Application application(settings);
        // Once the program waits for the user, note that it stayed open and leave through its exit button.
        bool stayedOpen = false;
        QTimer leave;
        // Message boxes run event loops of their own, in which this timer ticks too. The two
        // checks hold it back until the main window alone is waiting. It is stopped before the
        // click, so that it cannot press the button twice.
        QObject::connect(&leave, &QTimer::timeout, [&] {
            if (!application.inEventLoop() || QApplication::activeModalWidget()) return;
            stayedOpen = true;
            paintedWhenOpen = topLevel("FPrincipal")->updatesEnabled();
            leave.stop();
            topLevel("FPrincipal")->findChild<QPushButton*>("btnSair")->click();
        });
        leave.start(10);
        exitCode = application.run(arguments);
        endedByItself = !stayedOpen;
    }

    QStringList messages() const {
        QStringList texts;
        for (const auto& box : answerer.boxes)
            texts << box.text;
        return texts;
    }
};

// A document server: the document's address answers first `direct`, then `second`; the query answers `query`.
struct DocumentServer {
    Reply direct;
    Reply query;
    Reply second;
    std::atomic<int> documentRequests{0};

    Reply answer(const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) return query;
        // The post-increment gives `direct` to exactly one request, even if two arrive together.
        // The query is not counted, so the sequence download, query, download receives direct,
        // query, second.
        return documentRequests++ == 0 ? direct : second;
    }
};

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void documentOnTheServer();
    void noConnection();
    void aKeyWhoseCheckDigitIsWrong();
    void noArguments();
    void argumentNotUtf8();
    void keyWithPathSeparator();
    void aLongKeyIsNeverCut();
    void fallbackOutcomes_data();
    void fallbackOutcomes();
    void unreachableServer_data();
    void unreachableServer();
    void aDownloadTheProxyRefused_data();
    void aDownloadTheProxyRefused();
    void aRunInProgressIgnoresFurtherClicks();

private:
    // The server presents this certificate and the program is given m_caFile to check it against,
    // so a test that reaches a TlsServer needs both.
    const TestCertificate& m_certificate = localhostIdentity().certificate;
    const std::string& m_caFile = localhostIdentity().caFile;
};

void StartupTest::documentOnTheServer() {
    TlsServer server(m_certificate, [](const std::string&) { return Reply::http(200, document); });
    TempDir folder;
    Start start;
    // Blanks around the arguments are dropped: " 12.345.678/0001-95\t" reaches its field without
    // the space and the tab. The punctuation stays in the field and goes only from the address,
    // where the number is 12345678000195.
    start.arguments = {" 12.345.678/0001-95\t", std::string("  ") + key + " ", " " + folder.folderText() + " "};
    start.host = server.host();
    start.caFile = m_caFile;
    start.run();

    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.endedByItself);
    QCOMPARE(start.messages(), QStringList());
    QCOMPARE(start.fieldsAtRun, QStringList({"12.345.678/0001-95", key, QString::fromStdString(folder.folderText())}));
    QCOMPARE(start.waits.shownTexts, QStringList{QString("\n\nConsultado Chave: \n") + key});
    QCOMPARE(readFile(folder.path() / (std::string(key) + ".xml")), document);
    QCOMPARE(folder.entries().size(), size_t(1));
    // The download succeeded at once, so the query was never asked.
    QCOMPARE(server.requests().size(), size_t(1));
    QCOMPARE(QString::fromStdString(requestTarget(server.requests()[0])),
             QString("/_lib/file/doc/xml/12345678000195/") + key + ".xml");
    QVERIFY(!waitWindowVisible());
    QVERIFY(!start.screen.mainWindowOnScreen); // it would only flash before the program ends
    QVERIFY(!start.screen.mainWindowPaintedOffTheScreen); // nor be drawn for nobody
    QVERIFY(!QApplication::windowIcon().isNull());
}

void StartupTest::noConnection() {
    QTemporaryDir traces;
    const std::string traceFile = (traces.path() + "/trace.log").toStdString();
    retrieval::Trace trace(traceFile, nullptr);
    Start start;
    start.arguments = {"1", key, "/tmp/"};
    start.connected = false;
    start.trace = &trace;
    start.run();
    // The trace ends the run with what the person was shown, so that a screen can be matched to its run.
    QFile traced(QString::fromStdString(traceFile));
    // The trace is still open here, so its last line must already have reached the file when run()
    // returns.
    QVERIFY(traced.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(traced.readAll());
    QVERIFY2(text.contains(QString::fromStdString("[" + std::string(key) + "] janelas: causa sem_conexao, mensagem mostrada: ") +
                           "\"Erro: Sem conexão com a Internet. Verifique!\""),
             qPrintable(text));
    // Exit code 0 does not mean that the document was saved: this run failed, and only the message
    // and the trace tell so.
    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.endedByItself);
    QCOMPARE(start.messages(), QStringList{"Erro: Sem conexão com a Internet. Verifique!"});
    // The cause, for support, behind its button: its class first, then its words.
    QCOMPARE(start.answerer.boxes.front().buttons, (QStringList{"&OK", "Mostrar &detalhes..."}));
    QCOMPARE(start.answerer.boxes.front().details,
             QString("causa: sem_conexao\nconectividade: o sistema informa que não há conexão com a Internet"));
    QVERIFY(start.waits.shownTexts.isEmpty());
}

// Asked as any other key; the details say what its own digits say, the message nothing more.
void StartupTest::aKeyWhoseCheckDigitIsWrong() {
    Start start;
    // Differs from `key` in its last digit alone, 9 where 7 is right. Being offline decides the
    // message; the digit only adds a second part to the details.
    start.arguments = {"1", "35240612345678000195550010000000011000000019", "/tmp/"};
    start.connected = false;
    start.run();
    QCOMPARE(start.messages(), QStringList{"Erro: Sem conexão com a Internet. Verifique!"});
    QCOMPARE(start.answerer.boxes.front().details,
             QString("causa: sem_conexao\nconectividade: o sistema informa que não há conexão com a Internet; chave: o "
                     "dígito verificador não confere (esperado 7, veio 9): nenhum servidor terá este documento"));
}

void StartupTest::noArguments() {
    Start start;
    // Offline, so the run goes no further than the check. Missing arguments do not keep it from
    // starting: the callback is reached once, with three empty fields.
    start.connected = false;
    start.run();
    QCOMPARE(start.runs, 1);
    QCOMPARE(start.fieldsAtRun, QStringList({"", "", ""}));
}

void StartupTest::argumentNotUtf8() {
    Start start;
    // In UTF-8 the byte 0xE7 opens a three-byte sequence, but the letter o after it is no
    // continuation byte, so the argument cannot be decoded. The program refuses it before the
    // connectivity check, hence the 0 runs below.
    start.arguments = {"1", "K", "/tmp/Pa\xE7oca/"}; // Latin-1, as a misconfigured host system would pass it
    start.run();
    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.endedByItself);
    QCOMPARE(start.runs, 0);
    QCOMPARE(start.messages(),
             QStringList{"É obrigatório executar esse aplicativo utilizando o sistema FULANO DE TAL."});
    QVERIFY(!start.screen.mainWindowOnScreen);
}

void StartupTest::keyWithPathSeparator() {
    TlsServer server(m_certificate, [](const std::string&) { return Reply::http(200, document); });
    TempDir folder;
    Start start;
    // Joined to the folder, this key would name a file two levels above it. The refusal has to
    // come before the wait window and before the first request, which the empty lists below check.
    start.arguments = {"1", "../../escaped", folder.folderText()};
    start.host = server.host();
    start.caFile = m_caFile;
    start.run();
    QVERIFY(!start.endedByItself);
    QVERIFY(start.screen.mainWindowOnScreen); // left open for the user
    QVERIFY(start.paintedWhenOpen);
    QVERIFY(!start.screen.mainWindowPaintedOffTheScreen);
    QCOMPARE(start.messages(), QStringList{"Erro: Chave inválida para nome de arquivo. Verifique!"});
    QVERIFY(start.waits.shownTexts.isEmpty());
    QVERIFY(server.requests().empty());
    QVERIFY(folder.entries().empty());
}

// Longer than a line edit holds by default (32767): the run reads all of it, never a shorter key, and no folder
// takes a file of that name: it says so, and asks the server for nothing.
void StartupTest::aLongKeyIsNeverCut() {
    TlsServer server(m_certificate, [](const std::string&) { return Reply::http(404, "x"); });
    TempDir folder;
    // With ".xml" the file name would have 100004 characters. The handler's 404 is never sent,
    // because the program tries the file before it asks the server.
    const std::string longKey(100000, '7');
    Start start;
    start.arguments = {"1", longKey, folder.folderText()};
    start.host = server.host();
    start.caFile = m_caFile;
    start.run();
    QCOMPARE(start.fieldsAtRun.at(1).size(), qsizetype(longKey.size()));
    QVERIFY(server.requests().empty());
    QCOMPARE(start.messages().size(), 1);
    // Only the start is compared, since the system's own wording follows "open: ".
    const QString expected = QString::fromStdString("Erro: Não foi possível gravar o arquivo na pasta \"" +
                                                    folder.folderText() + "\": open: ");
    QVERIFY2(start.messages().front().startsWith(expected), qPrintable(start.messages().front()));
    QVERIFY(!start.endedByItself);
    QVERIFY(folder.entries().empty());
}

// In each row the document is first answered with a 404, and then the query gives the row's reply.
// An empty message means that no box may appear, and `ends` is false where the main window must
// stay open. secondStatus matters only if the query reports success, for otherwise there is no
// second download.
void StartupTest::fallbackOutcomes_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("queryStalls");
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("waitWindowDuringMessage");
    QTest::addColumn<bool>("ends");

    // The column holds the reply as raw bytes, so that rows written by hand can be chunked, cut
    // short or empty.
    auto http = [](int status, const std::string& body) {
        return QByteArray::fromStdString(Reply::http(status, body).bytes);
    };
    QTest::newRow("SuccessThenDocument") << http(200, "{\"status\":\"success\"}") << false << 200 << true << "" << false
                                         << true;
    // The word is found whatever its case, and the body need not be JSON.
    QTest::newRow("SuccessInCapitals") << http(200, "SUCCESS") << false << 200 << true << "" << false << true;
    QTest::newRow("CreatedIsLikeOk") << http(201, "{\"result\":\"Success\"}") << false << 200 << true << "" << false
                                     << true;
    // The word is split over two chunks, "succ" and "ess", so it is found only if the chunks are
    // joined before the search.
    QTest::newRow("ChunkedSuccess")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nsucc\r\n3\r\ness\r\n0\r\n\r\n")
        << false << 200 << true << "" << false << true;
    QTest::newRow("SuccessButDocumentStillMissing") << http(200, "success") << false << 404 << false
                                                    << "Arquivo não localizado no servidor da Corvanta" << true << true;
    QTest::newRow("OkWithoutSuccess") << http(200, "{\"status\":\"pending\"}") << false << 200 << false << "" << false
                                      << false;
    QTest::newRow("ClientErrorOneLetter") << http(404, "x") << false << 200 << false
                                          << "Sem Json: Código de retorno WebService: 404 - x" << true << false;
    // The connection closes without a single byte. This gives no message, like an answer that
    // lacks the word, and leaves the window open.
    QTest::newRow("ClosedBeforeStatusLine") << QByteArray() << false << 200 << false << "" << false << false;
    // The body says success, but the status is what counts: there is no second download.
    QTest::newRow("ServerError") << http(500, "success") << false << 200 << false
                                 << "Erro retorno: Unexpected response status code: 500" << false << false;
    QTest::newRow("RedirectNotFollowed")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /_lib/file/doc/xml/1/K.xml\r\nContent-Length: 0\r\n\r\n")
        << false << 200 << false << "Erro retorno: Unexpected response status code: 302" << false << false;
    // 70 * 1024 = 71680 bytes, over the query's 65536.
    QTest::newRow("BodyOverTheLimit") << http(200, std::string(70 * 1024, 's')) << false << 200 << false
                                      << "Erro retorno: Response too large: more than 65536 bytes" << false << false;
    // Announces 100 bytes, sends four and holds the connection, so the query's time limit has to
    // end it. The test fills in {host}, since the server's address is known only once it runs.
    QTest::newRow("Stalls") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsucc") << true << 200 << false
                            << "Erro retorno: Connection to {host} timed out." << false << false;
}

void StartupTest::fallbackOutcomes() {
    QFETCH(QByteArray, query);
    QFETCH(bool, queryStalls);
    QFETCH(int, secondStatus);
    QFETCH(bool, saved);
    QFETCH(QString, message);
    QFETCH(bool, waitWindowDuringMessage);
    QFETCH(bool, ends);

    // Declared before the server, whose handler refers to it, so that it is destroyed after the
    // server.
    DocumentServer documents;
    documents.direct = Reply::http(404, "<html><body>not yet</body></html>");
    documents.query = Reply{query.toStdString(), queryStalls};
    documents.second = secondStatus == 200 ? Reply::http(200, document) : Reply::http(secondStatus, "");
    TlsServer server(m_certificate, [&documents](const std::string& request) { return documents.answer(request); });
    TempDir folder;
    // A file already in place tests both outcomes: a failure must leave it as it was, a success
    // must replace it, and in neither case may a second file remain.
    const std::string existing = "<older/>";
    writeFile(folder.path() / (std::string(key) + ".xml"), existing);

    Start start;
    // Letters in the number are kept and only the punctuation goes: 12.ABC.345/01DE-35 is asked
    // for as 12ABC34501DE35.
    start.arguments = {"12.ABC.345/01DE-35", key, folder.folderText()};
    start.host = server.host();
    start.caFile = m_caFile;
    start.run();

    QCOMPARE(start.exitCode, 0);
    QCOMPARE(start.endedByItself, ends);
    message.replace("{host}", QString::fromStdString(server.host()));
    QCOMPARE(start.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!message.isEmpty()) QCOMPARE(start.answerer.boxes.front().waitWindowVisible, waitWindowDuringMessage);
    QVERIFY(!waitWindowVisible());
    // A single showing of the wait window covers the download, the query and the second download.
    QCOMPARE(start.waits.shownTexts.size(), 1);
    QCOMPARE(readFile(folder.path() / (std::string(key) + ".xml")), saved ? document : existing);
    QCOMPARE(folder.entries().size(), size_t(1));

    const std::vector<std::string> requests = server.requests();
    // Guards requests[1] below: QVERIFY leaves the test when it fails.
    QVERIFY(requests.size() >= 2);
    QCOMPARE(QString::fromStdString(requestTarget(requests[1])),
             QString("/ConsultaDistDFe.php?cnpj=12ABC34501DE35&chave=") + key);
    // The second download follows exactly the answers that report success.
    const bool downloadedAgain = requests.size() == 3;
    // Three requests are download, query, download. SuccessButDocumentStillMissing makes all three
    // without saving anything, so its message is the other case to allow.
    QCOMPARE(downloadedAgain, saved || message.startsWith("Arquivo não localizado"));
}

// Where the query fails on its way too (the name, the connection), its own words tell what both found.
void StartupTest::unreachableServer_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("causa");
    // Taken once, so that the address and the expected message carry the same port.
    const QString closed = "localhost:" + QString::number(closedPort());
    QTest::newRow("NothingListens") << closed << "Erro retorno: Connect to " + closed + " failed." << "conexao_recusada";
    QTest::newRow("NameDoesNotResolve") << "nao-existe.invalid"
                                        << "Erro retorno: Host name resolution for \"nao-existe.invalid\" failed."
                                        << "dns";
}

void StartupTest::unreachableServer() {
    QFETCH(QString, host);
    QFETCH(QString, message);
    QFETCH(QString, causa);
    // A resolver within reach could change how the lookup fails, and with it the message.
    if (host.contains(".invalid") && !networkIsIsolated())
        QSKIP("needs a network namespace of its own, where no resolver is reachable (the test command makes one)");
    TempDir folder;
    Start start;
    start.arguments = {"1", key, folder.folderText()};
    start.host = host.toStdString();
    start.run();
    QVERIFY(!start.endedByItself);
    QCOMPARE(start.messages(), QStringList{message});
    QVERIFY(start.answerer.boxes.front().details.startsWith("causa: " + causa + "\ndownload: "));
    QVERIFY(!start.answerer.boxes.front().waitWindowVisible);
    QVERIFY(folder.entries().empty());
}

// The download goes through the system's proxy, the query straight: a proxy that refuses the download leaves the
// server unreached, whatever the query said. The window tells the download's failure and stays open, to be run again.
void StartupTest::aDownloadTheProxyRefused_data() {
    QTest::addColumn<int>("refusal"); // 407: a sign-in asked for, and none given
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("causa");
    QTest::addColumn<QString>("cause"); // the download's, in the details
    const auto http = [](int status, const std::string& body) {
        return QByteArray::fromStdString(Reply::http(status, body).bytes);
    };
    QTest::newRow("RefusedWhileTheQuerySucceeds")
        << 403 << http(200, "{\"status\":\"success\"}") << "o proxy recusou o túnel até o servidor" << "proxy_recusou"
        << "proxy: o túnel foi recusado com HTTP 403 ({proxy}, de https_proxy)";
    QTest::newRow("ASignInNotGivenWhileTheQuerySucceeds")
        << 407 << http(200, "{\"status\":\"success\"}") << "o proxy pede usuário e senha"
        << "proxy_autenticacao"
        << "proxy: o túnel foi recusado com HTTP 407 ({proxy}, de https_proxy); usuário e senha não configurados; o "
           "proxy oferece Basic";
    // Not the query's "Sem Json": the document was never asked of the server.
    QTest::newRow("RefusedWhileTheQueryAnswers404")
        << 403 << http(404, "x") << "o proxy recusou o túnel até o servidor" << "proxy_recusou"
        << "proxy: o túnel foi recusado com HTTP 403 ({proxy}, de https_proxy)";
}

void StartupTest::aDownloadTheProxyRefused() {
#ifdef _WIN32
    QSKIP("the proxy there is the user's Internet settings' (the system proxy tests')");
#endif
    QFETCH(int, refusal);
    QFETCH(QByteArray, query);
    QFETCH(QString, reason);
    QFETCH(QString, causa);
    QFETCH(QString, cause);
    // For 407 the proxy is built with a challenge to sign in, whose scheme, Basic, turns up in the
    // details. For another status it is told to refuse the tunnels with that number.
    ConnectProxy proxy(refusal == 407 ? std::vector<std::string>{"Basic realm=\"corp\""} : std::vector<std::string>{});
    if (refusal != 407) proxy.refuseEveryTunnel(refusal);
    // The document's address would answer 404, but a refused tunnel never brings the download
    // here. If it did get through, the count of requests below would no longer be 1.
    TlsServer server(m_certificate, [&query](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply{query.toStdString()}
                                                                          : Reply::http(404, "");
    });
    // Both spellings are set and the other proxy variables overridden, so that the environment the
    // tests run in cannot reroute the download or exempt the server. This must be in place before
    // start.run().
    const ScopedEnvironment environment({{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()},
                                         {"all_proxy", ""}, {"ALL_PROXY", ""}, {"no_proxy", ""}, {"NO_PROXY", ""}});
    TempDir folder;
    Start start;
    start.arguments = {"1", key, folder.folderText()};
    start.host = server.host();
    start.caFile = m_caFile;
    start.run();

    QCOMPARE(start.exitCode, 0);
    QVERIFY(!start.endedByItself);
    // The proxy's address is known only now, so the row carries a placeholder.
    cause.replace("{proxy}", QString::fromStdString(proxy.url()));
    QCOMPARE(start.messages(),
             QStringList{"Erro: Não foi possível baixar o arquivo do servidor da Corvanta: " + reason + ". Verifique!"});
    const SeenBox& box = start.answerer.boxes.front();
    QVERIFY(!box.waitWindowVisible);
    QVERIFY2(box.details.startsWith("causa: " + causa + "\ndownload: " + cause + "; consulta: "),
             qPrintable(box.details));
    QCOMPARE(server.requests().size(), size_t(1)); // the query alone reached the server
    QVERIFY(folder.entries().empty());
}

void StartupTest::aRunInProgressIgnoresFurtherClicks() {
    TempDir folder;
    Start start;
    start.arguments = {"1", key, folder.folderText()};
    // A refused connection makes the run fail with a message box, whose event loop is one of the
    // places where the waiting clicks are handled.
    start.host = "localhost:" + std::to_string(closedPort());
    // Clicks waiting in the queue are handled inside the wait window's event processing and the message box.
    start.atRun = [] {
        auto* button = topLevel("FPrincipal")->findChild<QPushButton*>("btnExecutar");
        for (int i = 0; i < 3; ++i)
            QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
    };
    start.run();
    // A click that started another run would call the callback again, raise `runs` and queue three
    // more clicks.
    QCOMPARE(start.runs, 1);
    QCOMPARE(start.waits.shownTexts.size(), 1);
    QCOMPARE(start.messages().size(), 1);
}

// QTEST_MAIN creates the QApplication before the tests run. Start needs it as soon as it is built,
// since ScreenWatcher installs itself on qApp. The moc include has to follow the class, which is
// declared in this source file.
QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
