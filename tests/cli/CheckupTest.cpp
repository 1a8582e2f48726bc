// The check-up a support desk runs: each fault gives its ✘ at the check where it lies, on the road where it lies,
// with the class a document on the same computer then meets; a finding that stops no road warns; checks not made
// are neither; each check stays within its bound and the whole within its own against a server that never answers;
// the query is never asked and the folder keeps nothing.
#include "Unattended.h"
#include "UnattendedSupport.h"

#include "Exchange.h"

#include "ConnectProxy.h"
#include "Environment.h"
#include "LocalhostIdentity.h"
#include "LoopbackAcceptor.h"
#include "Sockets.h"
#include "TempDir.h"
#include "TestSettings.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#endif

using namespace testing_support;

namespace {

struct Line {
    std::string step; // "caminho/etapa", or the etapa alone for a check of neither road
    std::string ok;   // true, false, null
    std::string causa;
    long long ms = 0;
    bool aviso = false;
    std::string achado;
};

// The JSON lines, read back: each check's road and step, verdict, class, time and whether it warns.
std::vector<Line> linesOf(const std::string& out) {
    std::vector<Line> lines;
    const std::regex line("\\{\"etapa\":\"([a-z]+)\",\"ok\":(true|false|null),\"achado\":\"(.*)\",\"causa\":(null|\"([a-z_]+)\"),"
                          "\"ms\":([0-9]+),\"caminho\":(null|\"(download|consulta)\"),\"aviso\":(true|false)\\}");
    std::istringstream text(out);
    for (std::string one; std::getline(text, one);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(one, match, line)) << one;
        if (match.empty()) continue;
        const std::string road = match[8];
        lines.push_back({road.empty() ? std::string(match[1]) : road + "/" + std::string(match[1]), match[2], match[5],
                         std::stoll(match[6]), match[9] == "true", match[3]});
    }
    return lines;
}

const Line* find(const std::vector<Line>& lines, const std::string& step) {
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const Line& line) { return line.step == step; });
    return found == lines.end() ? nullptr : &*found;
}

const std::string key = "35261211222333000181550010000001241876543211";

// The class a document meets on the same computer, from the unattended face's JSON line.
std::string documentsClass(const retrieval::RetrievalSettings& settings, const std::string& folder) {
    std::string out, err;
    cli::runWithOptions(cli::parseOptions({"--unattended", "--json", "1", key, folder}), settings, captured(out, err));
    std::smatch match;
    if (std::regex_search(out, match, std::regex("\"causa\":\"([a-z_]+)\""))) return match[1];
    return "";
}

struct CheckupCase {
    const char* name;
    // Makes the fault and points the settings at it; what the run needs kept alive goes in alive.
    std::function<void(std::vector<std::shared_ptr<void>>& alive, retrieval::RetrievalSettings& settings,
                       std::string& folder)>
        fault;
    std::string firstFailed; // the check that fails first ("download/tls"), and its class; empty: none fails
    std::string causa;
    std::string alsoFailed = {}; // a later check that fails with it, and its class
    std::string alsoCausa = {};
    // A document on the same computer fails with the same class (a fault of the road, not of a key's answer).
    bool documentAgrees = true;
    // What one check says ("download/proxy", a piece of its finding as the JSON has it), and how it came out.
    std::string saysAt = {}, says = {}, saysOk = {};
};

void PrintTo(const CheckupCase& row, std::ostream* out) {
    *out << row.name;
}

TlsServer::Handler answering404(const std::string& extraHeaders = "") {
    return [extraHeaders](const std::string&) { return Reply::http(404, "", extraHeaders); };
}

// A Date header for the given moment, as a server sends it.
std::string dateHeader(std::time_t when) {
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
    return std::string("Date: ") + date + "\r\n";
}

// A server of the test authority whose certificate has these dates, telling its time as this computer's clock
// plus offset.
std::string serverWithDates(std::vector<std::shared_ptr<void>>& alive, const IssueOptions& dates, long offset) {
    return startedServer<TlsServer>(alive, localhostIdentity().pki.issue({"localhost"}, {"127.0.0.1"}, dates),
                                    answering404(dateHeader(std::time(nullptr) + offset)));
}

