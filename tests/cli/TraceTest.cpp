// The trace a support desk asks for: one line per step of the run, in order, each document's lines naming it,
// appended whole to a file several runs may share, with no credential in it; one that cannot be written changes
// nothing of the run.
#include "Unattended.h"
#include "UnattendedSupport.h"
#include "XmlCheck.h"

#include "ConnectProxy.h"
#include "Environment.h"
#include "HttpServer.h"
#include "LocalhostIdentity.h"
#include "LoopbackAcceptor.h"
#include "Sockets.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// 44 digits, which matters in two places: keyOf keeps the first 42 and
// EachLineOfAListNamesItsDocument cuts 44 characters back out of a request's address. A key of
// another length would need both changed.
const std::string key = "35261211222333000181550010000001241876543211";

// The key stands in the Id of infNFe, which is what makes the body this key's document. A body
// naming another key would be refused and the run would not end as saved.
std::string documentOf(const std::string& key) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";
}

// Replaces the last two digits by 10 + index, so 1, 2 and 3 give endings 11, 12 and 13, and
// keyOf(1) is key itself. An index from 0 to 89 keeps the length at 44. The check digit is not
// worked out again, so 12 and 13 end in a wrong one; such keys are still asked for and saved like
// the others.
std::string keyOf(int index) {
    return key.substr(0, 42) + std::to_string(10 + index);
}

// Each marker found after the one before it, in the trace's order.
void expectInOrder(const std::string& trace, const std::vector<std::string>& markers) {
    // Where the next search starts. It moves past the whole of each marker found, so a marker
    // listed twice needs two occurrences in the trace, and other text may stand between markers.
    size_t at = 0;
    for (const std::string& marker : markers) {
        const size_t found = trace.find(marker, at);
        // A failed ASSERT returns from this helper only, which is why it must return void. The
        // calling test is marked failed but runs on.
        ASSERT_NE(found, std::string::npos) << "no \"" << marker << "\" after offset " << at << " in:\n" << trace;
        at = found + marker.size();
    }
}

// Each test gets its own destination folder, trace folder and output strings. A test starts a
// server with the answers it needs, calls run, then looks in trace() for what was appended.
class TraceTest : public testing::Test {
protected:
    // Clears the captured streams but not the trace file, to which a second run in the same test
    // would append. The server must already be listening, since the settings are made from it.
    int run(const std::vector<std::string>& arguments, const TlsServer& server) {
        out.clear();
        err.clear();
        return cli::runWithOptions(cli::parseOptions(arguments), settingsFor(server), captured(out, err));
    }
    // Reads the file again at each call, so a test that makes several checks keeps one copy.
    std::string trace() const { return readFile(traceFile); }

    // traces is declared before traceFile because members are initialised in that order and the
    // path is built from it. The log has a folder of its own, away from the saved documents.
    TempDir folder, traces;
    std::string traceFile = utf8Of(traces.path() / "baixar-xml.log");
    std::string out, err;
};

TEST_F(TraceTest, ADirectRunStepByStep) {
    TlsServer server(localhostIdentity().certificate,
                     [](const std::string&) { return Reply::keptAlive(200, documentOf(key)); });
    // ASSERT rather than EXPECT: after a failed run the missing trace lines would only repeat the
    // failure, while out and err tell its reason.
    ASSERT_EQ(run({"--unattended", "--trace", traceFile, "1", key, folder.folderText()}, server), 0) << out << err;
    EXPECT_EQ(err, "");
    // The prefix of lines that belong to one document. Lines about the whole run, such as the
    // start, the arguments and the final status, are looked for without it.
    const std::string k = "[" + key + "] ";
    // The markers follow one download from the start of the trace to its end: arguments,
    // connectivity, address, handshake, request, answer, certificate, check, write, result.
    // "TLSv1" is cut short so that it matches whichever TLS 1.x was agreed.
    expectInOrder(trace(), {"+0.", "início do trace: ", "baixar-xml ", ", sem janelas", "argumentos: \"--unattended\"",
                            k + "execução: CNPJ \"1\", chave \"" + key + "\"", k + "conectividade: o sistema informa conexão",
                            k + "download: https://" + server.host() + "/_lib/file/doc/xml/1/" + key + ".xml",
                            k + "* ", "SSL connection using TLSv1", "issuer: ", k + "> GET /_lib/file/doc/xml/1/",
                            k + "< HTTP/1.1 200 ",
                            k + "* certificado [0]: /CN=localhost, emitido por /CN=baixar-xml test CA, válido de ",
                            ", para localhost, 127.0.0.1, SHA-256 ", k + "fim da troca: HTTP 200, ",
                            k + "documento: um documento XML bem formado, ", k + "disco: gravado em ",
                            k + "fim da execução: salvo em ", k + "resultado: salvo (status 0)", "fim: status 0"});
    // Every line whole, stamped.
    const std::string text = trace();
    // Walks the text from newline to newline. A last line without its newline fails the assertion,
    // and an empty line fails the "+" check. The " s " of the time stamp must come before the
    // line's own end, so a stamp on the following line does not count.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(text.compare(start, 1, "+") == 0 && text.find(" s ", start) < end) << text.substr(start, end - start);
        start = end + 1;
    }
}

