/*
 * Runs BaixarArquivo against small TLS servers on localhost and checks its result together with
 * what is left on disk. The fixture supplies the certificate, the CA file, an empty folder and the
 * limits; a test starts a server whose handler turns the request text into a Reply, downloads,
 * then looks at the saved bytes, the folder's entries and the requests the server recorded. The
 * parameterised suites cover answers that must not replace an existing file, and silences that
 * must end in a particular cause text. A handler that needs its own server's port reads it through
 * a reference that has to be set before the first request.
 */
#include "Download.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace retrieval;
using namespace testing_support;

namespace {

// Served and compared as the same bytes, trailing newline included, so trimming or reformatting on
// the way to disk would show. The cut-off cases slice it by position: the declaration and its
// newline take 39 bytes, so substr(0, 40) ends just after the "<" of nfeProc and substr(40, 2) is
// "nf".
const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe3524\"/></NFe></nfeProc>\n";
// Must differ from the document, or a kept file and a replaced one would look alike.
const std::string previous = "<previous/>";

// Common ground for the plain tests and for both parameterised suites, which derive from it.
// GoogleTest builds a fresh fixture for each test, so no file carries over from one to the next.
class BaixarArquivoTest : public testing::Test {
protected:
    // Gives only the yes or no. Tests that need the fault, other limits or another root file call
    // BaixarArquivo themselves.
    bool download(const TlsServer& server, const std::string& file, const std::string& path = "/doc/K.xml") {
        return BaixarArquivo("https://" + server.host() + path, file, caFile, limits);
    }

    // These three are references into the shared identity, not copies, so that object has to
    // outlive the fixture.
    const TestPki& pki = localhostIdentity().pki;
    const TestCertificate& certificate = localhostIdentity().certificate;
    const std::string& caFile = localhostIdentity().caFile;
    TempDir folder;
    // In order: seconds for the connection including its TLS handshake, seconds without a byte
    // received, and the largest body in bytes. The expected "(2 s)" texts and the over-limit body
    // depend on these numbers.
    TransferLimits limits{5, 2, 1024 * 1024};
};

// The folder listing matters as much as the content: a working file left beside K.xml would add a
// second entry. The request count is an ASSERT because the next line indexes the first request.
TEST_F(BaixarArquivoTest, SavesTheDocumentExactlyAsReceived) {
    TlsServer server(certificate, [](const std::string&) { return Reply::http(200, document); });
    const std::string file = folder.folderText() + "K.xml";
    ASSERT_TRUE(download(server, file));
    EXPECT_EQ(readFile(file), document);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"K.xml"});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(requestTarget(server.requests()[0]), "/doc/K.xml");
}

// The earlier content is shorter than the document, and the comparison is of the whole file, so
// neither an append nor a partial overwrite would pass.
TEST_F(BaixarArquivoTest, ReplacesAnOlderFile) {
    TlsServer server(certificate, [](const std::string&) { return Reply::http(200, document); });
    const std::string file = folder.folderText() + "K.xml";
    writeFile(file, previous);
    ASSERT_TRUE(download(server, file));
    EXPECT_EQ(readFile(file), document);
}

TEST_F(BaixarArquivoTest, FollowsARedirectToHttps) {
    // The port is known only once the server is constructed, yet the handler must be passed to the
    // constructor. Capturing it by reference settles this: the handler runs only when a request
    // comes, after the assignment below.
    int port = 0;
    TlsServer server(certificate, [&port](const std::string& request) {
        // One server plays both ends: /old answers with the redirect and every other target with
        // the document, so the redirect cannot loop.
        if (requestTarget(request) == "/old")
            return Reply::http(302, "", "Location: https://localhost:" + std::to_string(port) + "/new\r\n");
        return Reply::http(200, document);
    });
    port = server.port();
    const std::string file = folder.folderText() + "K.xml";
    ASSERT_TRUE(download(server, file, "/old"));
    EXPECT_EQ(readFile(file), document);
    // One request for /old and one for /new.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(BaixarArquivoTest, WritesIntoAnAccentedFolderUnderThatName) {
    TlsServer server(certificate, [](const std::string&) { return Reply::http(200, document); });
    // The name is spelled as UTF-8 bytes, so it does not depend on the encoding of this source
    // file; C3 A7 is "ç" and C3 A3 is "ã".
    const std::string accented = folder.folderText() + "Servi\xC3\xA7os A\xC3\xA7\xC3\xA3o";
    std::filesystem::create_directory(pathOf(accented));
    // Appending an empty path adds the trailing separator, after which the file name can be joined
    // as plain text.
    const std::string file = utf8Of(pathOf(accented) / "") + "K\xC3\xA9.xml";
    ASSERT_TRUE(download(server, file));
    EXPECT_EQ(readFile(pathOf(file)), document);
    // A name converted through the wrong code page would appear here as a second entry next to the
    // real folder.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"Servi\xC3\xA7os A\xC3\xA7\xC3\xA3o"});
}

