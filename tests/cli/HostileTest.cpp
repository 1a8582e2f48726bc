// What a hostile or broken server sends reaches no output raw or unbounded: every line of the unattended face and
// of the trace stays one line of plain text within its bound, whatever the status line, the headers, the body or
// the certificate held.
#include "Unattended.h"
#include "UnattendedSupport.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string key = "35261211222333000181550010000001241876543211";

// Bytes that move a terminal's cursor, end a line or are no text at all.
const std::string nasty = std::string("\x1b[2J\x1b]0;pwned\x07\r\n\0\x7f\xc2\x9b\xe2\x80\xa8\xe2\x80\xa9\xff", 24);

std::string repeated(const std::string& piece, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
}

struct HostileCase {
    const char* name;
    std::function<Reply(const std::string& request)> reply;
    bool expiredCertificateWithManyNames = false;
};

void PrintTo(const HostileCase& row, std::ostream* out) {
    *out << row.name;
}

// Whether a line is plain text a terminal shows as it is: no control character but the tabs allowed, no C1
// control, no line or paragraph separator.
std::string firstUnsafeByteIn(const std::string& line, bool tabs) {
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool control = (c < 0x20 && !(tabs && c == '\t')) || c == 0x7f;
        const bool c1 = c == 0xc2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) <= 0x9f;
        const bool separator = line.compare(i, 3, "\xe2\x80\xa8") == 0 || line.compare(i, 3, "\xe2\x80\xa9") == 0;
        if (control || c1 || separator) return "byte " + std::to_string(i) + " of a line of " + std::to_string(line.size());
    }
    return {};
}

void expectPlainBoundedLines(const std::string& text, bool tabs, const char* what) {
    size_t lines = 0;
    for (size_t start = 0; start < text.size(); ++lines) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << what << ": the last line has no end";
        std::string line = text.substr(start, end - start);
#ifdef _WIN32
        if (what == std::string("trace") && !line.empty() && line.back() == '\r') line.pop_back(); // its line end there
#endif
        EXPECT_LE(line.size() + 1, 8192u) << what << ": " << line.substr(0, 200);
        EXPECT_EQ(firstUnsafeByteIn(line, tabs), "") << what << ": " << line.substr(0, 200);
        start = end + 1;
    }
    EXPECT_GT(lines, 0u) << what;
}

class HostileServer : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileServer, ReachesNoOutputRawOrUnbounded) {
    const HostileCase& row = GetParam();
    std::unique_ptr<TlsServer> server;
    if (row.expiredCertificateWithManyNames) {
        std::vector<std::string> names{"localhost"};
        for (int i = 0; names.size() < 2000; ++i) names.push_back("nome-" + std::to_string(i) + ".muitos.example");
        IssueOptions options;
        options.expired = true;
        server = std::make_unique<TlsServer>(localhostIdentity().pki.issue(names, {"127.0.0.1"}, options), row.reply);
    } else {
        server = std::make_unique<TlsServer>(localhostIdentity().certificate, row.reply);
    }
    retrieval::RetrievalSettings settings = settingsFor(*server);
    settings.query.maxBytes = 2 * 1024 * 1024;
    TempDir folder, traces;
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        const std::string traceFile = utf8Of(traces.path() / (json ? "json.log" : "text.log"));
        std::vector<std::string> arguments{"--unattended", "--trace", traceFile, "1", key, folder.folderText()};
        if (json) arguments.insert(arguments.begin() + 1, "--json");
        std::string out, err;
        EXPECT_NE(cli::runWithOptions(cli::parseOptions(arguments), settings, captured(out, err)), 0);
        expectPlainBoundedLines(out, !json, "output");
        if (json) {
            for (char c : out) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "not ASCII: " << out.substr(0, 300);
        }
        const std::string trace = readFile(traces.path() / (json ? "json.log" : "text.log"));
        expectPlainBoundedLines(trace, false, "trace");
        // The headers of a document within their bound, and one line that tells what was left out.
        EXPECT_LT(trace.size(), 200u * 1024) << "the trace of one document";
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileServer,
    testing::Values(
        // The query's error answer: a megabyte of body that no terminal should see raw.
        HostileCase{"AMegabyteErrorBody",
                    [](const std::string&) { return Reply::http(404, repeated("corpo " + nasty, 1024 * 1024)); }},
        HostileCase{"AHugeRetryAfter",
                    [](const std::string&) {
                        return Reply::http(503, "", "Retry-After: " + repeated("9" + nasty, 190 * 1024) + "\r\n");
                    }},
        HostileCase{"EscapesInTheStatusLine",
                    [](const std::string&) {
                        return Reply{"HTTP/1.1 404 \x1b[31mNot Found\x1b]0;pwned\x07\x7f\xc2\x9b\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n"};
                    }},
        HostileCase{"AHeaderFlood",
                    [](const std::string&) {
                        std::string headers;
                        for (int i = 0; i < 8000; ++i)
                            headers += "X-Flood-" + std::to_string(i) + ": " + std::string(90, 'f') + "\x1b[0m\r\n";
                        return Reply::http(404, "", headers);
                    }},
        HostileCase{"ACertificateOfTwoThousandNames",
                    [](const std::string&) { return Reply::http(200, "<a/>"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
