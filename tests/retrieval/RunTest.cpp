#include "Run.h"

#include "LocalhostIdentity.h"
#include "RecordingView.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace retrieval;
using namespace testing_support;

namespace {

const std::string key = "35240612345678000195550010000000011000000019";
// The document of the key: it names it in its signed part's Id.
const std::string document =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";

// The fallback road: the document is missing, the query obtains it, the second download finds it.
struct FallbackServer {
    bool keepsConnections = false;
    std::atomic<int> documentRequests{0};

    Reply answer(const std::string& request) {
        auto reply = [this](int status, const std::string& body) {
            return keepsConnections ? Reply::keptAlive(status, body) : Reply::http(status, body);
        };
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) return reply(200, "{\"status\":\"success\"}");
        if (documentRequests++ == 0) return reply(404, "<html><body>not yet</body></html>");
        return reply(200, document);
    }
};

class RunTest : public testing::Test {
protected:
    void run(const TlsServer& server) {
        RetrievalSettings settings;
        settings.serverHost = server.host();
        settings.caBundle = localhostIdentity().caFile;
        settings.download = {2, 2, 1024 * 1024};
        settings.query = {2, 2, 64 * 1024};
        settings.connected = [] { return true; };
        view.given = {"12345678000195", key, folder.folderText()};
        runRetrieval(view, settings);
    }

    // What a server that keeps its connections, or closes each, received on the fallback road.
    struct Served {
        std::vector<Received> received;
        int connections = 0;
    };
    Served runFallback(bool keepsConnections) {
        FallbackServer documents;
        documents.keepsConnections = keepsConnections;
        TlsServer server(localhostIdentity().certificate,
                         [&documents](const std::string& request) { return documents.answer(request); });
        run(server);
        EXPECT_EQ(view.events,
                  (std::vector<std::string>{"Aguarde 0", "transfer", "transfer", "transfer", "Sair", "Aguarde 2"}));
        EXPECT_EQ(readFile(folder.path() / (key + ".xml")), document);
        return {server.received(), server.connections()};
    }

    RecordingView view;
    TempDir folder;
};

TEST_F(RunTest, TheSecondDownloadGoesOnOverTheFirstOnesConnectionAndTheQueryResumesTheSession) {
    const Served served = runFallback(true);
    // The query, held to IPv4, opens a connection of its own (libcurl gives it none made without that
    // restriction) and resumes the TLS session; its "Connection: close" ends only that connection.
    const std::vector<Received>& received = served.received;
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].connection, 1);
    EXPECT_TRUE(requestTarget(received[1].bytes).starts_with("/ConsultaDistDFe.php"));
    EXPECT_EQ(received[1].connection, 2);
    EXPECT_TRUE(received[1].resumedSession);
    EXPECT_EQ(received[2].connection, 1) << "the second download opened a connection of its own";
    EXPECT_EQ(served.connections, 2);
}

TEST_F(RunTest, AServerThatClosesEachConnectionCostsNewConnectionsNotErrors) {
    const std::vector<Received> received = runFallback(false).received;
    ASSERT_EQ(received.size(), 3u);
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].connection, static_cast<int>(i) + 1);
        EXPECT_EQ(received[i].resumedSession, i > 0) << "request " << i;
    }
}

TEST_F(RunTest, AKeptConnectionOutlivesNoRun) {
    // The document is there at once; the connection the server keeps is closed when the run ends.
    TlsServer server(localhostIdentity().certificate,
                     [](const std::string&) { return Reply::keptAlive(200, document); });
    run(server);
    EXPECT_EQ(view.events, (std::vector<std::string>{"Aguarde 0", "transfer", "Sair", "Aguarde 2"}));
    run(server);
    const std::vector<Received> received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].connection, 2);
    EXPECT_FALSE(received[1].resumedSession) << "a run keeps nothing of the one before";
}

// What the window is told at the road's end: the server's 404 after the query's success is the document missing,
// and ends the program; a download that failed otherwise is its own failure, told after the wait window has closed,
// and the window stays open to be run again.
struct EndCase {
    const char* name;
    int secondStatus; // the download's answer after the query's success
    std::vector<std::string> events;
    RunOutcome::Kind kind;
    Cause causeClass;
};

void PrintTo(const EndCase& row, std::ostream* out) {
    *out << row.name;
}

class RunEnd : public RunTest, public testing::WithParamInterface<EndCase> {};

TEST_P(RunEnd, TellsTheSecondDownloadsFailure) {
    const EndCase& row = GetParam();
    std::atomic<int> documentRequests{0};
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) return Reply::http(200, "{\"status\":\"success\"}");
        return documentRequests++ == 0 ? Reply::http(404, "") : Reply::http(row.secondStatus, "");
    });
    RetrievalSettings settings;
    settings.serverHost = server.host();
    settings.caBundle = localhostIdentity().caFile;
    settings.download = {2, 2, 1024 * 1024};
    settings.query = {2, 2, 64 * 1024};
    settings.connected = [] { return true; };
    view.given = {"12345678000195", key, folder.folderText()};
    const RunOutcome outcome = runRetrieval(view, settings);
    EXPECT_EQ(view.events, row.events);
    EXPECT_EQ(outcome.kind, row.kind);
    EXPECT_EQ(causeWord(outcome.causeClass), causeWord(row.causeClass));
    EXPECT_TRUE(folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RunEnd,
    testing::Values(EndCase{"StillNotThere",
                            404,
                            {"Aguarde 0", "transfer", "transfer", "transfer",
                             "message Arquivo não localizado no servidor da Corvanta", "Sair", "Aguarde 2"},
                            RunOutcome::Kind::notFound,
                            Cause::naoLocalizado},
                    EndCase{"AServerError",
                            500,
                            {"Aguarde 0", "transfer", "transfer", "transfer", "Aguarde 2",
                             "message Erro: Não foi possível baixar o arquivo do servidor da Corvanta: o servidor "
                             "respondeu com um erro (HTTP 500). Verifique!",
                             "Aguarde 2"},
                            RunOutcome::Kind::downloadFailed,
                            Cause::erroDoServidor},
                    EndCase{"ARefusal",
                            403,
                            {"Aguarde 0", "transfer", "transfer", "transfer", "Aguarde 2",
                             "message Erro: Não foi possível baixar o arquivo do servidor da Corvanta: o servidor "
                             "recusou o pedido (HTTP 403). Verifique!",
                             "Aguarde 2"},
                            RunOutcome::Kind::downloadFailed,
                            Cause::servidorRecusou}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