// The empty request list shows that the destination is found unusable before anything is asked of
// the server, and the empty folder that the missing directory is not created on the way.
TEST_F(BaixarArquivoTest, FailsWithoutRequestWhenTheFolderDoesNotExist) {
    TlsServer server(certificate, [](const std::string&) { return Reply::http(200, document); });
    EXPECT_FALSE(download(server, folder.folderText() + "missing/K.xml"));
    EXPECT_TRUE(folder.entries().empty());
    EXPECT_TRUE(server.requests().empty());
}

// The reply is a function of the port, not a ready value, because the redirect case must name a
// port that exists only once the server runs. The other cases ignore the argument.
struct FailureCase {
    const char* name;
    std::function<Reply(int port)> reply;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it, a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class DownloadFailure : public BaixarArquivoTest, public testing::WithParamInterface<FailureCase> {};

// Whatever goes wrong, the file that was there stays as it was and nothing else is left in the folder.
TEST_P(DownloadFailure, LeavesTheExistingFileUntouched) {
    int port = 0;
    TlsServer server(certificate, [&](const std::string&) { return GetParam().reply(port); });
    port = server.port();
    const std::string file = folder.folderText() + "K.xml";
    // Written before the download, so that the checks below can tell an untouched file from one
    // that was emptied, deleted or replaced.
    writeFile(file, previous);
    EXPECT_FALSE(download(server, file));
    EXPECT_EQ(readFile(file), previous);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"K.xml"});
}

