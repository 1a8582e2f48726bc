#include "Unattended.h"
#include "Report.h"
#include "UnattendedSupport.h"

#include "ConnectProxy.h"
#include "Environment.h"
#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string key = "35261211222333000181550010000001241876543211";
// The document of the key: it names it in its signed part's Id.
const std::string document =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";

// How the document server answers the road.
enum class Server {
    published,
    publishedByTheQuery,
    stillMissing,
    queryWithoutSuccess,
    query404,
    query500,
    queryCloses
};

struct OutcomeCase {
    const char* name;
    Server server;
    bool connected;
    std::string key;
    std::string word;
    int status;
    std::string message; // empty: none; the saved file when the word is "salvo"
    std::string cause;   // the JSON line's detalhe; empty: null
    std::string causa{}; // the JSON line's causa; empty: null
};

void PrintTo(const OutcomeCase& row, std::ostream* out) {
    *out << row.name;
}

Reply answer(Server server, std::atomic<bool>& published, const std::string& request) {
    if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) {
        switch (server) {
        case Server::queryWithoutSuccess:
            return Reply::http(200, "{\"status\":\"pending\"}");
        case Server::query404:
            return Reply::http(404, "x");
        case Server::query500:
            return Reply::http(500, "");
        case Server::queryCloses:
            return Reply{};
        default:
            published = server == Server::publishedByTheQuery;
            return Reply::http(200, "{\"status\":\"success\"}");
        }
    }
    if (server == Server::published || published) return Reply::http(200, document);
    return Reply::http(404, "<html>not yet</html>");
}

class UnattendedTest : public testing::TestWithParam<OutcomeCase> {
protected:
    // The exit status; what was written goes to out and err.
    int run(bool json) {
        const OutcomeCase& row = GetParam();
        std::atomic<bool> published{false};
        TlsServer server(localhostIdentity().certificate,
                         [&](const std::string& request) { return answer(row.server, published, request); });
        retrieval::RetrievalSettings settings = settingsFor(server);
        settings.connected = [&row] { return row.connected; };
        cli::Options options;
        options.windowed = false;
        options.unattended = true;
        options.json = json;
        options.positional = {" 11.222.333/0001-81 ", row.key, folder.folderText()};
        out.clear();
        err.clear();
        return cli::runWithOptions(options, settings, captured(out, err));
    }

    std::string detail() const {
        return GetParam().word == "salvo" ? folder.folderText() + GetParam().key + ".xml" : GetParam().message;
    }

    TempDir folder;
    std::string out, err;
};

TEST_P(UnattendedTest, PrintsOneLineAndExitsWithTheResultsStatus) {
    const OutcomeCase& row = GetParam();
    EXPECT_EQ(run(false), row.status);
    EXPECT_EQ(out, row.key + "\t" + row.word + "\t" + detail() + "\n");
    EXPECT_EQ(err, "");
    const bool saved = row.word == "salvo";
    EXPECT_EQ(folder.entries(), saved ? std::vector<std::string>{row.key + ".xml"} : std::vector<std::string>{});
    if (saved) {
        EXPECT_EQ(readFile(folder.path() / (row.key + ".xml")), document);
    }
}

