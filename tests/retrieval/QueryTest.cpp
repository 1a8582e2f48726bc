/*
 * Runs consultaDistDFe against local TLS servers and checks three things: the exact bytes of the
 * request, the status and body returned, and the text of the QueryError thrown otherwise. The
 * fixture composes the URL and makes the call, and the servers record what they receive. Answers
 * and errors are tables of raw replies run through one test body each. The short limits in the
 * fixture are part of the expectations, since timeouts and size errors depend on them.
 */
#include "Composition.h"
#include "DistQuery.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TestPki.h"
#include "Environment.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace retrieval;
using namespace testing_support;

namespace {

class QueryTest : public testing::Test {
protected:
    // The default CNPJ is punctuated on purpose: the URL must carry only its characters, so
    // 12.345.678/0001-95 is expected as 12345678000195.
    QueryAnswer query(const std::string& host, const std::string& cnpj = "12.345.678/0001-95",
                      const std::string& key = "3524") {
        return consultaDistDFe(composeQueryUrl(host, cnpj, key), caFile, limits);
    }

    // The text of the error the query raises, or "" when it raises none.
    std::string errorOf(const std::string& host) {
        // Catches QueryError alone; any other exception escapes and GoogleTest reports it as a
        // failure. The answer of a query that succeeds is dropped.
        try {
            query(host);
        } catch (const QueryError& error) {
            return error.what();
        }
        return "";
    }

    const TestPki& pki = localhostIdentity().pki;
    const TestCertificate& certificate = localhostIdentity().certificate;
    const std::string& caFile = localhostIdentity().caFile;
    // One second to connect, one second of silence and 1024 bytes of body. Not const, so that a
    // test can widen a bound before it queries.
    TransferLimits limits{1, 1, 1024};
};

// Compared byte for byte, so the order of the headers counts too. The last empty line ends the
// header block, and since the comparison covers the whole request, nothing may follow it. Host is
// left out because its port changes with each server.
const std::string headersAfterHost = "User-Agent: Mozilla/5.0 (compatible; fpweb)\r\n"
                                     "Content-Type: application/json\r\n"
                                     "Content-Length: 0\r\n"
                                     "Connection: close\r\n"
                                     "\r\n";

TEST_F(QueryTest, SendsExactlyTheExpectedRequest) {
    TlsServer server(certificate, [](const std::string&) { return Reply::http(200, "{\"status\":\"success\"}"); });
    QueryAnswer answer = query(server.host());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"status\":\"success\"}");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /ConsultaDistDFe.php?cnpj=12345678000195&chave=3524 HTTP/1.1\r\n"
                                    "Host: " +
                                        server.host() + "\r\n" + headersAfterHost);
}

// Both parameters stay in the URL with nothing after the equals sign; they are not dropped.
TEST_F(QueryTest, SendsEmptyValuesAsEmpty) {
    TlsServer server(certificate, [](const std::string&) { return Reply::http(200, ""); });
    query(server.host(), "", "");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /ConsultaDistDFe.php?cnpj=&chave= HTTP/1.1\r\n"
                                    "Host: " +
                                        server.host() + "\r\n" + headersAfterHost);
}

TEST_F(QueryTest, AKeyCannotAddParametersOrSplitTheRequest) {
    TlsServer server(certificate, [](const std::string&) { return Reply::http(200, ""); });
    // Each of these characters would change the request if sent raw: & would start another
    // parameter, # would cut the rest off as a fragment, and CR LF would begin a new header line.
    // They must arrive as %26, %23 and %0D%0A, with the space as %20, all inside chave.
    query(server.host(), "1", "35 24&cnpj=9#frag\r\nX-Injected: 1");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /ConsultaDistDFe.php?cnpj=1&chave=35%2024%26cnpj%3D9%23frag%0D%0AX-Injected%3A%201 HTTP/1.1\r\n"
              "Host: " +
                  server.host() + "\r\n" + headersAfterHost);
}

TEST_F(QueryTest, IgnoresProxySettingsOfTheEnvironment) {
    TlsServer server(certificate, [](const std::string&) { return Reply::http(200, "ok"); });
    // Nothing listens on this port, so a query that obeyed the proxy variables would fail to
    // connect instead of returning "ok".
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort());
    // Declared outside the block so that it outlives the changed environment, which covers only
    // the query.
    QueryAnswer answer;
    {
        ScopedEnvironment environment({{"https_proxy", proxy}, {"HTTPS_PROXY", proxy}, {"all_proxy", proxy}});
        answer = query(server.host());
    }
    EXPECT_EQ(answer.body, "ok");
}