// The cases fall into groups: error statuses, even with a valid document as the body; a 200 whose
// body is not exactly one XML document of the expected sort; bodies that end or stall early; a
// body over the limit; and a redirect away from https. The oversized body is 1,048,576 spaces plus
// 7 bytes of tags, so it passes the 1 MiB limit by 7 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailure,
    testing::Values(
        FailureCase{"NotFound", [](int) { return Reply::http(404, "<html><body>Not found</body></html>"); }},
        FailureCase{"NotFoundOnAKeptConnection",
                    [](int) { return Reply::keptAlive(404, "<html><body>Not found</body></html>"); }},
        FailureCase{"NotFoundWithALongPage",
                    [](int) { return Reply::keptAlive(404, "<html>" + std::string(200 * 1024, ' ') + "</html>"); }},
        FailureCase{"ServerError", [](int) { return Reply::http(500, document); }},
        FailureCase{"DocumentWithAServerError", [](int) { return Reply::keptAlive(500, document); }},
        FailureCase{"HtmlPageWith200",
                    [](int) {
                        // This page is not well-formed XML: the br is never closed, and the lone
                        // ED byte is not valid UTF-8. The next case is well-formed, so it has to
                        // be refused for another reason than a parse error.
                        return Reply::http(200, "<!DOCTYPE html>\n<html><head><title>Erro</title></head>"
                                                "<body><p>Documento<br>indispon\xC3\xADvel</p></body></html>");
                    }},
        FailureCase{
            "WellFormedXhtmlWith200",
            [](int) { return Reply::http(200, "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>"); }},
        FailureCase{"EmptyBodyWith200", [](int) { return Reply::http(200, ""); }},
        FailureCase{"TwoDocumentsWith200", [](int) { return Reply::http(200, document + document); }},
        FailureCase{"ClosedInMidBody",
                    [](int) {
                        // Announces the length of the whole document but sends 40 bytes of it and
                        // closes, so only the count reveals the loss.
                        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) +
                                     "\r\n\r\n" + document.substr(0, 40)};
                    }},
        FailureCase{"ChunkedCutShort",
                    [](int) { return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n<nfeProc>"}; }},
        FailureCase{"StallsInMidBody",
                    [](int) {
                        // The true keeps the connection open and silent after these bytes, so it
                        // is the 2 s stall bound that ends this case, not a close.
                        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n" + document.substr(0, 40), true};
                    }},
        FailureCase{"OverTheSizeLimit",
                    [](int) { return Reply::http(200, "<a>" + std::string(1024 * 1024, ' ') + "</a>"); }},
        FailureCase{"RedirectToPlainHttp",
                    [](int port) {
                        // Same host, port and path as the https redirect that is followed above;
                        // only the scheme differs.
                        return Reply::http(302, "", "Location: http://localhost:" + std::to_string(port) + "/new\r\n");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The stall bound is a time with no byte at all from the server: bytes that keep coming, however slowly, are a
// document on its way (here a byte every 1.5 s, the bound 2 s: libcurl's average speed had cut it at 2 s).
TEST_F(BaixarArquivoTest, SavesABodyThatComesSlowlyWithoutStopping) {
    // Four bytes, matching the Content-Length below. At 1.5 s apiece the body takes well over
    // twice the 2 s bound, while no single gap reaches it.
    const std::string small = "<a/>";
    Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"};
    reply.trickled = small;
    reply.pauseMilliseconds = 1500;
    TlsServer server(certificate, [&](const std::string&) { return reply; });
    const std::string file = folder.folderText() + "K.xml";
    // Asked for only so that a failed assertion can print the cause.
    DownloadFault fault;
    ASSERT_TRUE(BaixarArquivo("https://" + server.host() + "/doc/K.xml", file, caFile, limits, nullptr, &fault))
        << fault.cause;
    EXPECT_EQ(readFile(file), small);
}

// One way for a server to fall silent, with the limits in force and the two parts of the cause
// text expected for it.
struct StallCase {
    const char* name;
    // What the download is pointed at, kept alive for it.
    std::function<std::string(std::vector<std::shared_ptr<void>>& alive)> server;
    // Set for each case, because which of the two time bounds is the smaller decides which one
    // ends the wait.
    TransferLimits limits;
    std::string startsWith; // the cause
    std::string contains;   // the reason in it: whose bound ended the wait
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

// The handler keeps its own copy of the reply: the caller's is a local that is gone when the
// lambda returns, while the server in alive goes on answering.
std::string answering(std::vector<std::shared_ptr<void>>& alive, const Reply& reply) {
    return startedServer<TlsServer>(alive, localhostIdentity().certificate,
                                    [reply](const std::string&) { return reply; });
}

class DownloadStall : public BaixarArquivoTest, public testing::WithParamInterface<StallCase> {};

// A server that stops sending for longer than the bound is cut, in whichever stage it stopped, in that stage's words
// and as the server's silence; before the TLS handshake begins, the connection's own bound holds.
TEST_P(DownloadStall, IsCutInItsStagesWords) {
    // Holds the server until the end of the test; were it destroyed earlier, the download would
    // meet a closed port instead of a silence.
    std::vector<std::shared_ptr<void>> alive;
    const std::string host = GetParam().server(alive);
    const std::string file = folder.folderText() + "K.xml";
    DownloadFault fault;
    EXPECT_FALSE(BaixarArquivo("https://" + host + "/doc/K.xml", file, caFile, GetParam().limits, nullptr, &fault));
    // The beginning names the stage and its bound, and the part in parentheses names which timer
    // fired. The last two cases share the same beginning, so only the second check tells them
    // apart.
    EXPECT_TRUE(fault.cause.starts_with(GetParam().startsWith)) << fault.cause;
    EXPECT_NE(fault.cause.find(GetParam().contains), std::string::npos) << fault.cause;
    EXPECT_EQ(causeWord(fault.causeClass), causeWord(Cause::servidorSemResposta)) << fault.cause;
    EXPECT_TRUE(folder.entries().empty());
}

// With limits {5, 1} the silence bound of 1 s ends the wait for TLS; with {1, 5} the connection's
// bound does. Both texts say "(1 s)".
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadStall,
    testing::Values(
        StallCase{"TheBodyStopsAfterSlowBytes",
                  [](auto& alive) {
                      // Sends 40 bytes, then two more 1.5 s apart, then nothing, with 9999
                      // promised. The slow pair must not trip the 2 s bound; the silence after it
                      // must.
                      Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n" + document.substr(0, 40), true};
                      reply.trickled = document.substr(40, 2);
                      reply.pauseMilliseconds = 1500;
                      return answering(alive, reply);
                  },
                  {5, 2, 1024 * 1024},
                  "tempo esgotado esperando o corpo (2 s)",
                  "(No byte received in the last 2 seconds)"},
        // The status line came, and the rest of its headers never did.
        StallCase{"TheHeadersStop",
                  [](auto& alive) { return answering(alive, Reply{"HTTP/1.1 200 OK\r\nContent-Le", true}); },
                  {5, 2, 1024 * 1024},
                  "tempo esgotado esperando o resto dos cabeçalhos da resposta (2 s)",
                  "(No byte received in the last 2 seconds)"},
        StallCase{"NoAnswerToTheRequest", [](auto& alive) { return answering(alive, Reply{"", true}); },
                  {5, 2, 1024 * 1024},
                  "tempo esgotado esperando o primeiro byte da resposta (2 s) em 127.0.0.1:",
                  "(No byte received in the last 2 seconds)"},
        StallCase{"NoTlsFromAnAcceptedConnection", [](auto& alive) { return startedServer<SilentListener>(alive); },
                  {5, 1, 1024 * 1024},
                  "tempo esgotado esperando o TLS (1 s) em 127.0.0.1:",
                  "(No byte received in the last 1 second)"},
        StallCase{"NoTlsWithinTheConnectionsBound", [](auto& alive) { return startedServer<SilentListener>(alive); },
                  {1, 5, 1024 * 1024},
                  "tempo esgotado esperando o TLS (1 s) em 127.0.0.1:",
                  "(SSL connection timeout)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BaixarArquivoTest, RefusesAnUntrustedCertificate) {
    // A second authority issues a certificate for the right name, so the missing trust is the only
    // thing wrong. The handshake fails first, hence no request is recorded.
    TestPki stranger;
    TlsServer server(stranger.issue({"localhost"}), [](const std::string&) { return Reply::http(200, document); });
    const std::string file = folder.folderText() + "K.xml";
    EXPECT_FALSE(download(server, file));
    EXPECT_TRUE(folder.entries().empty());
    EXPECT_TRUE(server.requests().empty());
}

// The extra roots are the file's as it is at each connection: a root taken out of it is no longer trusted by
// the same process.
TEST_F(BaixarArquivoTest, TrustsTheExtraRootsTheirFileHoldsNow) {
    TestPki stranger;
    TlsServer strangers(stranger.issue({"localhost"}), [](const std::string&) { return Reply::http(200, document); });
    TlsServer ours(certificate, [](const std::string&) { return Reply::http(200, document); });
    TempDir roots;
    // Kept in a folder of its own, apart from the one the documents are saved into.
    const std::string bundle = (roots.path() / "roots.pem").string();
    const std::string file = folder.folderText() + "K.xml";
    writeFile(bundle, stranger.caPem());
    ASSERT_TRUE(BaixarArquivo("https://" + strangers.host() + "/doc/K.xml", file, bundle, limits));
    EXPECT_FALSE(BaixarArquivo("https://" + ours.host() + "/doc/K.xml", file, bundle, limits));

    // The same path now holds the other authority. The server accepted a moment ago must be
    // refused, which a trust store or connection kept from the first download would get wrong.
    writeFile(bundle, pki.caPem());
    EXPECT_FALSE(BaixarArquivo("https://" + strangers.host() + "/doc/K.xml", file, bundle, limits));
    EXPECT_TRUE(BaixarArquivo("https://" + ours.host() + "/doc/K.xml", file, bundle, limits));

    // An empty file adds no root, so even the server that was just accepted is refused.
    writeFile(bundle, "");
    EXPECT_FALSE(BaixarArquivo("https://" + ours.host() + "/doc/K.xml", file, bundle, limits));
    // Five downloads were tried and two succeeded, one at each server; a refused handshake leaves
    // no request behind.
    EXPECT_EQ(strangers.requests().size(), 1u);
    EXPECT_EQ(ours.requests().size(), 1u);
}

// The reverse of the untrusted case: the authority is the accepted one, but the name in the
// certificate is not the host asked for.
TEST_F(BaixarArquivoTest, RefusesACertificateForAnotherName) {
    TlsServer server(pki.issue({"other.example"}), [](const std::string&) { return Reply::http(200, document); });
    EXPECT_FALSE(download(server, folder.folderText() + "K.xml"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BaixarArquivoTest, RefusesPlainHttp) {
    EXPECT_FALSE(BaixarArquivo("http://localhost:" + std::to_string(closedPort()) + "/K.xml",
                               folder.folderText() + "K.xml", caFile, limits));
    EXPECT_TRUE(folder.entries().empty());
}

} // namespace