TEST_P(UnattendedTest, PrintsOneJsonObject) {
    const OutcomeCase& row = GetParam();
    // A Windows path's backslashes are escaped (the escaping's bytes are ReportTest's).
    const auto quotedOrNull = [](const std::string& text) { return text.empty() ? "null" : cli::jsonString(text); };
    const bool saved = row.word == "salvo";
    EXPECT_EQ(run(true), row.status);
    EXPECT_EQ(out, "{\"cnpj\":\"11.222.333/0001-81\",\"chave\":\"" + row.key + "\",\"resultado\":\"" + row.word +
                       "\",\"arquivo\":" + quotedOrNull(saved ? detail() : "") +
                       ",\"mensagem\":" + quotedOrNull(saved ? "" : row.message) +
                       ",\"detalhe\":" + quotedOrNull(row.cause) + ",\"causa\":" + quotedOrNull(row.causa) + "}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UnattendedTest,
    testing::Values(OutcomeCase{"Saved", Server::published, true, key, "salvo", 0, "", ""},
                    OutcomeCase{"SavedAfterTheQuery", Server::publishedByTheQuery, true, key, "salvo", 0, "", ""},
                    OutcomeCase{"NoConnection", Server::published, false, key, "sem_conexao", 3,
                                "Erro: Sem conexão com a Internet. Verifique!",
                                "conectividade: o sistema informa que não há conexão com a Internet", "sem_conexao"},
                    OutcomeCase{"StillMissingAfterTheQuerysSuccess", Server::stillMissing, true, key, "nao_localizado",
                                4, "Arquivo não localizado no servidor da Corvanta",
                                "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 200 Status: "
                                "\"{\"status\":\"success\"}\" (20 bytes); segundo download: HTTP/1.1 404 Status",
                                "nao_localizado"},
                    OutcomeCase{"QueryAnswered404", Server::query404, true, key, "consulta_falhou", 5,
                                "Sem Json: Código de retorno WebService: 404 - x",
                                "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 404 Status: \"x\" (1 bytes)",
                                "nao_localizado"},
                    OutcomeCase{"QueryAnswered500", Server::query500, true, key, "consulta_falhou", 5,
                                "Erro retorno: Unexpected response status code: 500",
                                "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 500 Status: \"\" (0 bytes)",
                                "erro_do_servidor"},
                    // The windows show no message for these two; the line says what happened.
                    OutcomeCase{"QueryClosedWithoutAnswer", Server::queryCloses, true, key, "consulta_falhou", 5,
                                "Consulta sem resposta: o servidor encerrou a conexão antes de responder",
                                "download: HTTP/1.1 404 Status; consulta: o servidor encerrou a conexão sem responder",
                                "conexao_encerrada"},
                    OutcomeCase{"QueryAnsweredWithoutSuccess", Server::queryWithoutSuccess, true, key,
                                "consulta_sem_sucesso", 6,
                                "Consulta sem sucesso: Código de retorno WebService: 200 - {\"status\":\"pending\"}",
                                "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 200 Status: "
                                "\"{\"status\":\"pending\"}\" (20 bytes)", "pendente"},
                    OutcomeCase{"KeyThatNamesNoFile", Server::published, true, "35/26", "chave_invalida", 7,
                                "Erro: Chave inválida para nome de arquivo. Verifique!",
                                "nome de arquivo: a chave tem um caractere que um nome de arquivo deste sistema não "
                                "pode ter", "chave_invalida"}),
    [](const auto& info) { return std::string(info.param.name); });

// Through a CONNECT proxy on loopback (the download takes the system's proxy, the query always goes straight): a
// download the proxy refused never reached the server, whatever the query then said; the server's own 404 after the
// query's success is still the document missing.
struct ProxyOutcomeCase {
    const char* name;
    int refusal; // the proxy's answer to every tunnel: 0 opens it, 407 asks for a sign-in none was given
    std::string query; // the query's answer, straight from the server
    std::string word;
    int status;
    std::string message;
    std::string causa;
    std::string detail; // the detalhe, "{proxy}" as in the message
};

void PrintTo(const ProxyOutcomeCase& row, std::ostream* out) {
    *out << row.name;
}

class UnattendedThroughAProxy : public testing::TestWithParam<ProxyOutcomeCase> {};

TEST_P(UnattendedThroughAProxy, TellsTheDownloadsFailureAsItsOutcome) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the user's Internet settings' (the system proxy tests')";
#endif
    const ProxyOutcomeCase& row = GetParam();
    ConnectProxy proxy(row.refusal == 407 ? std::vector<std::string>{"Basic realm=\"corp\""}
                                          : std::vector<std::string>{});
    if (row.refusal != 0 && row.refusal != 407) proxy.refuseEveryTunnel(row.refusal);
    TlsServer server(localhostIdentity().certificate, [&row](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply{row.query} : Reply::http(404, "");
    });
    const ScopedEnvironment environment({{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()},
                                         {"all_proxy", ""}, {"ALL_PROXY", ""}, {"no_proxy", ""}, {"NO_PROXY", ""}});
    TempDir folder;
    std::string out, err;
    const int status = cli::runWithOptions(cli::parseOptions({"--unattended", "--json", "1", key, folder.folderText()}),
                                           settingsFor(server), captured(out, err));
    const auto withProxy = [&proxy](std::string text) {
        for (size_t at; (at = text.find("{proxy}")) != std::string::npos;)
            text.replace(at, 7, proxy.url());
        return text;
    };
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(out, "{\"cnpj\":\"1\",\"chave\":\"" + key + "\",\"resultado\":\"" + row.word +
                       "\",\"arquivo\":null,\"mensagem\":" + cli::jsonString(row.message) +
                       ",\"detalhe\":" + cli::jsonString(withProxy(row.detail)) + ",\"causa\":\"" + row.causa + "\"}\n");
    EXPECT_EQ(err, "");
    // Refused, the downloads reached the proxy only; the query reached the server.
    EXPECT_EQ(server.requests().size(), row.refusal == 0 ? 3u : 1u);
    EXPECT_TRUE(folder.entries().empty());
}

const std::string querySuccess = Reply::http(200, "{\"status\":\"success\"}").bytes;
const std::string tunnelRefused =
    "Erro: Não foi possível baixar o arquivo do servidor da Corvanta: o proxy recusou o túnel até o servidor. Verifique!";
const std::string signInAsked =
    "Erro: Não foi possível baixar o arquivo do servidor da Corvanta: o proxy pede usuário e senha. Verifique!";
const std::string refused403 = "proxy: o túnel foi recusado com HTTP 403 ({proxy}, de https_proxy)";
const std::string refused407 =
    "proxy: o túnel foi recusado com HTTP 407 ({proxy}, de https_proxy); usuário e senha não configurados; o proxy "
    "oferece Basic";
const std::string successAnswer = "HTTP/1.1 200 Status: \"{\"status\":\"success\"}\" (20 bytes)";

INSTANTIATE_TEST_SUITE_P(
    Proxies, UnattendedThroughAProxy,
    testing::Values(
        ProxyOutcomeCase{"RefusedByItsRulesWhileTheQuerySucceeds", 403, querySuccess, "download_falhou", 13,
                         tunnelRefused, "proxy_recusou",
                         "download: " + refused403 + "; consulta: " + successAnswer + "; segundo download: " +
                             refused403},
        ProxyOutcomeCase{"ASignInNotGivenWhileTheQuerySucceeds", 407, querySuccess, "download_falhou", 13,
                         signInAsked, "proxy_autenticacao",
                         "download: " + refused407 + "; consulta: " + successAnswer + "; segundo download: " +
                             refused407},
        // Not the query's "Sem Json": the document was never asked of the server.
        ProxyOutcomeCase{"RefusedWhileTheQueryAnswers404", 403, Reply::http(404, "x").bytes, "download_falhou", 13,
                         tunnelRefused, "proxy_recusou",
                         "download: " + refused403 + "; consulta: HTTP/1.1 404 Status: \"x\" (1 bytes)"},
        ProxyOutcomeCase{"RefusedWhileTheQueryAnswersWithoutSuccess", 403,
                         Reply::http(200, "{\"status\":\"pending\"}").bytes, "download_falhou", 13,
                         tunnelRefused, "proxy_recusou",
                         "download: " + refused403 + "; consulta: HTTP/1.1 200 Status: \"{\"status\":\"pending\"}\" "
                                                     "(20 bytes)"},
        // Through the tunnel the server's own 404, before the query and after its success: still not there.
        ProxyOutcomeCase{"TheServersOwn404ThroughTheTunnel", 0, querySuccess, "nao_localizado", 4,
                         "Arquivo não localizado no servidor da Corvanta", "nao_localizado",
                         "download: HTTP/1.1 404 Status; consulta: " + successAnswer +
                             "; segundo download: HTTP/1.1 404 Status"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A key whose check digit is wrong is asked as any other, and every failure of it says that no server will ever
// hold its document: single runs and a list's lines, traced or not. A key not of 44 digits is not judged.
struct CheckDigitCase {
    const char* name;
    std::string key;
    bool list;
    bool traced;
    std::string note; // what the detalhe ends with
};

void PrintTo(const CheckDigitCase& row, std::ostream* out) {
    *out << row.name;
}

class UnattendedCheckDigit : public testing::TestWithParam<CheckDigitCase> {};

TEST_P(UnattendedCheckDigit, EndsEveryFailuresDetail) {
    const CheckDigitCase& row = GetParam();
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply::http(404, "x") : Reply::http(404, "");
    });
    TempDir folder, files;
    const std::string traceFile = utf8Of(files.path() / "baixar-xml.log");
    std::vector<std::string> arguments = {"--unattended", "--json"};
    if (row.traced) arguments.insert(arguments.end(), {"--trace", traceFile});
    if (row.list) {
        writeFile(files.path() / "notas.txt", row.key + "\n");
        arguments.insert(arguments.end(), {"--list", utf8Of(files.path() / "notas.txt"), "1", folder.folderText()});
    } else {
        arguments.insert(arguments.end(), {"1", row.key, folder.folderText()});
    }
    std::string out, err;
    EXPECT_EQ(cli::runWithOptions(cli::parseOptions(arguments), settingsFor(server), captured(out, err)),
              row.list ? 9 : 5);
    const std::string detail =
        "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 404 Status: \"x\" (1 bytes)" + row.note;
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "{\"cnpj\":\"1\",\"chave\":" + cli::jsonString(row.key) +
                  ",\"resultado\":\"consulta_falhou\",\"arquivo\":null,\"mensagem\":" +
                  cli::jsonString("Sem Json: Código de retorno WebService: 404 - x") +
                  ",\"detalhe\":" + cli::jsonString(detail) + ",\"causa\":\"nao_localizado\"}\n");
    // Asked as any other key.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(requestTarget(server.requests()[1]).starts_with("/ConsultaDistDFe.php")) << server.requests()[1];
    if (row.traced) {
        // The whole detail, to its line's end (CR LF on Windows).
        const std::string trace = readFile(traceFile);
        EXPECT_TRUE(trace.find(detail + "\n") != std::string::npos || trace.find(detail + "\r\n") != std::string::npos)
            << trace;
    }
}

const std::string wrongDigit =
    "; chave: o dígito verificador não confere (esperado 7, veio 9): nenhum servidor terá este documento";

INSTANTIATE_TEST_SUITE_P(
    Keys, UnattendedCheckDigit,
    testing::Values(CheckDigitCase{"RightDigit", key, false, false, ""},
                    CheckDigitCase{"WrongDigit", "35261211222333000181550010000001241876543299", false, false,
                                   wrongDigit},
                    CheckDigitCase{"WrongDigitTraced", "35261211222333000181550010000001241876543299", false, true,
                                   wrongDigit},
                    CheckDigitCase{"WrongDigitInAList", "35261211222333000181550010000001241876543299", true, false,
                                   wrongDigit},
                    CheckDigitCase{"WrongDigitInAListTraced", "35261211222333000181550010000001241876543299", true,
                                   true, wrongDigit},
                    CheckDigitCase{"PunctuatedWrongDigit", "3526-1211-2223-3300-0181-5500-1000-0001-2418-7654-3299",
                                   false, false, wrongDigit},
                    // Two digits short: no key to judge.
                    CheckDigitCase{"NotAKeyOf44Digits", "352612112223330001815500100000012418765432", false, false,
                                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
};

void PrintTo(const ArgumentsCase& row, std::ostream* out) {
    *out << row.name;
}

class UnattendedArguments : public testing::TestWithParam<ArgumentsCase> {};

// Refused with their line, as every other outcome, and the reason on the error output.
TEST_P(UnattendedArguments, AreRefusedWithTheirLine) {
    std::string out, err;
    EXPECT_EQ(cli::runWithOptions(cli::parseOptions(GetParam().arguments), {}, captured(out, err)), 2);
    EXPECT_EQ(out, GetParam().out);
    EXPECT_EQ(err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UnattendedArguments,
    testing::Values(
        ArgumentsCase{"TooFew",
                      {"--unattended", "--json", "1", "3526"},
                      "{\"cnpj\":\"1\",\"chave\":\"3526\",\"resultado\":\"argumentos_invalidos\",\"arquivo\":null,"
                      "\"mensagem\":\"\\u00c9 obrigat\\u00f3rio executar esse aplicativo utilizando o sistema FULANO "
                      "DE TAL.\",\"detalhe\":\"argumentos: esperados CNPJ CHAVE-DE-ACESSO PASTA-DE-DESTINO depois das "
                      "op\\u00e7\\u00f5es, vieram 2 argumento(s)\",\"causa\":\"argumentos_invalidos\"}\n",
                      "baixar-xml: esperados CNPJ CHAVE-DE-ACESSO PASTA-DE-DESTINO depois das opções, vieram 2 argumento(s) "
                      "(veja --help)\n"},
        ArgumentsCase{"TextThatIsNoUtf8",
                      {"--unattended", "1", "35\xff", "/srv/"},
                      "35\xEF\xBF\xBD\targumentos_invalidos\tÉ obrigatório executar esse aplicativo utilizando o "
                      "sistema FULANO DE TAL.\n",
                      "baixar-xml: os argumentos não são texto UTF-8 (veja --help)\n"},
        ArgumentsCase{
            "AListWithoutItsFolder",
            {"--unattended", "--list", "-", "1"},
            "",
            "baixar-xml: esperados CNPJ PASTA-DE-DESTINO depois de --list ARQUIVO, vieram 1 argumento(s) (veja --help)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

enum class StallsAt { download, query };

class UnattendedCancellation : public testing::TestWithParam<StallsAt> {};

// Cancelled while the server holds the transfer: the run ends as cancelled, with no message and no file, and
// goes no further down its road.
TEST_P(UnattendedCancellation, EndsTheRunWhereItStands) {
    std::atomic<bool> cancelled{false};
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        const bool query = requestTarget(request).starts_with("/ConsultaDistDFe.php");
        if (query == (GetParam() == StallsAt::query)) {
            cancelled = true;
            return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<?xml", true};
        }
        return query ? Reply::http(200, "success") : Reply::http(404, "not yet");
    });
    const retrieval::RetrievalSettings settings = settingsFor(server);
    TempDir folder;
    std::string out, err;
    cli::Streams streams = captured(out, err);
    streams.cancelled = &cancelled;
    EXPECT_EQ(
        cli::runWithOptions(cli::parseOptions({"--unattended", "1", key, folder.folderText()}), settings, streams), 8);
    EXPECT_EQ(out, key + "\tcancelado\tCancelado antes do fim\n");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(folder.entries().empty());
    EXPECT_EQ(server.requests().size(), GetParam() == StallsAt::query ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Transfers, UnattendedCancellation, testing::Values(StallsAt::download, StallsAt::query),
                         [](const auto& info) { return info.param == StallsAt::download ? "Download" : "Query"; });

} // namespace

namespace {

// How the server asks the run to come back later.
struct RetryCase {
    const char* name;
    long budgetSeconds;
    std::string firstDocumentAnswer; // the first answer to the document's address, which has it afterwards
    std::string firstQueryAnswer;    // the first answer to the query; later ones: success, which publishes it
    bool cancelOnQuery;
    std::string line; // after the key and a tab
    int documentRequests;
    int queryRequests;
};

void PrintTo(const RetryCase& row, std::ostream* out) {
    *out << row.name;
}

const std::string notYet = "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\nConnection: close\r\n\r\nnot yet";
const std::string success = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nsuccess";

std::string comeBack(int status, const std::string& retryAfter, const std::string& body = "slow down") {
    return "HTTP/1.1 " + std::to_string(status) + " Later\r\n" +
           (retryAfter.empty() ? "" : "Retry-After: " + retryAfter + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class UnattendedRetryAfter : public testing::TestWithParam<RetryCase> {};

// A 429 or 503 with Retry-After is waited out within the run's budget and the transfer made again; past the
// budget, without the header, or with no budget (the windows), the answer stands as the server gave it.
TEST_P(UnattendedRetryAfter, IsWaitedOutWithinTheBudget) {
    const RetryCase& row = GetParam();
    std::atomic<bool> cancelled{false}, published{!row.firstDocumentAnswer.empty()};
    std::atomic<int> documentRequests{0}, queryRequests{0};
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) {
            if (row.cancelOnQuery) cancelled = true;
            if (queryRequests++ == 0 && !row.firstQueryAnswer.empty()) return Reply{row.firstQueryAnswer};
            published = true;
            return Reply{success};
        }
        if (documentRequests++ == 0 && !row.firstDocumentAnswer.empty()) return Reply{row.firstDocumentAnswer};
        return published ? Reply::http(200, document) : Reply{notYet};
    });
    retrieval::RetrievalSettings settings = settingsFor(server);
    settings.retryAfterBudgetSeconds = row.budgetSeconds;
    TempDir folder;
    std::string out, err;
    cli::Streams streams = captured(out, err);
    streams.cancelled = &cancelled;
    cli::runWithOptions(cli::parseOptions({"--unattended", "1", key, folder.folderText()}), settings, streams);
    const std::string file = folder.folderText() + key + ".xml";
    EXPECT_EQ(out, key + "\t" + (row.line == "salvo" ? "salvo\t" + file : row.line) + "\n");
    EXPECT_EQ(documentRequests, row.documentRequests);
    EXPECT_EQ(queryRequests, row.queryRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnattendedRetryAfter,
    testing::Values(RetryCase{"DocumentAnswered429", 60, comeBack(429, "1"), "", false, "salvo", 2, 0},
                    RetryCase{"QueryAnswered503", 60, "", comeBack(503, "1"), false, "salvo", 2, 2},
                    RetryCase{"ADateAsRetryAfter", 60, comeBack(503, "Thu, 01 Jan 1970 00:00:00 GMT"), "", false,
                              "salvo", 2, 0},
                    RetryCase{"PastTheBudget", 2, "", comeBack(429, "5"), false,
                              "consulta_falhou\tSem Json: Código de retorno WebService: 429 - slow down", 1, 1},
                    RetryCase{"WithoutRetryAfter", 60, "", comeBack(503, ""), false,
                              "consulta_falhou\tErro retorno: Unexpected response status code: 503", 1, 1},
                    // The download's 429 decides: the query saved nothing.
                    RetryCase{"NoBudgetAsTheWindowsHaveIt", 0, comeBack(429, "1"), comeBack(503, "1"), false,
                              "download_falhou\tErro: Não foi possível baixar o arquivo do servidor da Corvanta: o "
                              "servidor pede que se tente mais tarde (HTTP 429). Verifique!",
                              1, 1},
                    RetryCase{"CancelledWhileWaiting", 60, "", comeBack(503, "30"), true,
                              "cancelado\tCancelado antes do fim", 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A server that keeps answering "now" (or a date past) is asked again after 1, then 2 s, and so on: within a budget
// of 6 s, three times in all (the next wait, 4 s, no longer fits), where waits of a second each made six or seven.
// The margins hold for a first answer as slow as 2 s. The download's 503 decides: the query answered 404.
TEST(UnattendedRetryAfterRepeated, WaitsGrowEachTime) {
    std::atomic<int> documentRequests{0};
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) return Reply::http(404, "x");
        ++documentRequests;
        return Reply{comeBack(503, "0")};
    });
    retrieval::RetrievalSettings settings = settingsFor(server);
    settings.retryAfterBudgetSeconds = 6;
    TempDir folder;
    std::string out, err;
    EXPECT_EQ(cli::runWithOptions(cli::parseOptions({"--unattended", "1", key, folder.folderText()}), settings,
                                  captured(out, err)),
              13);
    EXPECT_EQ(documentRequests, 3);
}

} // namespace

namespace {

// A destination that cannot take the file is told as such, with the system's reason, before any query: the
// document may well be on the server.
struct DestinationCase {
    const char* name;
    std::string folderWithin; // within the test's folder, with its separator
    size_t keyLength;
    bool documentOnTheServer;
};

void PrintTo(const DestinationCase& row, std::ostream* out) {
    *out << row.name;
}

class UnattendedDestination : public testing::TestWithParam<DestinationCase> {};

TEST_P(UnattendedDestination, IsToldBeforeAnyQuery) {
    const DestinationCase& row = GetParam();
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) return Reply::http(200, "success");
        return row.documentOnTheServer ? Reply::http(200, document) : Reply::http(404, "not yet");
    });
    TempDir top;
    writeFile(top.path() / "a-file", "not a folder");
    const std::string folder = top.folderText() + row.folderWithin;
    const std::string longKey(row.keyLength, '3');
    std::string out, err;
    const int status = cli::runWithOptions(cli::parseOptions({"--unattended", "--json", "1", longKey, folder}),
                                           settingsFor(server), captured(out, err));
    EXPECT_EQ(status, 10);
    std::string message = cli::jsonString("Erro: Não foi possível gravar o arquivo na pasta \"" + folder + "\": ");
    message.pop_back(); // the system's reason follows
    EXPECT_TRUE(out.starts_with("{\"cnpj\":\"1\",\"chave\":\"" + longKey +
                                "\",\"resultado\":\"falha_ao_gravar\",\"arquivo\":null,\"mensagem\":" + message))
        << out;
    // The cause names the disk and the system's reason, as the message does.
    EXPECT_NE(out.find(". Verifique!\",\"detalhe\":\"disco: "), std::string::npos) << out;
    EXPECT_EQ(err, "");
    for (const std::string& request : server.requests())
        EXPECT_FALSE(requestTarget(request).starts_with("/ConsultaDistDFe.php")) << "a query was asked for";
    EXPECT_EQ(top.entries(), std::vector<std::string>{"a-file"});
}

constexpr size_t nameMax = 255; // the file-name limit of the usual file systems (NTFS: 255 UTF-16 units)

INSTANTIATE_TEST_SUITE_P(
    Folders, UnattendedDestination,
    testing::Values(DestinationCase{"Missing", "none/", 44, true},
                    DestinationCase{"AFileNotAFolder", "a-file/", 44, true},
                    DestinationCase{"NotOnTheServerEither", "none/", 44, false},
                    // "<key>.xml" fits the file-name limit, the temporary file's longer name does not.
                    DestinationCase{"ATemporaryNameTooLong", "", nameMax - 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A temporary file of the key that a process left (killed between the file's name and its rename; on Windows a
// power cut, where the system's delete-on-close never ran) is removed by the next single run and the next list of
// that key; a live writer's (locked; on Windows held open) and another key's stay.
class StaleTemporaryFile : public testing::TestWithParam<bool> {};

TEST_P(StaleTemporaryFile, IsRemovedByTheNextRunOfItsKey) {
    const bool list = GetParam();
    TlsServer server(localhostIdentity().certificate,
                     [](const std::string&) { return Reply::keptAlive(200, document); });
    TempDir folder, lists;
    const std::string otherKey = "35261211222333000181550010000001241876543299";
    const std::string stale = key + ".xml.0123abcd.part", others = otherKey + ".xml.89abcdef.part";
    writeFile(folder.path() / stale, "<nfeProc");
    writeFile(folder.path() / others, "<nfeProc");
    writeFile(lists.path() / "notas.txt", key + "\n");
    std::vector<std::string> arguments = {"--unattended", "1", key, folder.folderText()};
    if (list) arguments = {"--unattended", "--list", utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()};
    std::string out, err;
    EXPECT_EQ(cli::runWithOptions(cli::parseOptions(arguments), settingsFor(server), captured(out, err)), 0) << out;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{key + ".xml", others}));
}

INSTANTIATE_TEST_SUITE_P(Runs, StaleTemporaryFile, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "List" : "SingleRun"); });

} // namespace

namespace {

// A server that answers 200 with what is not the key's document: the line's detalhe says whose document it is, or
// the refusal's reason as the document gives it, and no more of it.
struct RefusalCase {
    const char* name;
    std::string body;
    std::string told; // in the detalhe, what the body is
};

std::string ofNoKey(const std::string& rootAndReason) {
    return "um XML que não é o documento de chave alguma (elemento raiz " + rootAndReason + ")";
}

void PrintTo(const RefusalCase& row, std::ostream* out) {
    *out << row.name;
}

class UnattendedRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(UnattendedRefusal, SaysTheDocumentsReason) {
    const RefusalCase& row = GetParam();
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) return Reply::http(500, "");
        return Reply::http(200, row.body);
    });
    TempDir folder;
    std::string out, err;
    EXPECT_EQ(cli::runWithOptions(cli::parseOptions({"--unattended", "--json", "1", key, folder.folderText()}),
                                  settingsFor(server), captured(out, err)),
              13);
    // The server answered the download with a document not the key's, and the query with an error: the
    // download's failure is the outcome.
    EXPECT_EQ(out, "{\"cnpj\":\"1\",\"chave\":\"" + key +
                       "\",\"resultado\":\"download_falhou\",\"arquivo\":null,\"mensagem\":\"Erro: N\\u00e3o foi "
                       "poss\\u00edvel baixar o arquivo do servidor da Corvanta: o XML que veio n\\u00e3o \\u00e9 o "
                       "documento desta chave. Verifique!\",\"detalhe\":" +
                       cli::jsonString("download: o corpo (" + std::to_string(row.body.size()) +
                                       " bytes) não é o documento desta chave: " + row.told +
                                       "; consulta: HTTP/1.1 500 Status: \"\" (0 bytes)") +
                       ",\"causa\":\"outro_documento\"}\n");
    EXPECT_TRUE(folder.entries().empty());
}

