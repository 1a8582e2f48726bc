// The check-up a support desk runs: each fault gives its ✗ at the check where it lies, with its class, the whole
// stays within its bound against a server that never answers, the query is never asked and the folder keeps
// nothing.
#include "Unattended.h"
#include "UnattendedSupport.h"

#include "LocalhostIdentity.h"
#include "LoopbackAcceptor.h"
#include "Sockets.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct Line {
    std::string etapa;
    bool ok = false;
    std::string causa;
    long long ms = 0;
};

// The JSON lines, read back: each check's step, verdict, class and time.
std::vector<Line> linesOf(const std::string& out) {
    std::vector<Line> lines;
    const std::regex line("\\{\"etapa\":\"([a-z]+)\",\"ok\":(true|false),\"achado\":\".*\",\"causa\":(null|\"([a-z_]+)\"),"
                          "\"ms\":([0-9]+)\\}");
    std::istringstream text(out);
    for (std::string one; std::getline(text, one);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(one, match, line)) << one;
        if (match.empty()) continue;
        lines.push_back({match[1], match[2] == "true", match[4], std::stoll(match[5])});
    }
    return lines;
}

struct CheckupCase {
    const char* name;
    // Makes the fault and points the settings at it; what the run needs kept alive goes in alive.
    std::function<void(std::vector<std::shared_ptr<void>>& alive, retrieval::RetrievalSettings& settings,
                       std::string& folder)>
        fault;
    std::string firstFailed; // the check that fails first, and its class; empty: all pass
    std::string causa;
    std::string alsoFailed = {}; // a later check that fails with it, and its class
    std::string alsoCausa = {};
};

void PrintTo(const CheckupCase& row, std::ostream* out) {
    *out << row.name;
}

TlsServer::Handler answering404(const std::string& extraHeaders = "") {
    return [extraHeaders](const std::string&) { return Reply::http(404, "", extraHeaders); };
}

class CheckupTest : public testing::TestWithParam<CheckupCase> {};

TEST_P(CheckupTest, NamesTheFirstFailingCheckAndItsClass) {
    const CheckupCase& row = GetParam();
    std::vector<std::shared_ptr<void>> alive;
    TempDir folder;
    std::string folderText = folder.folderText();
    retrieval::RetrievalSettings settings;
    settings.caBundle = localhostIdentity().caFile;
    settings.connected = [] { return true; };
    auto server = std::make_shared<TlsServer>(localhostIdentity().certificate, answering404());
    settings.serverHost = server->host();
    row.fault(alive, settings, folderText);
    std::string out, err;
    const int status = cli::runWithOptions(cli::parseOptions({"--diagnostico", "--json", folderText}), settings,
                                           captured(out, err));
    const std::vector<Line> lines = linesOf(out);
    ASSERT_GE(lines.size(), 11u) << out;
    long long total = 0;
    const Line* failed = nullptr;
    for (const Line& line : lines) {
        total += line.ms;
        if (!line.ok && !failed) failed = &line;
    }
    if (row.firstFailed.empty()) {
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(failed, nullptr) << out;
    } else {
        EXPECT_EQ(status, cli::checkupFailedStatus) << out;
        ASSERT_NE(failed, nullptr) << out;
        EXPECT_EQ(failed->etapa, row.firstFailed) << out;
        EXPECT_EQ(failed->causa, row.causa) << out;
    }
    if (!row.alsoFailed.empty()) {
        const auto also = std::find_if(lines.begin(), lines.end(), [&](const Line& line) { return line.etapa == row.alsoFailed; });
        ASSERT_NE(also, lines.end()) << out;
        EXPECT_FALSE(also->ok) << out;
        EXPECT_EQ(also->causa, row.alsoCausa) << out;
    }
    EXPECT_LE(total, 31 * 1000) << out;
    // Nothing published, nothing left.
    for (const std::string& request : server->requests())
        EXPECT_FALSE(requestTarget(request).starts_with("/ConsultaDistDFe.php")) << "the query was asked";
    EXPECT_TRUE(folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckupTest,
    testing::Values(
        CheckupCase{"AllWell", [](auto&, auto&, auto&) {}, "", ""},
        CheckupCase{"NothingListens",
                    [](auto&, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = "localhost:" + std::to_string(closedPort());
                    },
                    "conexao", "conexao_recusada"},
        CheckupCase{"NoTlsThere",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<SpeaksNoTls>(alive);
                    },
                    "tls", "nao_e_tls"},
        CheckupCase{"AServerThatNeverAnswers",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<SilentListener>(alive);
                    },
                    "tls", "servidor_sem_resposta"},
        CheckupCase{"AnExpiredCertificate",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        IssueOptions expired;
                        expired.expired = true;
                        settings.serverHost = startedServer<TlsServer>(
                            alive, localhostIdentity().pki.issue({"localhost"}, {"127.0.0.1"}, expired), answering404());
                    },
                    // The clock is named as the likely cause.
                    "certificado", "certificado_expirado", "relogio", "relogio"},
        CheckupCase{"ACertificateForAnotherName",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().pki.issue({"outro.example"}),
                                                                 answering404());
                    },
                    "certificado", "certificado_outro_nome"},
        // The server's clock two hours from this computer's.
        CheckupCase{"AClockOff",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        const std::time_t then = std::time(nullptr) - 2 * 3600;
                        char date[64];
                        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&then));
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                                 answering404(std::string("Date: ") + date + "\r\n"));
                    },
                    "relogio", "relogio"},
        // The answer to a key that cannot exist is judged: a sound server's 404 passes, anything else is what a
        // document would meet, with its class.
        CheckupCase{"AServerError",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(
                            alive, localhostIdentity().certificate, [](const std::string&) { return Reply::http(500, ""); });
                    },
                    "http", "erro_do_servidor"},
        CheckupCase{"ALimit",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate, [](const std::string&) {
                            return Reply::http(429, "", "Retry-After: 60\r\n");
                        });
                    },
                    "http", "limite_de_requisicoes"},
        CheckupCase{"ARefusal",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(
                            alive, localhostIdentity().certificate, [](const std::string&) { return Reply::http(403, ""); });
                    },
                    "http", "servidor_recusou"},
        CheckupCase{"ASignInPage",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate, [](const std::string&) {
                            return Reply::http(200, "<!DOCTYPE html><html><body>Entrar</body></html>");
                        });
                    },
                    "http", "pagina_html"},
        CheckupCase{"ARedirect",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate, [](const std::string&) {
                            return Reply::http(302, "", "Location: /entrar\r\n");
                        });
                    },
                    "http", "resposta_invalida"},
        CheckupCase{"AFolderThatIsNotThere",
                    [](auto&, auto&, std::string& folder) { folder += "nao-existe/"; }, "pasta", "pasta_inexistente"},
        CheckupCase{"ExtraRootsThatCannotBeRead",
                    [](auto&, retrieval::RetrievalSettings& settings, auto&) {
                        settings.caBundle += ".nao-existe";
                    },
                    "certificado", "raizes_indisponiveis"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