TEST_F(TraceTest, AFallbackRoadStepByStep) {
    // Turned true by the query and read by later downloads, which gives the sequence 404, query,
    // 200. It is atomic because the handler need not run on the test's thread.
    std::atomic<bool> published{false};
    TlsServer server(localhostIdentity().certificate, [&](const std::string& request) {
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) {
            published = true;
            return Reply::http(200, "{\"status\":\"success\"}");
        }
        // The same address answers differently before and after the query, so a run that skipped
        // the query could not end as saved.
        return published ? Reply::keptAlive(200, documentOf(key)) : Reply::keptAlive(404, "ainda não");
    });
    ASSERT_EQ(run({"--unattended", "--trace", traceFile, "1", key, folder.folderText()}, server), 0) << out << err;
    const std::string k = "[" + key + "] ";
    // The second "< HTTP/1.1 200 " is searched for after "segundo download: ", so the query's own
    // 200 cannot stand in for the document's. The 20 bytes are the length of {"status":"success"}.
    expectInOrder(trace(), {k + "download: ", k + "< HTTP/1.1 404 ", k + "fim da troca: HTTP 404",
                            k + "consulta: https://" + server.host() + "/ConsultaDistDFe.php?cnpj=1&chave=" + key,
                            k + "> GET /ConsultaDistDFe.php", k + "< HTTP/1.1 200 ",
                            k + "consulta: respondeu HTTP/1.1 200 Status: \"{\"status\":\"success\"}\" (20 bytes)",
                            k + "segundo download: ", k + "< HTTP/1.1 200 ", k + "disco: gravado em ",
                            k + "resultado: salvo (status 0)"});
}

TEST_F(TraceTest, EachLineOfAListNamesItsDocument) {
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        const std::string target = requestTarget(request);
        // For /_lib/file/doc/xml/1/KEY.xml, the 44 characters after the last slash are the key.
        // Each request therefore gets the document of the key it asked for; one fixed document
        // would be right for a single line of the list.
        return Reply::keptAlive(200, documentOf(target.substr(target.rfind('/') + 1, 44)));
    });
    writeFile(traces.path() / "notas.txt", keyOf(1) + "\n" + keyOf(2) + "\n" + keyOf(3) + "\n");
    // With --list the keys come from the file, so only the CNPJ and the folder follow it, without
    // a key between them.
    ASSERT_EQ(run({"--unattended", "--trace", traceFile, "--list", utf8Of(traces.path() / "notas.txt"), "1",
                   folder.folderText()},
                  server),
              0)
        << out << err;
    const std::string text = trace();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(keyOf(i));
        std::string k = "[";
        k += keyOf(i) + "] ";
        // Each key's search begins again at the top of the trace. The order is checked within a
        // document and not between documents, whose lines may lie among each other.
        expectInOrder(text, {k + "execução: ", k + "download: ", k + "< HTTP/1.1 200 ", k + "disco: gravado em ",
                             k + "resultado: salvo (status 0)"});
    }
    // The closing line belongs to the run as a whole and carries no key.
    expectInOrder(text, {"fim: status 0"});
}