const std::string docZip = std::string(3000, 'H') + "4sIAAAAAAAA";
const std::string mdfeKey = key.substr(0, 20) + "58" + key.substr(22);

INSTANTIATE_TEST_SUITE_P(
    Documents, UnattendedRefusal,
    testing::Values(
        RefusalCase{"TheDistributionsRefusal",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><retDistDFeInt "
                    "xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><tpAmb>1</tpAmb><verAplic>1.0"
                    "</verAplic><cStat>656</cStat><xMotivo>Rejeicao: Consumo Indevido</xMotivo><dhResp>2026-01-01T"
                    "10:00:00-03:00</dhResp><ultNSU>000000000000000</ultNSU><maxNSU>000000000000000</maxNSU>"
                    "</retDistDFeInt>",
                    ofNoKey("retDistDFeInt; cStat 656, xMotivo \"Rejeicao: Consumo Indevido\"")},
        RefusalCase{"WithPrefixedNamesAndALongPart",
                    "<ns2:retDistDFeInt xmlns:ns2=\"http://www.portalfiscal.inf.br/nfe\"><ns2:loteDistDFeInt>"
                    "<ns2:docZip NSU=\"1\">" + docZip + "</ns2:docZip></ns2:loteDistDFeInt><ns2:cStat>137</ns2:cStat>"
                    "<ns2:xMotivo>Nenhum documento localizado</ns2:xMotivo></ns2:retDistDFeInt>",
                    ofNoKey("ns2:retDistDFeInt; cStat 137, xMotivo \"Nenhum documento localizado\"")},
        RefusalCase{"WithoutAStatus",
                    "<erro><docZip>" + docZip + "</docZip><mensagem>Documento não encontrado</mensagem></erro>",
                    ofNoKey("erro; docZip \"" + docZip.substr(0, 100) + "… (mais " +
                            std::to_string(docZip.size() - 100) + " bytes)\", mensagem \"Documento não encontrado\"")},
        // A manifest that lists the key is the manifest's own key's document.
        RefusalCase{"AnMdfeListingTheKey",
                    "<?xml version=\"1.0\"?><mdfeProc><MDFe><infMDFe Id=\"MDFe" + mdfeKey + "\"><infDoc><infMunDescarga>"
                    "<infNFe><chNFe>" + key + "</chNFe></infNFe></infMunDescarga></infDoc></infMDFe></MDFe><protMDFe>"
                    "<infProt><chMDFe>" + mdfeKey + "</chMDFe></infProt></protMDFe></mdfeProc>",
                    "o documento é da chave " + mdfeKey}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
