// Why a document did not arrive, as support reads it: each failure a real fault of the server, the network or the
// disk, and the cause each failed step of the road gave, in the words of the layer that failed. No two of them
// read alike.
#include "ListRun.h"

#include "ConnectProxy.h"
#include "LoopbackAcceptor.h"
#include "Environment.h"
#include "HandshakeCut.h"
#include "LocalhostIdentity.h"
#include "Sockets.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TestSettings.h"
#include "TlsServer.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string key = "35261211222333000181550010000001241876543211";
// Built from key, so the two cannot drift apart. The key has to stay above it, as globals in one
// file are initialised from top to bottom.
const std::string document =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";

// Tells the road's two requests apart by path. What is not the query counts as a download,
// including the target of a redirect.
bool isQuery(const std::string& request) {
    return requestTarget(request).starts_with("/ConsultaDistDFe.php");
}

// A server for the road: how it answers the download, and the query (which fails, unless it says otherwise).
TlsServer::Handler answering(std::function<Reply()> download, std::function<Reply()> query = [] {
    return Reply::http(500, "");
}) {
    // Captures by value, because the server keeps the handler long after this call has returned
    // and the parameters are gone.
    return [=](const std::string& request) { return isQuery(request) ? query() : download(); };
}

// One fault and what must be said of it. Rows fill the texts by position, and an empty one is not
// checked: a row that cannot fix the whole cause gives an empty string for it and then the
// beginning, the part to be found and the certificate.
struct CauseCase {
    const char* name;
    // Makes the fault: what the run is pointed at ("{host}" in the cause is its host and port), kept alive for it.
    std::function<std::string(std::vector<std::shared_ptr<void>>& alive)> fault;
    std::string cause{};      // the whole cause, where it is the same on every machine
    std::string startsWith{}; // else how it begins
    std::string contains{};   // and what it says of the failing check
    std::string certificate{}; // and of the certificate refused: its names, issuer, dates
};

// Prints the row's name in a failure, as the struct holds a function and has no useful form of its
// own.
void PrintTo(const CauseCase& row, std::ostream* out) {
    *out << row.name;
}

// Starts a server that stays up as long as alive does, and returns only its address. Rows that
// must still change the server before it is contacted build it themselves.
std::string tlsServer(std::vector<std::shared_ptr<void>>& alive, const TestCertificate& certificate,
                      TlsServer::Handler handler) {
    return startedServer<TlsServer>(alive, certificate, std::move(handler));
}

const TestCertificate& localhostCertificate() {
    return localhostIdentity().certificate;
}

// Puts the run's real address in the place of the marker, whose length is the 6 in the call. The
// search starts again from the beginning each time, which ends because an address does not contain
// the marker.
std::string replaced(std::string text, const std::string& host) {
    for (size_t at; (at = text.find("{host}")) != std::string::npos;)
        text.replace(at, 6, host);
    return text;
}

using Cause = retrieval::Cause;

// Whose problem each fault is: the class that decided the outcome, the first failure that is not the road's own.
const std::map<std::string, Cause> classOfRow = {
    {"DownloadNotFound", Cause::erroDoServidor}, // the road's 404, then the query's 500
    {"DownloadForbidden", Cause::servidorRecusou},
    {"DownloadServerError", Cause::erroDoServidor},
    {"DownloadAskedToComeBackLater", Cause::limiteDeRequisicoes},
    {"BodyAnHtmlPage", Cause::paginaHtml},
    {"BodyNotWellFormed", Cause::xmlInvalido},
    {"BodyTooLarge", Cause::grandeDemais},
    {"ConnectionRefused", Cause::conexaoRecusada},
    {"ConnectionTimedOut", Cause::servidorSemResposta},
    {"IssuerNotTrusted", Cause::certificadoNaoConfiavel},
    {"CertificateExpired", Cause::certificadoExpirado},
    {"CertificateNotYetValid", Cause::certificadoAindaNaoValido},
    // Its end before its start, whichever date OpenSSL met first: the server's operator's, never the clock's.
    {"CertificateNeverValid", Cause::certificadoMalEmitido},
    {"CertificateEndedBeforeItBegan", Cause::certificadoMalEmitido},
    {"CertificateForAnotherName", Cause::certificadoOutroNome},
    {"SelfSigned", Cause::certificadoNaoConfiavel},
    {"ProtocolVersionRefused", Cause::tlsRecusado},
    {"NotTls", Cause::naoETls},
    {"QueryRefusedTheDocument", Cause::naoLocalizado},
    {"QueryLimit", Cause::limiteDeRequisicoes},
    {"QueryNotHttp", Cause::respostaInvalida},
    {"QueryPending", Cause::pendente},
    {"StillNotThereAfterTheQuery", Cause::naoLocalizado},
    {"FolderMissing", Cause::pastaInexistente},
    // Redirects the road cannot follow are the server's, as any answer it cannot take.
    {"DownloadRedirectWithoutLocation", Cause::respostaInvalida},
    {"DownloadNotModified", Cause::respostaInvalida},
    {"DownloadRedirectLoop", Cause::respostaInvalida},
    {"DownloadRedirectToHttp", Cause::paginaHtml}, // a portal's sign-in page, by its host
    {"QueryRedirectedToAPortal", Cause::paginaHtml},
    // An answer cut inside its headers is no answer; headers libcurl cannot read are the server's.
    {"DownloadCutInHeaders", Cause::conexaoEncerrada},
    {"QueryCutInHeaders", Cause::conexaoEncerrada},
    {"QueryStatusLineAlone", Cause::conexaoEncerrada},
    {"DownloadHeaderFoldedOntoTheStatusLine", Cause::respostaInvalida},
    {"OnlyAnOldTlsOffered", Cause::tlsRecusado},
    {"DownloadRedirectUnparsable", Cause::respostaInvalida},
    {"QueryRedirected", Cause::respostaInvalida},
    {"QueryNotModified", Cause::respostaInvalida},
    {"QueryAnHtmlPage", Cause::paginaHtml},
    {"BodyASignInPageAfterADeclarationAndAComment", Cause::paginaHtml},
    {"QueryASignInPageAfterADeclarationAndAComment", Cause::paginaHtml},
    // A well-formed XML that is not the key's document is refused as a broken one is.
    {"DownloadAnotherKeysDocument", Cause::outroDocumento},
    {"DownloadAnErrorDocument", Cause::outroDocumento},
    {"AnotherKeysDocumentAfterTheQuery", Cause::outroDocumento},
};