// A proxy that asks for sign-in gets the credentials the environment's address names; the trace names neither.
TEST_F(TraceTest, NoCredentialInTheTrace) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the user's Internet settings', signed in as the user";
#endif
    ConnectProxy proxy({"Basic realm=\"corp\""});
    TlsServer server(localhostIdentity().certificate,
                     [](const std::string&) { return Reply::keptAlive(200, documentOf(key)); });
    // The credentials are in the user part of the address, so they could leak in two forms: as
    // written here, or encoded in the Proxy-Authorization header. Both are searched for below.
    const std::string withCredentials = "http://usuario:segredo-do-proxy@" + proxy.hostPort();
    // Both spellings are set because either may be the one read. The no_proxy pair is overridden
    // as well, since an exemption inherited from the machine could send the download past the
    // proxy and leave nothing to check.
    ScopedEnvironment environment(
        {{"https_proxy", withCredentials}, {"HTTPS_PROXY", withCredentials}, {"no_proxy", ""}, {"NO_PROXY", ""}});
    // The exit status is left unchecked: this test is about what the trace holds, whatever the
    // download came to.
    run({"--unattended", "--trace", traceFile, "1", key, folder.folderText()}, server);
    // Without a sign-in there would be no credential to leak, and the searches below would pass
    // without proving anything.
    ASSERT_FALSE(proxy.authorizations().empty()) << "the proxy was not signed in to";
    const std::string text = trace();
    EXPECT_EQ(text.find("segredo-do-proxy"), std::string::npos) << text;
    for (const std::string& authorization : proxy.authorizations()) {
        // Drops the scheme and its space, so "Basic abc" gives "abc", the encoded credentials
        // alone. With no space, npos + 1 wraps to 0 and the whole value is searched for.
        const std::string secret = authorization.substr(authorization.find(' ') + 1);
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    }
    // The header is still told, with its value left out. This shows that the sign-in reached the
    // trace and was masked there, rather than the line being absent.
    EXPECT_NE(text.find("Proxy-Authorization: (valor omitido)"), std::string::npos) << text;
}

TEST_F(TraceTest, AnUnwritableTraceChangesNothing) {
    TlsServer server(localhostIdentity().certificate,
                     [](const std::string&) { return Reply::keptAlive(200, documentOf(key)); });
    // The folder "none" is never created, so the log cannot be opened inside it.
    const std::string nowhere = utf8Of(traces.path() / "none" / "baixar-xml.log");
    EXPECT_EQ(run({"--unattended", "--trace", nowhere, "1", key, folder.folderText()}, server), 0);
    // The result line is the same as that of a run without a trace: the failure goes to the error
    // output and leaves both standard output and the status alone.
    EXPECT_EQ(out, key + "\tsalvo\t" + folder.folderText() + key + ".xml\n");
    EXPECT_TRUE(err.starts_with("baixar-xml: o trace não pode ser gravado: " + nowhere + ": ")) << err;
    // The search starts at 1 to step over the message's own prefix at 0. The path in the message
    // holds "baixar-xml.log", which does not match because of the colon in the text searched for.
    EXPECT_EQ(err.find("baixar-xml:", 1), std::string::npos) << "told more than once: " << err;
    EXPECT_EQ(readFile(folder.path() / (key + ".xml")), documentOf(key));
}

TEST_F(TraceTest, TheEnvironmentTurnsItOnWhereTheCommandLineCannot) {
    TlsServer server(localhostIdentity().certificate,
                     [](const std::string&) { return Reply::keptAlive(200, documentOf(key)); });
    // The arguments below have no --trace, so the file can come only from this variable.
    ScopedEnvironment environment({{"BAIXARXML_TRACE", traceFile}});
    ASSERT_EQ(run({"--unattended", "1", key, folder.folderText()}, server), 0);
    expectInOrder(trace(), {"início do trace: ", "[" + key + "] resultado: salvo (status 0)", "fim: status 0"});
}

} // namespace