// A sound server whose answers carry this Date, whatever its clock.
auto aServerSaying(const std::string& date) {
    return [date](std::vector<std::shared_ptr<void>>& alive, retrieval::RetrievalSettings& settings, std::string&) {
        settings.serverHost =
            startedServer<TlsServer>(alive, localhostIdentity().certificate, answering404("Date: " + date + "\r\n"));
    };
}

std::string httpDate(std::time_t when) {
    const std::string header = dateHeader(when);
    return header.substr(6, header.size() - 8);
}

const std::string unverifiedAnswer = "(resposta n\\u00e3o verificada: o certificado foi recusado)";

// The environment's proxy for one run, as the download takes it.
std::shared_ptr<ScopedEnvironment> environmentProxy(const std::string& address, const std::string& noProxy = "") {
    return std::make_shared<ScopedEnvironment>(std::map<std::string, std::string>{
        {"https_proxy", address}, {"HTTPS_PROXY", address}, {"all_proxy", ""}, {"ALL_PROXY", ""},
        {"no_proxy", noProxy}, {"NO_PROXY", noProxy}});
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
    // The documents' bounds short, as the check-up's connections take them.
    settings.download = {2, 2, 1024 * 1024};
    settings.query = {2, 2, 64 * 1024};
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
        EXPECT_LE(line.ms, 10 * 1000) << line.step;
        if (line.ok == "false" && !failed) failed = &line;
        // A check not made is neither passed nor failed, and has no class of its own.
        if (line.ok == "null") {
            EXPECT_TRUE(line.causa.empty()) << line.step;
            EXPECT_TRUE(line.achado.starts_with("n\\u00e3o verificado")) << line.step;
        }
    }
    if (row.firstFailed.empty()) {
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(failed, nullptr) << out;
    } else {
        EXPECT_EQ(status, cli::checkupFailedStatus) << out;
        ASSERT_NE(failed, nullptr) << out;
        EXPECT_EQ(failed->step, row.firstFailed) << out;
        EXPECT_EQ(failed->causa, row.causa) << out;
    }
    if (!row.alsoFailed.empty()) {
        const Line* also = find(lines, row.alsoFailed);
        ASSERT_NE(also, nullptr) << out;
        EXPECT_EQ(also->ok, "false") << out;
        EXPECT_EQ(also->causa, row.alsoCausa) << out;
    }
    if (!row.saysAt.empty()) {
        const Line* at = find(lines, row.saysAt);
        ASSERT_NE(at, nullptr) << out;
        EXPECT_NE(at->achado.find(row.says), std::string::npos) << out;
        // "aviso": passed, with a warning.
        if (!row.saysOk.empty()) {
            EXPECT_EQ(at->aviso ? "aviso" : at->ok, row.saysOk) << out;
        }
    }
    EXPECT_LE(total, 31 * 1000) << out;
    // Nothing published, nothing left.
    for (const std::string& request : server->requests())
        EXPECT_FALSE(requestTarget(request).starts_with("/ConsultaDistDFe.php")) << "the query was asked";
    EXPECT_TRUE(folder.entries().empty()) << testing::PrintToString(folder.entries());
    // Then a document, which may ask the query.
    if (!row.firstFailed.empty() && row.documentAgrees) {
        EXPECT_EQ(documentsClass(settings, folderText), row.causa) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckupTest,
    testing::Values(
        // The server sends no Date: the clock is not judged on a guess.
        CheckupCase{"AllWell", [](auto&, auto&, auto&) {}, "", "", "", "", true, "download/relogio",
                    "a hora do servidor n\\u00e3o veio", "null"},
        CheckupCase{"AClockThatAgrees",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        const std::time_t now = std::time(nullptr);
                        char date[64];
                        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&now));
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                                 answering404(std::string("Date: ") + date + "\r\n"));
                    },
                    "", "", "", "", true, "download/relogio", "diferen\\u00e7a de ", "true"},
        // The system says there is no connection while the server answers: the documents are not tried, and the
        // road that answered says so.
        CheckupCase{"TheSystemSaysNoConnection",
                    [](auto&, retrieval::RetrievalSettings& settings, auto&) { settings.connected = [] { return false; }; },
                    "conectividade", "sem_conexao", "", "", true, "download/conexao",
                    "o servidor respondeu, mas o sistema informa que n\\u00e3o h\\u00e1 conex\\u00e3o", "true"},
        // A folder without its separator: the documents land beside it, as the path glues them.
        CheckupCase{"AFolderWithoutItsSeparator",
                    [](auto&, auto&, std::string& folder) { folder.pop_back(); }, "", "", "", "", true, "pasta",
                    "fora dessa pasta", "aviso"},