// A raw reply that counts as an answer, with the status and body the caller must get for it.
struct AnswerCase {
    const char* name;
    std::string reply;
    long status;
    std::string body;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class QueryAnswers : public QueryTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(QueryAnswers, GiveStatusAndBody) {
    // Only the bytes are given, so the connection closes once they are sent; the cases without a
    // usable length rely on that to end the body.
    TlsServer server(certificate, [](const std::string&) { return Reply{GetParam().reply}; });
    QueryAnswer answer = query(server.host());
    EXPECT_EQ(answer.status, GetParam().status);
    EXPECT_EQ(answer.body, GetParam().body);
}

// Statuses up to 499 are answers, not errors; 500 is in the error table. The chunked body joins 4
// bytes "succ" and 3 bytes "ess" into "success", ignoring the chunk extension. A length of 3 cuts
// "abcdef" to "abc", while a length of 50 with 3 bytes before the close still gives "abc": a short
// body is accepted here, unlike in a document download. A connection closed without a byte gives
// status 0 and an empty body, with no exception.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryAnswers,
    testing::Values(
        AnswerCase{"Ok", Reply::http(200, "success").bytes, 200, "success"},
        AnswerCase{"Created", Reply::http(201, "{}").bytes, 201, "{}"},
        AnswerCase{"ClientError", Reply::http(404, "x").bytes, 404, "x"},
        AnswerCase{"LastClientError", Reply::http(499, "").bytes, 499, ""},
        AnswerCase{"Chunked",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nsucc\r\n3\r\ness\r\n0\r\n\r\n", 200,
                   "success"},
        AnswerCase{"ContentLengthLimitsTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 200, "abc"},
        AnswerCase{"ClosedBeforeContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc", 200, "abc"},
        AnswerCase{"BodyUntilClose", "HTTP/1.1 200 OK\r\n\r\nuntil close", 200, "until close"},
        AnswerCase{"LowerCaseProtocol", "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
        AnswerCase{"ClosedBeforeAnyStatusLine", "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that must raise a QueryError, with its text. It holds a whole Reply, not just bytes,
// because the timeout cases need the connection left open.
struct ErrorCase {
    const char* name;
    Reply reply;
    std::string error; // "{host}" stands for the server's host and port; a final "*" matches any rest
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class QueryErrors : public QueryTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(QueryErrors, RaiseTheirText) {
    TlsServer server(certificate, [](const std::string&) { return GetParam().reply; });
    std::string expected = GetParam().error;
    // The 6 is the length of "{host}". The port is not known when the table is built, so the name
    // is filled in here.
    if (auto at = expected.find("{host}"); at != std::string::npos) expected.replace(at, 6, server.host());
    if (expected.ends_with('*')) {
        expected.pop_back();
        // The errorOf after << is evaluated only when the check fails, so a passing case queries
        // once, as the count below requires.
        EXPECT_TRUE(errorOf(server.host()).starts_with(expected)) << errorOf(server.host());
    } else {
        EXPECT_EQ(errorOf(server.host()), expected);
    }
    EXPECT_EQ(server.requests().size(), 1u); // a redirect is not followed
}

// Redirect statuses are errors in themselves, whatever their Location. In the broken chunk, "XX"
// stands where the line end after the 5 bytes of "hello" belongs. 7D0 is hexadecimal for 2000, so
// both oversized bodies are 2000 bytes against the limit of 1024, one announced by Content-Length
// and one by chunk size. The lower-case "xyz" is reported as "XYZ": the protocol is upper-cased
// before it is quoted.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryErrors,
    testing::Values(
        ErrorCase{"ServerError", Reply::http(500, "boom"), "Unexpected response status code: 500"},
        ErrorCase{"Redirect", Reply::http(302, "", "Location: https://localhost:1/elsewhere\r\n"),
                  "Unexpected response status code: 302"},
        ErrorCase{"MultipleChoices", Reply::http(300, ""), "Unexpected response status code: 300"},
        ErrorCase{"NotHttp", Reply{"FOO/1.0 200 OK\r\n\r\nhello"}, "Invalid protocol version in response: \"FOO/1.0\""},
        ErrorCase{"NotHttpLowerCase", Reply{"xyz 200\r\n"}, "Invalid protocol version in response: \"XYZ\""},
        // libcurl rejects such a status line itself and keeps its text; its own reason follows.
        ErrorCase{"StatusNotANumber", Reply{"HTTP/1.1 abc OK\r\n\r\n"}, "Invalid response status code: *"},
        ErrorCase{"ChunkWithoutLineEnd",
                  Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n"},
                  "Chunk line end missing"},
        ErrorCase{"BodyOverTheLimit", Reply::http(200, std::string(2000, 'a')),
                  "Response too large: more than 1024 bytes"},
        ErrorCase{"ChunkedBodyOverTheLimit",
                  Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7D0\r\n" + std::string(2000, 'a') +
                        "\r\n0\r\n\r\n"},
                  "Response too large: more than 1024 bytes"},
        ErrorCase{"HeaderOverLibcurlsLimit",
                  Reply{"HTTP/1.1 200 OK\r\nX-Long: " + std::string(200 * 1024, 'a') + "\r\n\r\n"},
                  "Response header too large"},
        ErrorCase{"StallsAfterTheHeaders", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", true},
                  "Connection to {host} timed out."},
        ErrorCase{"NeverAnswers", Reply{"", true}, "Connection to {host} timed out."}),
    [](const auto& info) { return std::string(info.param.name); });

// The stall bound is a time with no byte at all: an answer whose bytes keep coming (a byte every 1.5 s, the bound
// 2 s) is taken whole.
TEST_F(QueryTest, TakesAnAnswerThatComesSlowlyWithoutStopping) {
    Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"};
    reply.trickled = "ok";
    reply.pauseMilliseconds = 1500;
    TlsServer server(certificate, [&](const std::string&) { return reply; });
    // Needed because the fixture's bound of 1 s would cut the answer during its first 1.5 s pause.
    limits.stallSeconds = 2;
    EXPECT_EQ(query(server.host()).body, "ok");
}

// One that stops for longer than the bound is cut as the server's silence, in the words of the stage it stopped in.
TEST_F(QueryTest, AnAnswerThatStopsIsCutAtTheStallBound) {
    // Promises 10 bytes and sends 2, with pauses of 0.5 s that stay under the 1 s bound; the
    // silence after the "b" is what exceeds it.
    Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true};
    reply.trickled = "ab";
    reply.pauseMilliseconds = 500;
    TlsServer server(certificate, [&](const std::string&) { return reply; });
    try {
        query(server.host());
        // The checks are all in the handler below, so without this line a query that raised
        // nothing would pass.
        ADD_FAILURE() << "no error";
    } catch (const QueryError& error) {
        // The message is the short text for any timeout; the stage, the bound and the status line
        // already received are found only in cause().
        EXPECT_EQ(std::string(error.what()), "Connection to " + server.host() + " timed out.");
        EXPECT_TRUE(error.cause().starts_with("tempo esgotado esperando o corpo (1 s) (No byte received in the last 1 "
                                              "second); HTTP/1.1 200 OK"))
            << error.cause();
        EXPECT_EQ(causeWord(error.causeClass()), causeWord(Cause::servidorSemResposta));
    }
}

// The connection is accepted but no TLS ever comes, and this still reads as a timeout, not as a
// failure to connect.
TEST_F(QueryTest, ASilentListenerTimesOut) {
    SilentListener listener;
    EXPECT_EQ(errorOf(listener.host()), "Connection to " + listener.host() + " timed out.");
}

TEST_F(QueryTest, APortWithoutServerFailsToConnect) {
    const std::string host = "localhost:" + std::to_string(closedPort());
    // A refused connection has its own wording, distinct from the timeout's.
    EXPECT_EQ(errorOf(host), "Connect to " + host + " failed.");
}

TEST_F(QueryTest, AnUntrustedServerFailsToConnect) {
    TestPki stranger;
    TlsServer server(stranger.issue({"localhost"}), [](const std::string&) { return Reply::http(200, "success"); });
    // A certificate that is not trusted is reported like a failed connection. The empty request
    // list shows that the query, with its CNPJ and key, was never sent.
    EXPECT_EQ(errorOf(server.host()), "Connect to " + server.host() + " failed.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(QueryTest, TheDefaultPortIsNamed) {
    // Nothing listens on port 443 of loopback in the test's network.
    if (!networkIsIsolated()) GTEST_SKIP() << "needs a network namespace of its own (the test command provides one)";
    // The host is given without a port, yet the message must name the 443 that https implies.
    EXPECT_EQ(errorOf("localhost"), "Connect to localhost:443 failed.");
}

TEST_F(QueryTest, AHostThatDoesNotResolve) {
    if (!networkIsIsolated()) GTEST_SKIP() << "needs a network namespace of its own, where no resolver is reachable";
    // The .invalid domain is reserved and never resolves. The message quotes the bare name,
    // without a port.
    EXPECT_EQ(errorOf("nao-existe.invalid"), "Host name resolution for \"nao-existe.invalid\" failed.");
}

} // namespace
