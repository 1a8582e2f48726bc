// A list against a server that stops answering (or a firewall, a proxy that swallows its connections): the list
// notices after a few documents in a row without an answer, probes the server for about a minute, and tells the
// rest at once as not tried, instead of waiting out every document's connect bounds. A server that answers, with
// whatever status, never trips it, and one that comes back during the probes gets the rest of the list.
#include "Unattended.h"
#include "UnattendedSupport.h"

#include "Environment.h"
#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

std::string keyOf(int index) {
    std::string digits = std::to_string(index);
    return "35261211222333000181550010000001241876" + std::string(6 - digits.size(), '0') + digits;
}

std::string documentOf(const std::string& key) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";
}

Reply published(const std::string& request) {
    const std::string target = requestTarget(request);
    if (target.starts_with("/ConsultaDistDFe.php")) return Reply::http(500, "");
    return Reply::keptAlive(200, documentOf(target.substr(target.rfind('/') + 1, 44)));
}

struct ListEnd {
    int status = -1;
    std::vector<std::vector<std::string>> lines; // each split at its tabs
    std::string summary;
};

// The list of count documents against the server at host, as the unattended face runs it.
ListEnd runList(const std::string& host, int count, const TempDir& folder, long downloadStallSeconds = 60) {
    std::string list;
    for (int i = 0; i < count; ++i)
        list += keyOf(i) + "\n";
    retrieval::RetrievalSettings settings;
    settings.serverHost = host;
    settings.caBundle = localhostIdentity().caFile;
    settings.download = {5, downloadStallSeconds, 1024 * 1024};
    settings.connected = [] { return true; };
    std::string out, err;
    ListEnd end;
    end.status = cli::runWithOptions(cli::parseOptions({"--unattended", "--list", "-", "1", folder.folderText()}),
                                     settings, captured(out, err, list));
    EXPECT_EQ(err, "");
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("# resumo: ")) {
            end.summary = line;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        end.lines.push_back(fields);
    }
    return end;
}

// Every document has its line in the list's order; none is saved; those tried say why (their download's failure
// where the query answered and saved nothing, else the query's own), the rest that they were not tried and why. Tried: the documents in a row that trip the
// rule; those started before it tripped and not yet counted then (two a share, one under way and one just ended, less
// the one that trips it); and the probes (three in the minute: after 5, 10 and 20 s).
const std::string downloadFailed = "Erro: Não foi possível baixar o arquivo do servidor da Corvanta: ";

void expectGivenUp(const ListEnd& end, int count, const std::string& triedResult, const std::string& triedMessage,
                   const std::string& notTriedMessage = "Não tentado: o download de ") {
    EXPECT_EQ(end.status, cli::notAllSavedStatus);
    ASSERT_EQ(end.lines.size(), static_cast<size_t>(count));
    int tried = 0, notTried = 0;
    for (int i = 0; i < count; ++i) {
        const std::vector<std::string>& line = end.lines[i];
        ASSERT_EQ(line.size(), 3u) << "line " << i;
        EXPECT_EQ(line[0], keyOf(i));
        if (line[1] == "nao_tentado") {
            ++notTried;
            EXPECT_TRUE(line[2].starts_with(notTriedMessage)) << line[2];
            EXPECT_TRUE(line[2].ends_with(" documentos seguidos não teve resposta")) << line[2];
        } else {
            ++tried;
            EXPECT_EQ(line[1], triedResult) << "line " << i;
            EXPECT_TRUE(line[2].starts_with(triedMessage)) << "line " << i << ": " << line[2];
        }
    }
    EXPECT_GE(tried, 8);
    EXPECT_LE(tried, 8 + 7 + 3);
    EXPECT_EQ(tried + notTried, count);
    EXPECT_EQ(end.summary, "# resumo: " + std::to_string(count) + " documentos, 0 salvos, " + std::to_string(count) +
                               " não salvos, 0 cancelados, 0 repetidos, " + std::to_string(notTried) +
                               " não tentados");
}