#ifndef _WIN32 // there the proxy is the Internet settings' (the system proxy tests)
        // Through a proxy, as the download goes: the tunnel and the TLS through it; the query straight.
        CheckupCase{"ThroughAProxy",
                    [](auto& alive, retrieval::RetrievalSettings&, auto&) {
                        auto proxy = std::make_shared<ConnectProxy>();
                        alive.push_back(proxy);
                        alive.push_back(environmentProxy(proxy->url()));
                    },
                    "", "", "", "", true, "download/tunel", "o proxy abriu o t\\u00fanel", "true"},
        CheckupCase{"AProxyAskingForASignIn",
                    [](auto& alive, retrieval::RetrievalSettings&, auto&) {
                        auto proxy = std::make_shared<ConnectProxy>(std::vector<std::string>{"Basic realm=\"corp\""});
                        alive.push_back(proxy);
                        alive.push_back(environmentProxy(proxy->url()));
                    },
                    "download/tunel", "proxy_autenticacao", "", "", true, "download/tunel",
                    "usu\\u00e1rio e senha n\\u00e3o configurados"},
        CheckupCase{"AProxyWhoseTunnelLeadsToNoTls",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        auto proxy = std::make_shared<ConnectProxy>();
                        alive.push_back(proxy);
                        alive.push_back(environmentProxy(proxy->url()));
                        settings.serverHost = startedServer<SpeaksNoTls>(alive);
                    },
                    "download/tunel", "nao_e_tls", "consulta/tls", "nao_e_tls", true, "download/tunel",
                    "o proxy abriu o t\\u00fanel, mas o TLS do servidor n\\u00e3o veio por ele"},
        CheckupCase{"AProxyThatIsNotThere",
                    [](auto& alive, retrieval::RetrievalSettings&, auto&) {
                        alive.push_back(environmentProxy("http://127.0.0.1:" + std::to_string(closedPort())));
                    },
                    "download/tunel", "proxy_inacessivel"},
        // A star and a blank is no "*" to libcurl, which trims nothing: the download goes through the proxy, and the
        // check-up with it.
        CheckupCase{"ANoProxyOfAStarAndABlank",
                    [](auto& alive, retrieval::RetrievalSettings&, auto&) {
                        auto proxy = std::make_shared<ConnectProxy>();
                        alive.push_back(proxy);
                        alive.push_back(environmentProxy(proxy->url(), "* "));
                    },
                    "", "", "", "", true, "download/tunel", "o proxy abriu o t\\u00fanel", "true"},
        // no_proxy names the server: the download goes straight, and so does the check-up.
        CheckupCase{"AServerTheProxyIsBypassedFor",
                    [](auto& alive, retrieval::RetrievalSettings&, auto&) {
                        alive.push_back(environmentProxy("http://127.0.0.1:" + std::to_string(closedPort()), "localhost"));
                    },
                    "", "", "", "", true, "download/proxy", "nas exce\\u00e7\\u00f5es do proxy (localhost)"},