// Shares its first 33 digits with key and differs after them, so a comparison of the beginning
// alone would take one document for the other.
const std::string otherKey = "35261211222333000181550010000001231000000001";
// Has the same shape as document and is well formed, so the key inside it is the only thing to
// refuse it for.
const std::string otherKeysDocument =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + otherKey + "\"/></NFe></nfeProc>";

// A portal's sign-in page, which XML tools make: a declaration and a comment before its doctype.
const std::string signInPage = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- portal --><!doctype html><p>Entrar";

// A run of the key against host, connected, trusting the test CA, with short connection bounds.
retrieval::RunOutcome runAgainst(const std::string& host, const std::string& folder) {
    // The settings live in this function, which is enough because the run is over when it returns.
    retrieval::RetrievalSettings settings;
    settings.serverHost = host;
    settings.caBundle = localhostIdentity().caFile;
    // The first value is the 2 seconds that the time-out rows expect to read in the cause. The
    // last is the limit of 1,048,576 bytes that BodyTooLarge goes beyond.
    settings.download = {2, 60, 1024 * 1024};
    settings.query = {2, 60, 64 * 1024};
    // Says yes whatever the machine's state, so that the run goes on to the fault under test.
    settings.connected = [] { return true; };
    return retrieval::runWithoutWindows({"1", key, folder}, settings);
}

// Parameterised by the rows below. Its run only passes on to runAgainst, which the proxy tests use
// as well.
class CauseTest : public testing::TestWithParam<CauseCase> {
protected:
    retrieval::RunOutcome run(const std::string& host, const std::string& folder) { return runAgainst(host, folder); }
};

// Every cause seen, so that no two rows read alike.
std::map<std::string, std::string>& causesSeen() {
    // Lives for the whole process, so rows can be compared although each has its own fixture
    // object. When a filter selects some rows, just those are compared with one another.
    static std::map<std::string, std::string> seen;
    return seen;
}

// Sets up the fault, makes one run and checks the outcome in three ways: its class against
// classOfRow, its text against the row, and its text against those of the rows before it.
TEST_P(CauseTest, NamesTheLayerAndItsReason) {
    const CauseCase& row = GetParam();
    // Holds the row's servers until the test ends. A shared_ptr to void still destroys the object
    // as its real type, so servers of different kinds fit in one list.
    std::vector<std::shared_ptr<void>> alive;
    TempDir folder;
    const std::string host = row.fault(alive);
    // This row's fault is in the destination and not in the server, so it is made here: a folder
    // below the temporary one that was not created. The name is compared as a std::string because
    // two char pointers would compare addresses.
    const std::string destination = row.name == std::string("FolderMissing") ? folder.folderText() + "none/"
                                                                              : folder.folderText();
    const retrieval::RunOutcome outcome = run(host, destination);
    // Stops here if the document was saved after all, since the rest reads the cause of a failure.
    ASSERT_NE(outcome.kind, retrieval::RunOutcome::Kind::saved);
    EXPECT_FALSE(outcome.message.empty());
    // Compares the words and not the enum values, so that a failure can be read. A row without an
    // entry in classOfRow makes at() throw, so a new row needs one there too.
    EXPECT_EQ(retrieval::causeWord(outcome.causeClass), retrieval::causeWord(classOfRow.at(row.name)))
        << outcome.detail;
    // The whole text, for rows in which nothing depends on the machine or the run.
    if (!row.cause.empty()) {
        EXPECT_EQ(outcome.detail, replaced(row.cause, host));
    }
    // Used where the text goes on with something that varies, such as a port or the system's own
    // wording.
    if (!row.startsWith.empty()) {
        EXPECT_TRUE(outcome.detail.starts_with(replaced(row.startsWith, host))) << outcome.detail;
    }
    if (!row.contains.empty()) {
        EXPECT_NE(outcome.detail.find(row.contains), std::string::npos) << outcome.detail;
    }
    // The certificate follows the reason's closing bracket, so finding the bracket together with
    // it also proves their order.
    if (!row.certificate.empty()) {
        EXPECT_NE(outcome.detail.find("); certificado: " + row.certificate), std::string::npos) << outcome.detail;
        // Its dates as a person checks them, and the names it was issued for.
        EXPECT_TRUE(std::regex_search(outcome.detail, std::regex("válido de 20[0-9-]{8} [0-9:]{8} UTC a 20[0-9-]{8} "
                                                                 "[0-9:]{8} UTC, para ")))
            << outcome.detail;
    }
    // Told apart from every other row: the same text with another port is still the same cause.
    std::string portless = outcome.detail;
    // Replaces the run's address with the marker, so that a different port cannot make two equal
    // causes look different.
    for (size_t at; (at = portless.find(host)) != std::string::npos;)
        portless.replace(at, host.size(), "{host}");
    // emplace keeps the entry that is there already, so before names the earlier row with the same
    // text, and the failure tells which two rows collide.
    const auto [before, added] = causesSeen().emplace(portless, row.name);
    EXPECT_TRUE(added) << row.name << " reads as " << before->second << ": " << portless;
}