// Accepts the connections and never answers. Unchecked, each document would wait out its connect bounds: a list
// of 200, four at a time, more than seven minutes with these bounds (more than half an hour with the program's);
// here about a minute and a half: fifteen documents at most are tried.
TEST(SilentServer, AListEndsWithinMinutes) {
    SilentListener silent;
    TempDir folder;
    const ListEnd end = runList(silent.host(), 200, folder);
    // The query finds the same silence: its own words.
    expectGivenUp(end, 200, "consulta_falhou", "Erro retorno: Connection to " + silent.host() + " timed out.");
    EXPECT_TRUE(folder.entries().empty());
}

TEST(SilentServer, ARefusingServerIsGivenUpToo) {
    TempDir folder;
    const std::string host = "localhost:" + std::to_string(closedPort());
    expectGivenUp(runList(host, 40, folder), 40, "consulta_falhou", "Erro retorno: Connect to " + host + " failed.");
}

// Each road is judged on its own: a proxy that swallows every download while the query, straight, is answered, and
// a server that answers the query but never a download, are given up as a silent server is.
TEST(SilentServer, ASilentDownloadRoadIsNotHiddenByTheQuerysAnswers) {
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        return Reply::http(404, requestTarget(request).starts_with("/ConsultaDistDFe.php") ? "{}" : "");
    });
    SilentListener proxy;
    TempDir folder;
    ScopedEnvironment environment({{"https_proxy", "http://" + proxy.host()}, {"HTTPS_PROXY", ""}, {"all_proxy", ""},
                                   {"ALL_PROXY", ""}, {"no_proxy", ""}, {"NO_PROXY", ""}});
    expectGivenUp(runList(server.host(), 60, folder), 60, "download_falhou",
                  downloadFailed + "a conexão não foi respondida a tempo. Verifique!");
}

TEST(SilentServer, DownloadsThatHangWhileTheQueryAnswers) {
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) return Reply::http(404, "{}");
        Reply silent;
        silent.stallAfter = true; // connected, TLS done, the request read: never an answer
        return silent;
    });
    TempDir folder;
    expectGivenUp(runList(server.host(), 60, folder, 2), 60, "download_falhou",
                  downloadFailed + "o servidor não respondeu a tempo. Verifique!");
}

// Answers, whatever their status, are answers: a server that fails every document is asked for every one.
TEST(SilentServer, ErrorAnswersNeverTripTheRule) {
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply::http(500, "")
                                                                           : Reply::keptAlive(404, "");
    });
    TempDir folder;
    const ListEnd end = runList(server.host(), 40, folder);
    EXPECT_EQ(end.status, cli::notAllSavedStatus);
    ASSERT_EQ(end.lines.size(), 40u);
    for (const std::vector<std::string>& line : end.lines)
        EXPECT_EQ(line.at(1), "consulta_falhou") << line.at(0);
    EXPECT_EQ(end.summary, "# resumo: 40 documentos, 0 salvos, 40 não salvos, 0 cancelados, 0 repetidos");
}

// Silent for 20 s, then answering on the same port: the probes find it, and the rest of the list is saved.
TEST(SilentServer, AServerThatComesBackGetsTheRest) {
    auto silent = std::make_unique<SilentListener>();
    const std::string host = silent->host();
    const int port = std::stoi(host.substr(host.rfind(':') + 1));
    std::unique_ptr<TlsServer> server;
    std::thread comesBack([&] {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        silent.reset();
        server = std::make_unique<TlsServer>(localhostIdentity().certificate, published, port);
    });
    TempDir folder;
    const ListEnd end = runList(host, 60, folder);
    comesBack.join();
    EXPECT_EQ(end.status, cli::notAllSavedStatus);
    ASSERT_EQ(end.lines.size(), 60u);
    int saved = 0;
    for (const std::vector<std::string>& line : end.lines) {
        EXPECT_NE(line.at(1), "nao_tentado") << line.at(0);
        if (line.at(1) == "salvo") ++saved;
    }
    EXPECT_GE(saved, 40) << end.summary;
    EXPECT_EQ(end.lines.back().at(1), "salvo");
    EXPECT_EQ(folder.entries().size(), static_cast<size_t>(saved));
}

} // namespace