#endif
        CheckupCase{"NothingListens",
                    [](auto&, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = "localhost:" + std::to_string(closedPort());
                    },
                    "download/conexao", "conexao_recusada", "consulta/conexao", "conexao_recusada"},
        CheckupCase{"NoTlsThere",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<SpeaksNoTls>(alive);
                    },
                    "download/tls", "nao_e_tls", "consulta/tls", "nao_e_tls"},
        CheckupCase{"AServerThatNeverAnswers",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<SilentListener>(alive);
                    },
                    "download/tls", "servidor_sem_resposta"},
        CheckupCase{"AnExpiredCertificate",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        IssueOptions expired;
                        expired.expired = true;
                        settings.serverHost = startedServer<TlsServer>(
                            alive, localhostIdentity().pki.issue({"localhost"}, {"127.0.0.1"}, expired), answering404());
                    },
                    "download/certificado", "certificado_expirado", "consulta/certificado", "certificado_expirado"},
        // A certificate refused, the clock is still judged from the server's Date, taken unverified: a certificate
        // not yet valid beside a clock that agrees is the certificate's; beside a clock two hours behind, the clock's.
        CheckupCase{"ACertificateNotYetValid",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        IssueOptions tomorrow;
                        tomorrow.notYetValid = true;
                        settings.serverHost = serverWithDates(alive, tomorrow, 0);
                    },
                    "download/certificado", "certificado_ainda_nao_valido", "consulta/certificado",
                    "certificado_ainda_nao_valido", true, "download/relogio", unverifiedAnswer, "true"},
        CheckupCase{"ACertificateNotYetValidAndAClockBehind",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        IssueOptions tomorrow;
                        tomorrow.notYetValid = true;
                        settings.serverHost = serverWithDates(alive, tomorrow, 2 * 3600);
                    },
                    "download/certificado", "certificado_ainda_nao_valido", "download/relogio", "relogio", true,
                    "download/relogio", "atrasado " + unverifiedAnswer, "false"},
        // Its end before its start: never valid, whatever the clock, which agrees.
        CheckupCase{"ACertificateEndingBeforeItBegins",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        IssueOptions never;
                        never.expired = never.notYetValid = true;
                        settings.serverHost = serverWithDates(alive, never, 0);
                    },
                    "download/certificado", "certificado_mal_emitido", "consulta/certificado",
                    "certificado_mal_emitido", true, "download/relogio", unverifiedAnswer, "true"},
        CheckupCase{"ACertificateForAnotherName",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().pki.issue({"outro.example"}),
                                                                 answering404());
                    },
                    "download/certificado", "certificado_outro_nome"},
        // The server's clock two hours from this computer's.
        CheckupCase{"AClockOff",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        const std::time_t then = std::time(nullptr) - 2 * 3600;
                        char date[64];
                        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&then));
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                                 answering404(std::string("Date: ") + date + "\r\n"));
                    },
                    "download/relogio", "relogio", "", "", false},
        // A server's Date no server could send is its own clock's fault: the clock is not judged from it.
        CheckupCase{"ADateOfYearOne", aServerSaying("Mon, 01 Jan 0001 00:00:00 GMT"), "", "", "", "", true,
                    "download/relogio",
                    "a data do servidor, \\\"Mon, 01 Jan 0001 00:00:00 GMT\\\", n\\u00e3o \\u00e9 plaus\\u00edvel "
                    "(anterior a 2000)",
                    "null"},
        CheckupCase{"ADateOfTheEpoch", aServerSaying("Thu, 01 Jan 1970 00:00:00 GMT"), "", "", "", "", true,
                    "download/relogio", "(anterior a 2000)", "null"},
        CheckupCase{"ADateCenturiesAhead", aServerSaying("Fri, 31 Dec 9999 23:59:59 GMT"), "", "", "", "", true,
                    "download/relogio", "n\\u00e3o \\u00e9 plaus\\u00edvel (mais de 5 anos no futuro)", "null"},
        CheckupCase{"ADateSixYearsAhead", aServerSaying(httpDate(std::time(nullptr) + 6 * 366 * 24 * 3600)), "", "", "",
                    "", true, "download/relogio", "(mais de 5 anos no futuro)", "null"},
        CheckupCase{"AnUnreadableDate", aServerSaying("amanh\xC3\xA3 cedo"), "", "", "", "", true, "download/relogio",
                    "a hora do servidor veio ileg\\u00edvel", "null"},
        // Within the bounds a Date years from this computer's clock is still the clock's finding.
        CheckupCase{"ADateFourYearsAhead", aServerSaying(httpDate(std::time(nullptr) + 4 * 365 * 24 * 3600)),
                    "download/relogio", "relogio", "", "", false, "download/relogio", " h atrasado", "false"},
        CheckupCase{"ADateOf2000", aServerSaying("Sat, 01 Jan 2000 00:00:00 GMT"), "download/relogio", "relogio", "",
                    "", false, "download/relogio", " h adiantado", "false"},
        // The answer to a key that cannot exist is judged: a sound server's 404 passes, anything else is what a
        // document would meet, with its class.
        CheckupCase{"AServerError",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(
                            alive, localhostIdentity().certificate, [](const std::string&) { return Reply::http(500, ""); });
                    },
                    "download/http", "erro_do_servidor"},
        CheckupCase{"ALimit",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate, [](const std::string&) {
                            return Reply::http(429, "", "Retry-After: 60\r\n");
                        });
                    },
                    "download/http", "limite_de_requisicoes"},
        CheckupCase{"ARefusal",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(
                            alive, localhostIdentity().certificate, [](const std::string&) { return Reply::http(403, ""); });
                    },
                    "download/http", "servidor_recusou"},
        CheckupCase{"ASignInPage",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate, [](const std::string&) {
                            return Reply::http(200, "<!DOCTYPE html><html><body>Entrar</body></html>");
                        });
                    },
                    "download/http", "pagina_html"},
        CheckupCase{"ARedirect",
                    [](auto& alive, retrieval::RetrievalSettings& settings, auto&) {
                        settings.serverHost = startedServer<TlsServer>(alive, localhostIdentity().certificate, [](const std::string&) {
                            return Reply::http(302, "", "Location: /entrar\r\n");
                        });
                    },
                    "download/http", "resposta_invalida"},
        CheckupCase{"AFolderThatIsNotThere",
                    [](auto&, auto&, std::string& folder) { folder += "nao-existe/"; }, "pasta", "pasta_inexistente"},
        CheckupCase{"ExtraRootsThatCannotBeRead",
                    [](auto&, retrieval::RetrievalSettings& settings, auto&) {
                        settings.caBundle += ".nao-existe";
                    },
                    "download/certificado", "raizes_indisponiveis", "raizes", "raizes_indisponiveis"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

std::vector<Line> checkupOf(const retrieval::RetrievalSettings& settings, const std::string& folder, int& status) {
    std::string out, err;
    status = cli::runWithOptions(cli::parseOptions({"--diagnostico", "--json", folder}), settings, captured(out, err));
    return linesOf(out);
}

// The query goes over IPv4 alone: a name with no IPv4 address fails its road, whatever the download's found.
TEST(CheckupRoads, TheQuerysRoadTakesIpv4Only) {
    retrieval::RetrievalSettings settings;
    settings.serverHost = "[::1]:" + std::to_string(closedPort());
    settings.caBundle = localhostIdentity().caFile;
    settings.connected = [] { return true; };
    TempDir folder;
    int status = 0;
    const std::vector<Line> lines = checkupOf(settings, folder.folderText(), status);
    const Line* dns = find(lines, "consulta/dns");
    ASSERT_NE(dns, nullptr);
    EXPECT_EQ(dns->ok, "false");
    EXPECT_EQ(dns->causa, "dns");
    EXPECT_NE(dns->achado.find("IPv4"), std::string::npos) << dns->achado;
    for (const char* step : {"consulta/conexao", "consulta/tls", "consulta/certificado"}) {
        ASSERT_NE(find(lines, step), nullptr) << step;
        EXPECT_EQ(find(lines, step)->ok, "null") << step;
    }
    EXPECT_EQ(find(lines, "download/dns")->ok, "true");
    EXPECT_EQ(status, cli::checkupFailedStatus);
}

// The exchange that reads the clock of a refused certificate: the download's road, one GET of the address that
// publishes nothing, with neither cookie nor credentials, its answer judged by nothing (a page where a document
// would be is not told) and nothing of it taken but its Date.
struct UnverifiedCase {
    const char* name;
    bool throughAProxy;
};

void PrintTo(const UnverifiedCase& row, std::ostream* out) {
    *out << row.name;
}

class CheckupUnverifiedDate : public testing::TestWithParam<UnverifiedCase> {};

TEST_P(CheckupUnverifiedDate, TakesOnlyTheDateOfAGetThatPublishesNothing) {
    IssueOptions tomorrow;
    tomorrow.notYetValid = true;
    TlsServer server(localhostIdentity().pki.issue({"localhost"}, {"127.0.0.1"}, tomorrow), [](const std::string&) {
        return Reply::http(200, "<!DOCTYPE html><html><body>Entrar</body></html>",
                           dateHeader(std::time(nullptr)) +
                               "Set-Cookie: sessao=segredo\r\nX-Marca: cabecalho-do-servidor\r\n");
    });
    std::shared_ptr<ConnectProxy> proxy;
    std::shared_ptr<ScopedEnvironment> environment;
    if (GetParam().throughAProxy) {
        proxy = std::make_shared<ConnectProxy>();
        environment = environmentProxy(proxy->url());
    }
    retrieval::RetrievalSettings settings = settingsFor(server);
    TempDir folder;
    int status = 0;
    const std::vector<Line> lines = checkupOf(settings, folder.folderText(), status);
    const Line* clock = find(lines, "download/relogio");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->ok, "true") << clock->achado;
    EXPECT_NE(clock->achado.find(unverifiedAnswer), std::string::npos) << clock->achado;
    ASSERT_NE(find(lines, "download/http"), nullptr);
    EXPECT_EQ(find(lines, "download/http")->ok, "null");
    for (const Line& line : lines)
        for (const char* piece : {"Entrar", "segredo", "cabecalho-do-servidor"})
            EXPECT_EQ(line.achado.find(piece), std::string::npos) << line.step << ": " << line.achado;
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requestTarget(requests[0]), "/_lib/file/doc/xml/1/" + std::string(44, '0') + ".xml");
    std::string lowered = requests[0];
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lowered.find("\ncookie:"), std::string::npos) << requests[0];
    EXPECT_EQ(lowered.find("authorization:"), std::string::npos) << requests[0];
    // Through the proxy as the download goes: the tunnel's check, then the clock's.
    if (proxy) {
        EXPECT_EQ(proxy->connects().size(), 2u);
    }
    EXPECT_EQ(status, cli::checkupFailedStatus);
}