// What failed and what the query then said: the query is the same 500 wherever the download's own failure is
// the point.
const std::string query500 = "; consulta: HTTP/1.1 500 Status: \"\" (0 bytes)";



// Unless a row gives a query of its own, the query answers 500 and its part of the text is
// query500. The order of the strings is that of CauseCase: a single one after the fault is the
// whole cause, while an empty one moves the check to the beginning and the parts.
INSTANTIATE_TEST_SUITE_P(
    Faults, CauseTest,
    testing::Values(
        CauseCase{"DownloadNotFound",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // The class here is the query's, as a 404 on the
                                                         // first download is a normal step of the road. The
                                                         // 403 below is not, so there the download decides.
                                                         return Reply::http(404, "<html>not yet</html>");
                                                     })); },
                  "download: HTTP/1.1 404 Status" + query500},
        CauseCase{"DownloadForbidden",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         return Reply::http(403, "");
                                                     })); },
                  "download: HTTP/1.1 403 Status" + query500},
        CauseCase{"DownloadServerError",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         return Reply::http(500, "");
                                                     })); },
                  "download: HTTP/1.1 500 Status" + query500},
        CauseCase{"DownloadAskedToComeBackLater",
                  [](auto& alive) {
                      // The wait that the server asks for is repeated in the cause.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(429, "", "Retry-After: 120\r\n"); }));
                  },
                  "download: HTTP/1.1 429 Status, Retry-After: 120" + query500},
        CauseCase{"BodyAnHtmlPage",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // The 30 bytes are the length of this body: two
                                                         // opening tags of 6, the word of 4 and two closing
                                                         // tags of 7.
                                                         return Reply::http(200, "<html><body>Erro</body></html>");
                                                     })); },
                  "download: o corpo (30 bytes) não é um documento XML: uma página HTML" + query500},
        CauseCase{"BodyASignInPageAfterADeclarationAndAComment",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // The declaration and comment come first, so a check
                                                         // for HTML at the very first characters would miss
                                                         // this page. Its size is taken from the string, so
                                                         // the page can be changed without touching the text.
                                                         return Reply::http(200, signInPage);
                                                     })); },
                  "download: o corpo (" + std::to_string(signInPage.size()) +
                      " bytes) não é um documento XML: uma página HTML" + query500},
        CauseCase{"BodyNotWellFormed",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // The body has 27 bytes: 9, the line break, 7 and
                                                         // 10. The wrong closing tag is on the second line,
                                                         // where column 6, counted from 1, is the b in </b>.
                                                         return Reply::http(200, "<nfeProc>\n<a></b></nfeProc>");
                                                     })); },
                  "download: o corpo (27 bytes) não é um documento XML: XML mal formado na linha 2, coluna 6: "
                  "mismatched tag" +
                      query500},
        CauseCase{"BodyTooLarge",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // Here 2 << 20 is 2,097,152 spaces, and with the two
                                                         // tags 2,097,159 bytes, about twice the limit. The
                                                         // expected text stops at the opening bracket, so
                                                         // what follows it is left unchecked.
                                                         return Reply::http(200, "<a>" + std::string(2 << 20, ' ') + "</a>");
                                                     })); },
                  "", "download: corpo grande demais (", query500},
        CauseCase{"ConnectionRefused", [](auto&) { return "localhost:" + std::to_string(closedPort()); }, "",
                  "download: conexão falhou: Connection refused (", "; consulta: conexão falhou: Connection refused ("},
        CauseCase{"ConnectionTimedOut", [](auto& alive) { return startedServer<SilentListener>(alive); }, "",
                  "download: tempo esgotado esperando o TLS (2 s) em 127.0.0.1:",
                  "; consulta: tempo esgotado esperando o TLS (2 s) em 127.0.0.1:"},
        CauseCase{"IssuerNotTrusted",
                  [](auto& alive) {
                      // Static, so the CA outlives the call. Its name reads the same as the
                      // trusted CA's in the expected text, so the issuer's name alone must not be
                      // enough for trust.
                      static TestPki stranger;
                      return tlsServer(alive, stranger.issue({"localhost"}), answering([] { return Reply::http(200, ""); }));
                  },
                  "", "download: TLS: certificado do servidor recusado em 127.0.0.1:", "unable to get local issuer",
                  "/CN=localhost, emitido por /CN=baixar-xml test CA, válido de "},
        CauseCase{"CertificateExpired",
                  [](auto& alive) {
                      // The first value of the options marks the certificate as expired. The rest
                      // of it is in order, with the trusted CA and the right name, so the date is
                      // the one thing to refuse.
                      return tlsServer(alive, localhostIdentity().pki.issue({"localhost"}, {"127.0.0.1"}, {true, "", ""}),
                                       answering([] { return Reply::http(200, ""); }));
                  },
                  "", "download: TLS: certificado do servidor recusado em 127.0.0.1:", "certificate has expired",
                  "/CN=localhost, emitido por /CN=baixar-xml test CA, válido de "},
        CauseCase{"CertificateNotYetValid",
                  [](auto& alive) {
                      IssueOptions tomorrow;
                      // Starts in the future. The CA and the name are good, so this differs from
                      // the expired row only in the side on which the dates miss.
                      tomorrow.notYetValid = true;
                      return tlsServer(alive, localhostIdentity().pki.issue({"localhost"}, {"127.0.0.1"}, tomorrow),
                                       answering([] { return Reply::http(200, ""); }));
                  },
                  "", "download: TLS: certificado do servidor recusado em 127.0.0.1:", "certificate is not yet valid",
                  "/CN=localhost, emitido por /CN=baixar-xml test CA, válido de "},
        CauseCase{"CertificateNeverValid",
                  [](auto& alive) {
                      IssueOptions never;
                      // With both set, the certificate starts in the future and ends in the past.
                      // Named by one date alone it would look like a wrong clock or an old
                      // certificate, so the cause must state that the end lies before the start.
                      never.expired = never.notYetValid = true;
                      return tlsServer(alive, localhostIdentity().pki.issue({"localhost"}, {"127.0.0.1"}, never),
                                       answering([] { return Reply::http(200, ""); }));
                  },
                  "", "download: TLS: o certificado do servidor termina antes de começar (válido de ",
                  "): emitido com datas erradas em 127.0.0.1:",
                  "/CN=localhost, emitido por /CN=baixar-xml test CA, válido de "},
        CauseCase{"CertificateEndedBeforeItBegan",
                  [](auto& alive) {
                      IssueOptions inverted;
                      // OpenSSL reports this one as expired, and that text is expected inside the
                      // cause. The class must still be certificadoMalEmitido, so the program has
                      // to compare the two dates itself.
                      inverted.endedBeforeItBegan = true;
                      return tlsServer(alive, localhostIdentity().pki.issue({"localhost"}, {"127.0.0.1"}, inverted),
                                       answering([] { return Reply::http(200, ""); }));
                  },
                  "", "download: TLS: o certificado do servidor termina antes de começar (válido de ",
                  "certificate has expired", "/CN=localhost, emitido por /CN=baixar-xml test CA, válido de "},
        CauseCase{"CertificateForAnotherName",
                  [](auto& alive) {
                      // From the trusted CA and in date, but the run asks for localhost. The cause
                      // must contain the name asked for as well as the one the certificate has.
                      return tlsServer(alive, localhostIdentity().pki.issue({"outro.example"}),
                                       answering([] { return Reply::http(200, ""); }));
                  },
                  "", "download: TLS: certificado do servidor recusado em 127.0.0.1:", "'localhost'",
                  "/CN=outro.example, emitido por /CN=baixar-xml test CA, válido de "},
        CauseCase{"SelfSigned",
                  [](auto& alive) {
                      // The subject and the issuer read the same in the expected text. It shares
                      // its class with IssuerNotTrusted, and the wording is what tells them apart.
                      return tlsServer(alive, TestPki::selfSigned({"localhost"}),
                                       answering([] { return Reply::http(200, ""); }));
                  },
                  "", "download: TLS: certificado do servidor recusado em 127.0.0.1:", "self-signed certificate",
                  "/CN=localhost, emitido por /CN=localhost, válido de "},
        CauseCase{"ProtocolVersionRefused",
                  [](auto& alive) {
                      // Built by hand because tlsServer returns only the address, while the
                      // version has to be limited on the server itself before the run starts.
                      auto server = std::make_shared<TlsServer>(localhostCertificate(), answering([] {
                          return Reply::http(200, "");
                      }));
                      server->limitVersion(TLS1_VERSION);
                      // Without this the server would be gone when the lambda returns, and the row
                      // would test a refused connection.
                      alive.push_back(server);
                      return server->host();
                  },
                  "", "download: TLS: handshake recusado pelo servidor (alerta \"", "SSL routines"},
        // Something on the port that speaks HTTP, not TLS: what it sent is told.
        CauseCase{"NotTls", [](auto& alive) { return startedServer<SpeaksNoTls>(alive); },
                  "", "download: TLS: o servidor não fala TLS (respondeu \"HTTP/\") em 127.0.0.1:"},
        CauseCase{"QueryRefusedTheDocument",
                  [](auto& alive) {
                      // The query's 404 is a real answer about the document, so the class becomes
                      // naoLocalizado; in DownloadNotFound the query's 500 made it a server error.
                      // The answer's body is quoted with its length, 16 bytes here.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply::http(404, "{\"erro\":\"chave\"}"); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 404 Status: \"{\"erro\":\"chave\"}\" (16 bytes)"},
        CauseCase{"QueryLimit",
                  [](auto& alive) {
                      // The query's 429 decides the class. Its waiting time is not in the expected
                      // text, unlike the download's in DownloadAskedToComeBackLater.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply::http(429, "{}", "Retry-After: 3600\r\n"); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 429 Status: \"{}\" (2 bytes)"},
        CauseCase{"QueryPending",
                  [](auto& alive) {
                      // A 200 does not suffice: while the status is pending there is no second
                      // download, which is why the text ends after the query.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply::http(200, "{\"status\":\"pending\"}"); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 200 Status: \"{\"status\":\"pending\"}\" (20 bytes)"},
        CauseCase{"StillNotThereAfterTheQuery",
                  [](auto& alive) {
                      // The query succeeds, so the road tries the download again and gets the same
                      // 404 from the same handler. This is the shortest way to a text with all
                      // three steps.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply::http(200, "{\"status\":\"success\"}"); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 200 Status: \"{\"status\":\"success\"}\" (20 bytes); "
                  "segundo download: HTTP/1.1 404 Status"},
        CauseCase{"QueryNotHttp",
                  [](auto& alive) {
                      // A Reply made from a bare string goes out as it stands, without a status
                      // line or headers. The 17 bytes are 15 characters, a carriage return and a
                      // line feed, and those last two are shown as spaces.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply{"SSH-2.0-OpenSSH\r\n"}; }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: resposta que não é HTTP: \"SSH-2.0-OpenSSH  \" (17 bytes)"},
        CauseCase{"DownloadRedirectWithoutLocation",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // There is no address to follow, so the redirect
                                                         // ends as a plain status and is told as one.
                                                         return Reply::http(301, "");
                                                     })); },
                  "download: HTTP/1.1 301 Status" + query500},
        CauseCase{"DownloadNotModified",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         return Reply::http(304, "");
                                                     })); },
                  "download: HTTP/1.1 304 Status" + query500},
        CauseCase{"DownloadRedirectLoop",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // The target is not the query's path, so the handler
                                                         // answers it with the same redirect again. The loop
                                                         // ends at the limit of 5, which the cause names in
                                                         // libcurl's words.
                                                         return Reply::http(302, "", "Location: /de-novo.xml\r\n");
                                                     })); },
                  "", "download: redirecionamento que não pode ser seguido (Maximum (5) redirects followed)", query500},
        CauseCase{"DownloadRedirectToHttp",
                  [](auto& alive) {
                      return tlsServer(alive, localhostCertificate(), answering([] {
                                           // Nothing listens at the target, yet the cause is about
                                           // the http page and not about a refused connection: the
                                           // step down from https is itself what is reported.
                                           return Reply::http(302, "", "Location: http://localhost:" +
                                                                           std::to_string(closedPort()) + "/a.xml\r\n");
                                       }));
                  },
                  "", "download: redirecionado para uma página http em localhost:", query500},
        CauseCase{"QueryRedirectedToAPortal",
                  [](auto& alive) {
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] {
                                                     // The whole cause is compared, so this also checks
                                                     // that just the host of the target is shown, and
                                                     // neither its path nor its query string.
                                                     return Reply::http(
                                                         302, "", "Location: http://portal.example/entrar?token=7f3a\r\n");
                                                 }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 302 Status, para uma página http em portal.example "
                  "(um portal de acesso ou um proxy): \"\" (0 bytes)"},
        CauseCase{"DownloadCutInHeaders",
                  [](auto& alive) {
                      // The connection ends in the middle of a header's name. The status line had
                      // arrived whole and is quoted, but its 200 must not count as an answer.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply{"HTTP/1.1 200 OK\r\nContent-Le"}; }));
                  },
                  "",
                  "download: o servidor encerrou a conexão no meio dos cabeçalhos da resposta (\"HTTP/1.1 200 OK\") em "
                  "127.0.0.1:",
                  query500},
        CauseCase{"QueryCutInHeaders",
                  [](auto& alive) {
                      // The same cut on the query's side. It must not be read as a 200 with an
                      // empty body, which would look like an answer from the service.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply{"HTTP/1.1 200 OK\r\nContent-Type: appl"}; }));
                  },
                  "", "download: HTTP/1.1 404 Status; consulta: o servidor encerrou a conexão no meio dos cabeçalhos da "
                      "resposta (\"HTTP/1.1 200 OK\") em 127.0.0.1:"},
        CauseCase{"QueryStatusLineAlone",
                  [](auto& alive) {
                      // Here the cut falls between the status line and the first header. A status
                      // other than 200 shows that the line quoted is the one received.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply{"HTTP/1.1 201 Created\r\n"}; }));
                  },
                  "", "download: HTTP/1.1 404 Status; consulta: o servidor encerrou a conexão no meio dos cabeçalhos da "
                      "resposta (\"HTTP/1.1 201 Created\") em 127.0.0.1:"},
        CauseCase{"DownloadHeaderFoldedOntoTheStatusLine",
                  [](auto& alive) {
                      return tlsServer(alive, localhostCertificate(), answering([] {
                                           // The second line starts with a space and so continues
                                           // the line before it, but that is the status line and
                                           // not a header. What follows is well formed, so this is
                                           // the single fault.
                                           return Reply{"HTTP/1.1 200 OK\r\n Dobrado: sim\r\nContent-Length: 0\r\n\r\n"};
                                       }));
                  },
                  "", "download: cabeçalhos da resposta mal formados (\"HTTP/1.1 200 OK\") em 127.0.0.1:", query500},
        CauseCase{"OnlyAnOldTlsOffered",
                  [](auto& alive) {
                      // Differs from ProtocolVersionRefused in the legacy algorithms: with them
                      // the server can go through with the old version, and the cause can name it.
                      auto server = std::make_shared<TlsServer>(localhostCertificate(), answering([] {
                          // Sends the right document, so a run that accepted the old version would
                          // save it, and the test would fail at its first check.
                          return Reply::http(200, document);
                      }));
                      server->limitVersion(TLS1_VERSION);
                      server->offerLegacyAlgorithms();
                      alive.push_back(server);
                      return server->host();
                  },
                  "", "download: TLS: o servidor só ofereceu TLSv1.0, versão antiga que este programa recusa (alerta \""},
        CauseCase{"DownloadRedirectUnparsable",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // The bracket of the IPv6 address is not closed, so
                                                         // there is no host to go to. The expected text has
                                                         // only the step's name before the query's part; the
                                                         // class in classOfRow is the firmer check here.
                                                         return Reply::http(302, "", "Location: https://[::1\r\n");
                                                     })); },
                  "", "download: ", query500},
        CauseCase{"QueryRedirected",
                  [](auto& alive) {
                      // The target is on the same server, so there is no word of a portal as there
                      // is in QueryRedirectedToAPortal. The redirect is not followed: its status
                      // is the query's result.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply::http(302, "", "Location: /outra\r\n"); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 302 Status: \"\" (0 bytes)"},
        CauseCase{"QueryNotModified",
                  [](auto& alive) {
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply::http(304, ""); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 304 Status: \"\" (0 bytes)"},
        CauseCase{"QueryAnHtmlPage",
                  [](auto& alive) {
                      // The status is 200, but the class must be paginaHtml: the body decides, and
                      // not the status. The 24 bytes are 15 for the doctype, 3 for the tag and 6
                      // for the word.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply::http(200, "<!doctype html><p>Entrar"); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 200 Status: \"<!doctype html><p>Entrar\" (24 bytes)"},
        CauseCase{"QueryASignInPageAfterADeclarationAndAComment",
                  [](auto& alive) {
                      // The same page as in the download's row, so that both steps are shown to
                      // look past a declaration and a comment.
                      return tlsServer(alive, localhostCertificate(),
                                       answering([] { return Reply::http(404, ""); },
                                                 [] { return Reply::http(200, signInPage); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 200 Status: \"" + signInPage + "\" (" +
                      std::to_string(signInPage.size()) + " bytes)"},
        CauseCase{"DownloadAnotherKeysDocument",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // The cause must give both facts: that the document
                                                         // is not this key's, and whose it is.
                                                         return Reply::http(200, otherKeysDocument);
                                                     })); },
                  "download: o corpo (" + std::to_string(otherKeysDocument.size()) +
                      " bytes) não é o documento desta chave: o documento é da chave " + otherKey + query500},
        CauseCase{"DownloadAnErrorDocument",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // Well-formed XML that names no key. The cause then
                                                         // tells the root element and the error text, which
                                                         // is all there is to say what the 53 bytes were.
                                                         return Reply::http(200, "<retorno><erro>Documento inexistente</erro></retorno>");
                                                     })); },
                  "download: o corpo (53 bytes) não é o documento desta chave: um XML que não é o documento de chave alguma "
                  "(elemento raiz retorno; erro \"Documento inexistente\")" + query500},
        CauseCase{"AnotherKeysDocumentAfterTheQuery",
                  [](auto& alive) {
                      // The count is shared because the handler is a std::function and may be
                      // copied; a plain captured number would be counted separately in each copy.
                      auto downloads = std::make_shared<int>(0);
                      return tlsServer(alive, localhostCertificate(),
                                       answering([downloads] {
                                           // The first download gets 404, which leads on to the
                                           // query, and the second gets the other key's document.
                                           // Queries do not raise the count, as answering sends
                                           // them elsewhere.
                                           return ++*downloads == 1 ? Reply::http(404, "")
                                                                    : Reply::http(200, otherKeysDocument);
                                       },
                                                 [] { return Reply::http(200, "{\"status\":\"success\"}"); }));
                  },
                  "download: HTTP/1.1 404 Status; consulta: HTTP/1.1 200 Status: \"{\"status\":\"success\"}\" (20 bytes); "
                  "segundo download: o corpo (" + std::to_string(otherKeysDocument.size()) +
                      " bytes) não é o documento desta chave: o documento é da chave " + otherKey},
        CauseCase{"FolderMissing",
                  [](auto& alive) { return tlsServer(alive, localhostCertificate(), answering([] {
                                                         // Network and document are both good, so the missing
                                                         // folder is the sole fault. What follows "open: "
                                                         // comes from the system and is not fixed.
                                                         return Reply::http(200, document);
                                                     })); },
                  "", "disco: open: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection closed or reset before any answer is one class, whichever step of the handshake the cut fell in and
// whichever step libcurl was at when it noticed: each moment is made to happen, on the download and the query
// alike, traced or not. The words say how far it got.
struct CutCase {
    // The point in the connection at which the server cuts it.
    CutMoment moment;
    // Whether the cut is a reset or a close. Both must read the same, though the client's system
    // reports them differently.
    CutHow how;
    const char* words; // how each step's cause begins
};

class HandshakeCut : public testing::TestWithParam<CutCase> {};

// Cuts the connection at one moment, once without and once with a trace, and expects the same
// class and words from both steps of the road. The trace must only watch, so it must not change
// the result.
TEST_P(HandshakeCut, IsOneClassAtEveryStep) {
    const CutCase& row = GetParam();
    HandshakeCutter server(localhostCertificate(), row.moment, row.how);
    for (const bool traced : {false, true}) {
        // The trace is written to a folder of its own, or the check below that nothing was saved
        // would find it.
        TempDir folder, work;
        retrieval::RetrievalSettings settings;
        settings.serverHost = server.host();
        settings.caBundle = localhostIdentity().caFile;
        settings.download = {2, 5, 1024 * 1024};
        settings.query = {2, 5, 64 * 1024};
        settings.connected = [] { return true; };
        const std::string traceFile = (work.path() / "trace.log").string();
        // Owns the trace for this pass, while settings gets a bare pointer that stays null in the
        // untraced pass. It is declared in the loop's body so that it outlives the run.
        std::unique_ptr<retrieval::Trace> trace;
        if (traced) trace = std::make_unique<retrieval::Trace>(traceFile, [](const std::string&) {});
        settings.trace = trace.get();
        const retrieval::RunOutcome outcome = retrieval::runWithoutWindows({"1", key, folder.folderText()}, settings);
        // Labels the checks that follow, so a failure tells which of the two passes it came from.
        SCOPED_TRACE(traced ? "com trace" : "sem trace");
        EXPECT_EQ(retrieval::causeWord(outcome.causeClass), "conexao_encerrada") << outcome.detail;
        EXPECT_TRUE(outcome.detail.starts_with(std::string("download: ") + row.words)) << outcome.detail;
        // The query makes a connection of its own and is cut in the same way, so its part must
        // begin with the same words.
        EXPECT_NE(outcome.detail.find(std::string("; consulta: ") + row.words), std::string::npos) << outcome.detail;
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
}

// Covers three moments: at accept, with the hello arrived, and with the hello read. The server's
// progress differs, but the client has received nothing in these cases and cannot tell them apart.
constexpr const char* beforeAnyByte = "o servidor encerrou a conexão antes de enviar um byte";
// For a cut inside the server's hello: bytes have arrived, so the server did begin to speak TLS,
// but the handshake is not complete.
constexpr const char* inTheHandshake = "TLS: o servidor encerrou a conexão no meio do handshake";
// For a cut after the handshake: TLS itself worked and what is missing is the answer to the
// request.
constexpr const char* afterTheHandshake = "o servidor encerrou a conexão sem responder";

INSTANTIATE_TEST_SUITE_P(
    Moments, HandshakeCut,
    testing::Values(CutCase{CutMoment::atAccept, CutHow::reset, beforeAnyByte},
                    CutCase{CutMoment::atAccept, CutHow::close, beforeAnyByte},
                    CutCase{CutMoment::helloArrived, CutHow::reset, beforeAnyByte},
                    CutCase{CutMoment::helloArrived, CutHow::close, beforeAnyByte},
                    CutCase{CutMoment::helloRead, CutHow::reset, beforeAnyByte},
                    CutCase{CutMoment::helloRead, CutHow::close, beforeAnyByte},
                    CutCase{CutMoment::inServerHello, CutHow::reset, inTheHandshake},
                    CutCase{CutMoment::inServerHello, CutHow::close, inTheHandshake},
                    CutCase{CutMoment::afterFinished, CutHow::reset, afterTheHandshake},
                    CutCase{CutMoment::afterFinished, CutHow::close, afterTheHandshake}),
    [](const auto& info) { return std::string(nameOf(info.param.how)) + nameOf(info.param.moment); });

// Through a proxy that refuses the tunnel: the proxy is named, with its status; the query goes straight, as ever.
TEST(ProxyCause, AProxyThatAsksForSignInIsNamed) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the user's Internet settings' (the system proxy tests')";
#endif
    // Asks for Basic sign-in while the address below carries no credentials, so the 407 stands for
    // a sign-in that was asked for and not given.
    ConnectProxy proxy({"Basic realm=\"corp\""});
    TlsServer server(localhostIdentity().certificate, answering([] { return Reply::http(200, document); }));
    // Both spellings are set, since programs differ in which one they read. The exceptions are
    // overridden too: one from the machine's environment could exempt localhost, and the proxy
    // would not be used.
    ScopedEnvironment environment({{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}, {"no_proxy", ""},
                                   {"NO_PROXY", ""}});
    TempDir folder;
    retrieval::RetrievalSettings settings = settingsFor(server);
    const retrieval::RunOutcome outcome = retrieval::runWithoutWindows({"1", key, folder.folderText()}, settings);
    // The text names the proxy and the variable its address came from, which is where a person
    // would go to correct it.
    EXPECT_TRUE(outcome.detail.starts_with("download: proxy: o túnel foi recusado com HTTP 407 (" + proxy.url() +
                                           ", de https_proxy)"))
        << outcome.detail;
    EXPECT_EQ(outcome.causeClass, Cause::proxyAutenticacao);
}

// A proxy that cannot reach the server answers the tunnel with 502: the proxy is named, with its status.
TEST(ProxyCause, AProxyThatCannotReachTheServer) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the user's Internet settings' (the system proxy tests')";
#endif
    // Made without a sign-in scheme, so the refusal comes from the failed connection behind the
    // proxy.
    ConnectProxy proxy;
    ScopedEnvironment environment({{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}, {"no_proxy", ""},
                                   {"NO_PROXY", ""}});
    TempDir folder;
    retrieval::RetrievalSettings settings;
    // The closed port is for the proxy to find, as the client asks it for the tunnel. The cause
    // has to name the proxy and must not read as a connection refused to the client.
    settings.serverHost = "localhost:" + std::to_string(closedPort());
    settings.caBundle = localhostIdentity().caFile;
    settings.connected = [] { return true; };
    const retrieval::RunOutcome outcome = retrieval::runWithoutWindows({"1", key, folder.folderText()}, settings);
    EXPECT_TRUE(outcome.detail.starts_with("download: proxy: o túnel foi recusado com HTTP 502")) << outcome.detail;
    EXPECT_EQ(outcome.causeClass, Cause::proxyRecusou);
}

// The environment's proxy, as the download takes it (the query goes straight, as ever), for one test.
ScopedEnvironment environmentProxy(const std::string& address) {
    // The variables go back when the returned object is destroyed, so a caller has to keep it in a
    // named variable for as long as the run lasts.
    return ScopedEnvironment({{"https_proxy", address}, {"HTTPS_PROXY", address}, {"no_proxy", ""}, {"NO_PROXY", ""}});
}

// The proxy is not passed in: it is taken from the environment, so environmentProxy must have been
// called and its result still be held.
retrieval::RunOutcome throughAProxy(const std::string& host, const TempDir& folder) {
    return runAgainst(host, folder.folderText());
}

// Credentials given, and refused: the class says so, apart from a sign-in asked and none given.
TEST(ProxyCause, CredentialsTheProxyRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the user's Internet settings' (the system proxy tests')";
#endif
    ConnectProxy proxy({"Basic realm=\"corp\""}); // refuses every answer
    TlsServer server(localhostIdentity().certificate, answering([] { return Reply::http(200, document); }));
    // The credentials are part of the proxy's address, which is how they reach the download.
    const ScopedEnvironment environment = environmentProxy("http://joao:senha@" + proxy.hostPort());
    TempDir folder;
    const retrieval::RunOutcome outcome = throughAProxy(server.host(), folder);
    // The same 407 would come if none had been sent. This shows that they were, which is what the
    // different class rests on.
    EXPECT_FALSE(proxy.authorizations().empty()) << "no credentials were sent";
    EXPECT_TRUE(outcome.detail.starts_with("download: proxy: o túnel foi recusado com HTTP 407")) << outcome.detail;
    EXPECT_EQ(outcome.causeClass, Cause::proxyCredenciaisRecusadas);
}

// The configured proxy is not there: its name does not resolve, or nothing listens at its port.
// An https: proxy that takes the connection and never ends its own handshake: the proxy's silence, for the network's
// IT, not the server's.
TEST(ProxyCause, AnHttpsProxyThatNeverEndsItsHandshake) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the user's Internet settings' (the system proxy tests')";
#endif
    // A working server that would deliver the document, so the failure can only come from the
    // proxy before it.
    TlsServer server(localhostIdentity().certificate, answering([] { return Reply::http(200, document); }));
    SilentListener proxy;
    // With an https address the client first makes a handshake with the proxy itself, and that is
    // the one left hanging.
    const ScopedEnvironment environment = environmentProxy("https://" + proxy.host());
    TempDir folder;
    const retrieval::RunOutcome outcome = throughAProxy(server.host(), folder);
    // The 2 seconds are the connection bound from runAgainst. The address is the proxy's, and the
    // words say that it was the proxy that did not answer.
    EXPECT_TRUE(outcome.detail.starts_with("download: tempo esgotado esperando o proxy responder (2 s) em 127.0.0.1:"))
        << outcome.detail;
    // Not the servidorSemResposta of the ConnectionTimedOut row: the same silence gets another
    // class when it is the proxy's.
    EXPECT_EQ(outcome.causeClass, Cause::conexaoSemResposta) << outcome.detail;
}

TEST(ProxyCause, AProxyThatIsNotThere) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the user's Internet settings' (the system proxy tests')";
#endif
    TlsServer server(localhostIdentity().certificate, answering([] { return Reply::http(200, document); }));
    std::vector<std::string> proxies = {"http://127.0.0.1:" + std::to_string(closedPort())};
    // Names under .invalid are reserved and do not resolve. The row is tried only in an isolated
    // network, since elsewhere a resolver might take long or answer with an address of its own.
    if (networkIsIsolated()) proxies.push_back("http://proxy.invalid:3128");
    for (const std::string& address : proxies) {
        SCOPED_TRACE(address);
        // Made anew in each pass and undone at its end, so the addresses do not mix.
        const ScopedEnvironment environment = environmentProxy(address);
        TempDir folder;
        const retrieval::RunOutcome outcome = throughAProxy(server.host(), folder);
        EXPECT_TRUE(outcome.detail.starts_with("download: proxy: ")) << outcome.detail;
        // A closed port and an unknown name fail at different steps, but to the user both mean
        // that the proxy cannot be reached, hence one class.
        EXPECT_EQ(outcome.causeClass, Cause::proxyInacessivel) << outcome.detail;
    }
}

// With credentials, whatever sign-in the proxy offers, the safest: NTLM or Digest here, and never Basic beside another.
TEST(ProxyCause, TheSafestSignInTheProxyOffers) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the user's Internet settings' (the system proxy tests')";
#endif
    // What the proxy offers, and the scheme with which the client's answer must begin.
    struct Offer {
        std::vector<std::string> schemes;
        std::string taken;
    };
    // Where two schemes are offered, Basic comes first, so a client that took the first one
    // offered would fail the test.
    const Offer offers[] = {
        {{"NTLM"}, "NTLM "},
        {{"Basic realm=\"corp\"", "NTLM"}, "NTLM "},
        // Digest beside Basic: the password never goes in the clear where it need not.
        {{"Basic realm=\"corp\"", "Digest realm=\"corp\", nonce=\"6a1f0c\", qop=\"auth\""}, "Digest "},
    };
    for (const Offer& offer : offers) {
        // The last scheme is the one expected to be taken, so it serves as the row's label.
        SCOPED_TRACE(offer.schemes.back());
        // This proxy is given the name and password that the address below carries, so a correct
        // sign-in opens the tunnel; the proxy of the refused credentials had none to accept.
        ConnectProxy proxy(offer.schemes, "joao", "senha");
        TlsServer server(localhostIdentity().certificate, answering([] { return Reply::http(200, document); }));
        const ScopedEnvironment environment = environmentProxy("http://joao:senha@" + proxy.hostPort());
        TempDir folder;
        const retrieval::RunOutcome outcome = throughAProxy(server.host(), folder);
        // The document was saved, so the sign-in was not just chosen but completed, and the tunnel
        // was used.
        EXPECT_EQ(outcome.kind, retrieval::RunOutcome::Kind::saved) << outcome.detail;
        // The loop below would pass with no headers at all, so there must be at least one.
        ASSERT_FALSE(proxy.authorizations().empty());
        // Looks at each attempt and not just at the last: NTLM takes more than one message, and a
        // Basic answer sent before the right one would already have shown the password.
        for (const std::string& authorization : proxy.authorizations())
            EXPECT_TRUE(authorization.starts_with(offer.taken)) << authorization;
    }
}

TEST(ResolverCause, ANameThatDoesNotResolve) {
    // Elsewhere the answer depends on the machine's resolver, and some answer unknown names with
    // an address, which would turn this into another fault.
    if (!networkIsIsolated()) GTEST_SKIP() << "needs a network namespace of its own, where no resolver is reachable";
    TempDir folder;
    retrieval::RetrievalSettings settings;
    // The .invalid ending is reserved, so the name cannot come to exist.
    settings.serverHost = "nao-existe.invalid";
    settings.caBundle = localhostIdentity().caFile;
    settings.connected = [] { return true; };
    const retrieval::RunOutcome outcome = retrieval::runWithoutWindows({"1", key, folder.folderText()}, settings);
    EXPECT_TRUE(outcome.detail.starts_with("download: resolução de nome falhou (")) << outcome.detail;
    // The name must be in the cause, as a mistyped host is seen only by reading it. The resolver's
    // own words in the bracket vary and are not compared.
    EXPECT_NE(outcome.detail.find("nao-existe.invalid"), std::string::npos) << outcome.detail;
    EXPECT_EQ(outcome.causeClass, Cause::dns);
}

} // namespace