namespace {

// The trace tells only what happened: each fault, what its lines must say and what they must never say of it.
struct TruthCase {
    // Also the last part of the test's name, so it must be unique among the rows and hold only
    // characters that GoogleTest accepts there.
    const char* name;
    // Makes the fault and returns the host to ask, or an empty string where the fault cannot be
    // made, which skips the row. Servers and environment changes go into alive, because the
    // function returns before the run begins. It may also change the settings.
    std::function<std::string(std::vector<std::shared_ptr<void>>& alive, retrieval::RetrievalSettings& settings)> fault;
    // Each must appear somewhere in the trace or the JSON line, in no set order, unlike the
    // markers of expectInOrder.
    std::vector<std::string> says;
    // Words that would tell a different story from the fault made. They are searched for in the
    // trace and the JSON line alike.
    std::vector<std::string> neverSays;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages, in
// place of a dump of the object's bytes.
void PrintTo(const TruthCase& row, std::ostream* out) {
    *out << row.name;
}

class TraceTruth : public testing::TestWithParam<TruthCase> {};

// Chooses by address and not by turn: a second download after the query gets the same answer as
// the first. The replies are captured by copy because the handler is used after this function has
// returned.
TlsServer::Handler downloadThenQuery(Reply download, Reply query) {
    return [=](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? query : download;
    };
}

TEST_P(TraceTruth, SaysOnlyWhatHappened) {
    const TruthCase& row = GetParam();
    // Keeps what the fault started running until the test ends. As shared_ptr<void> it holds
    // servers, proxies and environment changes side by side, each still destroyed as its own type.
    std::vector<std::shared_ptr<void>> alive;
    retrieval::RetrievalSettings settings;
    settings.caBundle = localhostIdentity().caFile;
    // Connection and stall bounds of 2 seconds keep the stalling rows short, and the limit of
    // 1048576 bytes is the number ABodyPastTheLimit expects to read. Changing either value changes
    // the words expected below.
    settings.download = {2, 2, 1024 * 1024};
    settings.query = {2, 2, 64 * 1024};
    // The connectivity check is answered here, so the rows do not depend on the state of the
    // machine's own network.
    settings.connected = [] { return true; };
    // Called after the defaults are in place, so that a row can replace one of them, as
    // ATrustStoreThatCannotBeRead does with the CA bundle.
    settings.serverHost = row.fault(alive, settings);
    if (settings.serverHost.empty()) GTEST_SKIP() << "this fault cannot be made here";
    TempDir folder, traces;
    const std::string traceFile = utf8Of(traces.path() / "trace.log");
    std::string out, err;
    cli::runWithOptions(cli::parseOptions({"--unattended", "--json", "--trace", traceFile, "1", key, folder.folderText()}),
                        settings, captured(out, err));
    // The JSON line is joined to the trace so that one row can name both a trace line and the
    // "causa" a caller reads.
    const std::string trace = readFile(traceFile) + out;
    for (const std::string& said : row.says)
        EXPECT_NE(trace.find(said), std::string::npos) << "no \"" << said << "\" in:\n" << trace;
    for (const std::string& never : row.neverSays)
        EXPECT_EQ(trace.find(never), std::string::npos) << "\"" << never << "\" in:\n" << trace;
}

// The last argument names each test after its row, giving names such as
// Faults/TraceTruth.SaysOnlyWhatHappened/AStallInTheBody, so that a single fault can be run by
// filter.
INSTANTIATE_TEST_SUITE_P(
    Faults, TraceTruth,
    testing::Values(
        TruthCase{"ANameThatNeverResolved",
                  [](auto&, auto&) { return networkIsIsolated() ? std::string("nao-existe.invalid") : std::string(); },
                  {"fim da troca: sem resposta, 0 bytes de corpo, nenhuma conexão", "[dns]"},
                  {"conexão reaproveitada", "TLS em"}},
        TruthCase{"AHandshakeTheServerRefused",
                  [](auto& alive, auto&) {
                      // Built here rather than through startedServer because the version has to be
                      // limited on the server object before its host is handed to the run.
                      auto server = std::make_shared<TlsServer>(localhostIdentity().certificate,
                                                                [](const std::string&) { return Reply::http(200, ""); });
                      // Leaves client and server without a TLS version in common, so the handshake
                      // ends with the server's alert. That alert is an answer, which is why "sem
                      // resposta" must not be said.
                      server->limitVersion(TLS1_VERSION);
                      alive.push_back(server);
                      return server->host();
                  },
                  {"fim da troca: alerta TLS do servidor: ", "conexão nova", "TLS não concluído", "[tls_recusado]"},
                  {"sem resposta", "TLS em"}},
#ifndef _WIN32 // there the proxy is the Internet settings' (the system proxy tests)
        // The proxy answered the tunnel: that is what came, not silence.
        TruthCase{"AProxysRefusal",
                  [](auto& alive, auto&) {
                      auto proxy = std::make_shared<ConnectProxy>(std::vector<std::string>{"Basic realm=\"corp\""});
                      alive.push_back(proxy);
                      // Kept in alive like the servers: a local variable would be gone when this
                      // function returns, before the run reads the proxy's address.
                      alive.push_back(std::make_shared<ScopedEnvironment>(std::map<std::string, std::string>{
                          {"https_proxy", proxy->url()}, {"HTTPS_PROXY", ""}, {"no_proxy", ""}, {"NO_PROXY", ""}}));
                      // The query does not use the proxy, so it reaches this server and gets its
                      // 404. The cause must still be the proxy's, because the document was never
                      // asked of the server.
                      return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                      [](const std::string&) { return Reply::http(404, ""); });
                  },
                  {"fim da troca: o proxy respondeu HTTP 407", "[proxy_autenticacao]", "\"causa\":\"proxy_autenticacao\""},
                  {"fim da troca: sem resposta, 0 bytes de corpo, conexão nova", "recebimento falhou"}},
#endif
        // A certificate came, and was refused: something came, over a connection that was made.
        TruthCase{"ACertificateRefused",
                  [](auto& alive, auto&) {
                      // An authority apart from the one in settings.caBundle, so a certificate it
                      // issues for the right name is still refused. Being static, it is made once
                      // and needs no place in alive.
                      static TestPki stranger;
                      return startedServer<TlsServer>(alive, stranger.issue({"localhost"}),
                                                      [](const std::string&) { return Reply::http(200, ""); });
                  },
                  {"fim da troca: o certificado do servidor, recusado, 0 bytes de corpo, conexão nova, conexão em ",
                   "TLS não concluído", "[certificado_nao_confiavel]"},
                  {"sem resposta"}},
#ifndef _WIN32 // there the system's verifier completes a chain (the system trust tests)
        // The server sent its certificate without its issuer: completed from the address the certificate names, and
        // told; where that address gives nothing, the server's operator is named.
        TruthCase{"AChainCompletedFromItsAddress",
                  [](auto& alive, auto&) {
                      // Signed by the authority the client trusts. The chain is therefore sound
                      // once this one certificate is found, and its absence is the only fault.
                      auto intermediate = std::make_shared<TestPki>(localhostIdentity().pki, "test intermediate");
                      auto distribution = std::make_shared<HttpServer>([intermediate](const std::string&) {
                          return Reply::http(200, intermediate->caDer());
                      });
                      alive.push_back(intermediate);
                      alive.push_back(distribution);
                      IssueOptions options;
                      // The issuer's address written into the certificate, from which the client
                      // can fetch the intermediate.
                      options.issuerUrl = distribution->url("/completed/i.crt");
                      TestCertificate certificate = intermediate->issue({"localhost"}, {}, options);
                      // Makes the server send its own certificate alone. With the intermediate
                      // still in the chain there would be nothing to complete, and the fetch would
                      // not be exercised.
                      certificate.chainPem.clear();
                      // The query answers 500, so only a download that succeeded over the
                      // completed chain can end as saved.
                      return startedServer<TlsServer>(alive, certificate, downloadThenQuery(
                                                                              Reply::http(200, documentOf(key)),
                                                                              Reply::http(500, "")));
                  },
                  {"* cadeia completada pelo AIA: http://127.0.0.1:", "/completed/i.crt", "] resultado: salvo"},
                  {"(recusado)", "[cadeia_incompleta]"}},
        TruthCase{"AChainItsAddressCannotComplete",
                  [](auto& alive, auto&) {
                      auto intermediate = std::make_shared<TestPki>(localhostIdentity().pki, "test intermediate");
                      alive.push_back(intermediate);
                      IssueOptions options;
                      // A loopback port with no listener, so the fetch of the issuer is refused at
                      // once instead of waiting. The cause must then be the incomplete chain, not
                      // an untrusted certificate.
                      options.issuerUrl = "http://127.0.0.1:" + std::to_string(closedPort()) + "/i.crt";
                      TestCertificate certificate = intermediate->issue({"localhost"}, {}, options);
                      certificate.chainPem.clear();
                      return startedServer<TlsServer>(alive, certificate,
                                                      [](const std::string&) { return Reply::http(200, ""); });
                  },
                  {"* o emissor que o servidor não enviou, buscado pelo AIA em http://127.0.0.1:", "(recusado)",
                   "[cadeia_incompleta]", "\"causa\":\"cadeia_incompleta\""},
                  {"cadeia completada", "[certificado_nao_confiavel]"}},
#endif
        // Accepted, then reset as the handshake begins: the connection was made, and it has its time.
        TruthCase{"AResetInTheHandshake",
                  [](auto& alive, auto&) {
                      return startedServer<ResetsTheHandshake>(alive);
                  },
                  {"conexão nova, conexão em ", "TLS não concluído", "[conexao_encerrada]"},
                  {"conexao_recusada", "TLS em"}},
        // A body that stops coming: the stall's own wait, as libcurl's words have it.
        TruthCase{"AStallInTheBody",
                  [](auto& alive, auto&) {
                      // The header promises 100 bytes and 9 come, so the client goes on waiting
                      // for the other 91.
                      Reply stalled{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<nfeProc>"};
                      // Holds the connection open after those bytes. Closing it would be a broken
                      // transfer, not a stall.
                      stalled.stallAfter = true;
                      return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                      downloadThenQuery(stalled, Reply::http(500, "")));
                  },
                  {"tempo esgotado esperando o corpo (2 s)", "the last 2 seconds", "[servidor_sem_resposta]"},
                  {}},
        // A body stopped at the limit: its bytes counted with the piece that passed it, and its class told.
        TruthCase{"ABodyPastTheLimit",
                  [](auto& alive, auto&) {
                      // No Content-Length is sent, so the excess shows only as the bytes arrive.
                      // The body has 3 + 2097152 + 4 = 2097159 bytes against a limit of 1048576. A
                      // total told as exactly the limit would mean that the piece which passed it
                      // was left out.
                      return startedServer<TlsServer>(
                          alive, localhostIdentity().certificate,
                          downloadThenQuery(Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<a>" +
                                                  std::string(2 << 20, ' ') + "</a>"},
                                            Reply::http(500, "")));
                  },
                  {"; causa: o corpo passa de 1048576 bytes", "[grande_demais]", "\"causa\":\"grande_demais\""},
                  {"fim da troca: HTTP 200, 1048576 bytes de corpo", "fim da troca: HTTP 200, 104857"}},
        // The fallback's first 404 is the road's own step, not a failure.
        TruthCase{"TheFallbacksFirst404",
                  [](auto& alive, auto&) {
                      // Both answers are errors but only the query's 500 is the failure: it gives
                      // the cause, and the 404 is told as a step without a bracketed cause.
                      return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                      downloadThenQuery(Reply::http(404, ""), Reply::http(500, "")));
                  },
                  {"; resposta: HTTP/1.1 404 Status (um passo do caminho, não uma falha)", "[erro_do_servidor]"},
                  {"404 Status [servidor_recusou]"}},
        // A redirect the download cannot follow, and the query's (a traced run once died of it): the server's; the
        // download's failure decides.
        TruthCase{"RedirectsThatCannotBeFollowed",
                  [](auto& alive, auto&) {
                      // The first 302 names no address to go to and the second does, so both
                      // shapes of redirect are met in one run. Status 13 is that of a failed
                      // download, not of a failed query.
                      return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                      downloadThenQuery(Reply::http(302, ""),
                                                                        Reply::http(302, "", "Location: /outro\r\n")));
                  },
                  {"HTTP/1.1 302 Status [resposta_invalida]", "\"causa\":\"resposta_invalida\"", "fim: status 13"},
                  {"erro_interno"}},
        TruthCase{"BytesThatAreNoTls", [](auto& alive, auto&) { return startedServer<SpeaksNoTls>(alive); },
                  {"fim da troca: bytes que não são TLS: \"HTTP/\"", "[nao_e_tls]"},
                  {"sem resposta", "TLS em"}},
        // A page past what the check keeps for the end goes to the checker's thread, which stops the transfer or
        // finds it once it is all here, as the race goes: either way it is no document, and nothing was too large.
        TruthCase{"ALargeHtmlPage",
                  [](auto& alive, auto&) {
                      // The size is a multiple of checkedAtOnce, so the page stays beyond what is
                      // checked at the end even if that constant changes.
                      return startedServer<TlsServer>(
                          alive, localhostIdentity().certificate,
                          downloadThenQuery(Reply::http(200, "<html><body>" +
                                                                 std::string(retrieval::BackgroundXmlCheck::checkedAtOnce * 4, 'x') +
                                                                 "</body></html>"),
                                            Reply::http(500, "")));
                  },
                  {"não é um documento XML", "\"causa\":\"pagina_html\""},
                  {"grande demais", "Failure writing output"}},
        // A small page is checked once it has come: what it was, not why a transfer stopped.
        TruthCase{"ASmallHtmlPageCheckedWhole",
                  [](auto& alive, auto&) {
                      // 12 bytes of opening tags, 66 of text and 14 of closing tags make the 92
                      // bytes the trace must tell.
                      return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                downloadThenQuery(Reply::http(200, "<html><body>" + std::string(66, 'x') +
                                                                                       "</body></html>"),
                                                                  Reply::http(500, "")));
                  },
                  {"documento: o corpo (92 bytes) não é um documento XML: uma página HTML", "\"causa\":\"pagina_html\""},
                  {"grande demais", "Failure writing output", "causa: o corpo não é um documento XML"}},
        // The query's refusal is read: its body's start reaches the cause, and the trace counts it.
        TruthCase{"TheQuerysErrorBody",
                  [](auto& alive, auto&) {
                      // "erro interno" is the 12 bytes expected. The backslashes in the expected
                      // text are those of the JSON line, where the quotes inside detalhe are
                      // escaped.
                      return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                downloadThenQuery(Reply::http(404, ""), Reply::http(500, "erro interno")));
                  },
                  {"fim da troca: HTTP 500, 12 bytes de corpo", "HTTP/1.1 500 Status: \\\"erro interno\\\" (12 bytes)",
                   "\"causa\":\"erro_do_servidor\""},
                  {"Failed writing header"}},
        TruthCase{"ATrustStoreThatCannotBeRead",
                  [](auto& alive, retrieval::RetrievalSettings& settings) {
                      // Replaces the good bundle set before this function was called with a path
                      // that does not exist. The fault is then on this computer, and the server's
                      // certificate must not be blamed.
                      settings.caBundle = localhostIdentity().caFile + ".nao-existe";
                      return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                [](const std::string&) { return Reply::http(200, ""); });
                  },
                  {"TLS: as raízes confiáveis deste computador não puderam ser lidas", "\"causa\":\"raizes_indisponiveis\""},
                  {"certificado do servidor recusado"}},
        // Connected, TLS done, the request sent: a server that never answers, not a slow line.
        TruthCase{"AServerThatNeverAnswers",
                  [](auto& alive, auto&) {
                      Reply silent;
                      // This flag makes the difference between silence and a close: an empty reply
                      // without it ends the connection, which is told as the server closing
                      // without an answer.
                      silent.stallAfter = true;
                      return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                                [silent](const std::string&) { return silent; });
                  },
                  {"tempo esgotado esperando o primeiro byte da resposta (", "TLS em ",
                   "\"causa\":\"servidor_sem_resposta\""},
                  {"conexão reaproveitada"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