INSTANTIATE_TEST_SUITE_P(Roads, CheckupUnverifiedDate,
                         testing::Values(UnverifiedCase{"Straight", false}
#ifndef _WIN32 // there the proxy is the Internet settings' (the system proxy tests)
                                         ,
                                         UnverifiedCase{"ThroughAProxy", true}
#endif
                                         ),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A name of two addresses for this process alone: a mount namespace of its own (before any thread: each test is a
// process of its own), whose /etc/hosts gives it 127.0.0.2, where nothing listens, then 127.0.0.1.
bool twoAddressesFor(const std::string& name, const TempDir& folder) {
    writeFile(folder.path() / "hosts", "127.0.0.2 " + name + "\n127.0.0.1 " + name + "\n");
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount((folder.path() / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

// One of the name's addresses dead and another answering: the download goes on to the next, and the documents
// arrive, so the dead one warns and fails nothing.
TEST(CheckupRoads, ADeadAddressBesideOneThatAnswersWarns) {
    TempDir hosts;
    if (!twoAddressesFor("dois.example", hosts))
        GTEST_SKIP() << "no mount namespace here (needs root, or a user namespace)";
    TlsServer server(localhostIdentity().pki.issue({"dois.example"}), answering404());
    retrieval::RetrievalSettings settings = settingsFor(server);
    settings.serverHost = "dois.example:" + std::to_string(server.port());
    TempDir folder;
    int status = 0;
    const std::vector<Line> lines = checkupOf(settings, folder.folderText(), status);
    std::vector<const Line*> connections;
    for (const Line& line : lines)
        if (line.step == "download/conexao") connections.push_back(&line);
    ASSERT_EQ(connections.size(), 2u);
    // In the order the system's resolver sorts them.
    const bool deadFirst = connections[0]->achado.find("127.0.0.2") != std::string::npos;
    const Line& dead = *connections[deadFirst ? 0 : 1];
    const Line& alive = *connections[deadFirst ? 1 : 0];
    EXPECT_NE(dead.achado.find("127.0.0.2:"), std::string::npos) << dead.achado;
    EXPECT_TRUE(dead.aviso) << dead.achado;
    EXPECT_EQ(dead.ok, "true");
    EXPECT_EQ(dead.causa, "conexao_recusada");
    EXPECT_NE(alive.achado.find("127.0.0.1:"), std::string::npos) << alive.achado;
    EXPECT_FALSE(alive.aviso);
    EXPECT_EQ(alive.ok, "true");
    EXPECT_EQ(find(lines, "consulta/conexao")->ok, "true");
    EXPECT_EQ(status, 0);
}
#endif

} // namespace
