// What goes into a trace line, and where a start whose command line is fixed finds its trace.
#include "Trace.h"

#include "Environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "TempDir.h"

#include <filesystem>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using namespace testing_support;

namespace {

struct TextCase {
    const char* name;
    std::string text;
    std::string traced;
};

void PrintTo(const TextCase& row, std::ostream* out) {
    *out << row.name;
}

class Excerpt : public testing::TestWithParam<TextCase> {};

TEST_P(Excerpt, IsShortOneLineAndWholeCharacters) {
    EXPECT_EQ(retrieval::excerpt(GetParam().text, 8), GetParam().traced);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Excerpt,
    testing::Values(TextCase{"Short", "abc", "abc"}, TextCase{"Cut", "abcdefghij", "abcdefgh… (mais 2 bytes)"},
                    TextCase{"ControlsBlank", "a\r\nb\tc\x7f", "a  b c "},
                    // "ção" is five bytes: a cut inside "ç" or "ã" keeps the character out whole.
                    TextCase{"NotInsideACharacter", "abcdefg\xC3\xA7\xC3\xA3o", "abcdefg… (mais 5 bytes)"},
                    TextCase{"ExactlyTheLimit", "abcdefgh", "abcdefgh"},
                    // What a terminal acts on or a line reader ends a line at: ESC, C1 (CSI), U+2028, U+2029.
                    TextCase{"TerminalsAndLineReaders", "\x1b[2J\xC2\x9B\xE2\x80\xA8\xE2\x80\xA9", " [2J   "},
                    TextCase{"NoUtf8", "a\xFF\xC3" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}),
    [](const auto& info) { return std::string(info.param.name); });

class WithoutCredentials : public testing::TestWithParam<TextCase> {};

TEST_P(WithoutCredentials, LeavesOutWhatAnAddressCarries) {
    EXPECT_EQ(retrieval::withoutCredentials(GetParam().text), GetParam().traced);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WithoutCredentials,
    testing::Values(
        TextCase{"UserAndPassword", "proxy http://maria:s3gr3do@proxy.corp:8080 ok",
                 "proxy http://(credenciais omitidas)@proxy.corp:8080 ok"},
        TextCase{"Quoted", "env == 'http://u:p@127.0.0.1:1'", "env == 'http://(credenciais omitidas)@127.0.0.1:1'"},
        TextCase{"UserOnly", "https://maria@h/x", "https://(credenciais omitidas)@h/x"},
        TextCase{"AnAtInThePath", "https://h/a@b", "https://h/a@b"},
        TextCase{"TwoAddresses", "http://a:b@h1 e http://c:d@h2",
                 "http://(credenciais omitidas)@h1 e http://(credenciais omitidas)@h2"},
        TextCase{"None", "GET /x HTTP/1.1", "GET /x HTTP/1.1"},
        TextCase{"QuotesInThePassword", "Location: http://u:p'a\"ss@h:1/x", "Location: http://(credenciais omitidas)@h:1/x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the trace's path names, the start goes on at once: a file is appended to, anything else refused and told
// once, and nothing it names is harmed.
struct PathCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
    bool written;
};

void PrintTo(const PathCase& row, std::ostream* out) {
    *out << row.name;
}

class TracePath : public testing::TestWithParam<PathCase> {};

TEST_P(TracePath, NeverHoldsOrHarmsTheRun) {
    TempDir folder;
    writeFile(folder.path() / "outro.txt", "intacto");
    const std::filesystem::path file = GetParam().make(folder.path());
    std::vector<std::string> told;
    {
        retrieval::Trace trace(file.string(), [&](const std::string& why) { told.push_back(why); });
        trace.line("K", "uma linha");
        trace.line("K", "outra");
    }
    EXPECT_EQ(told.size(), GetParam().written ? 0u : 1u) << (told.empty() ? "" : told[0]);
    if (GetParam().written) {
        EXPECT_NE(readFile(file).find("[K] outra"), std::string::npos);
    }
    EXPECT_EQ(readFile(folder.path() / "outro.txt"), "intacto");
}

TEST(TraceFile, FromTheEnvironment) {
    ScopedEnvironment environment(std::map<std::string, std::string>{{"BAIXARXML_TRACE", "C:/baixar-xml.log"}});
    EXPECT_EQ(retrieval::traceFileFromTheSystem(), "C:/baixar-xml.log");
}

#ifdef _WIN32
// The per-user value, as an administrator or a policy sets it, put back afterwards.
class UserTraceValue {
public:
    UserTraceValue(DWORD type, const std::wstring& value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\baixar-xml", L"Trace", type, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~UserTraceValue() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\baixar-xml"); }
};

TEST(TraceFile, FromTheUsersRegistryValue) {
    unsetEnvironment("BAIXARXML_TRACE");
    {
        UserTraceValue value(REG_SZ, L"C:\\suporte\\baixar-xml.log");
        EXPECT_EQ(retrieval::traceFileFromTheSystem(), "C:\\suporte\\baixar-xml.log");
    }
    {
        UserTraceValue value(REG_EXPAND_SZ, L"%WINDIR%\\Temp\\baixar-xml.log");
        wchar_t windows[MAX_PATH];
        ASSERT_GT(GetEnvironmentVariableW(L"WINDIR", windows, MAX_PATH), 0u);
        const std::wstring expected = std::wstring(windows) + L"\\Temp\\baixar-xml.log";
        EXPECT_EQ(retrieval::traceFileFromTheSystem(), std::string(expected.begin(), expected.end()));
    }
    {
        // The environment, where a host sets it, comes first.
        UserTraceValue value(REG_SZ, L"C:\\suporte\\baixar-xml.log");
        ScopedEnvironment environment(std::map<std::string, std::string>{{"BAIXARXML_TRACE", "C:/outro.log"}});
        EXPECT_EQ(retrieval::traceFileFromTheSystem(), "C:/outro.log");
    }
    EXPECT_EQ(retrieval::traceFileFromTheSystem(), "");
}
#else
TEST(TraceFile, NoneWithoutTheEnvironment) {
    unsetEnvironment("BAIXARXML_TRACE");
    EXPECT_EQ(retrieval::traceFileFromTheSystem(), "");
}
#endif

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Paths, TracePath,
    testing::Values(PathCase{"ANewFile", [](const auto& folder) { return folder / "trace.log"; }, true},
                    PathCase{"AFolder",
                             [](const auto& folder) {
                                 std::filesystem::create_directory(folder / "pasta");
                                 return folder / "pasta";
                             },
                             false},
                    PathCase{"TheNullDevice", [](const auto&) { return std::filesystem::path("NUL"); }, false},
                    PathCase{"APipeNobodyServes",
                             [](const auto&) { return std::filesystem::path("\\\\.\\pipe\\baixar-xml-ninguem"); },
                             false}),
    [](const auto& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(
    Paths, TracePath,
    testing::Values(PathCase{"ANewFile", [](const auto& folder) { return folder / "trace.log"; }, true},
                    PathCase{"AFileAppendedTo",
                             [](const auto& folder) {
                                 writeFile(folder / "trace.log", "antes\n");
                                 return folder / "trace.log";
                             },
                             true},
                    PathCase{"AFifoNobodyReads",
                             [](const auto& folder) {
                                 ::mkfifo((folder / "fifo").c_str(), 0600);
                                 return folder / "fifo";
                             },
                             false},
                    PathCase{"ALinkToAnotherFile",
                             [](const auto& folder) {
                                 std::filesystem::create_symlink(folder / "outro.txt", folder / "link.log");
                                 return folder / "link.log";
                             },
                             false},
                    PathCase{"AFolder",
                             [](const auto& folder) {
                                 std::filesystem::create_directory(folder / "pasta");
                                 return folder / "pasta";
                             },
                             false},
                    PathCase{"TheNullDevice", [](const auto&) { return std::filesystem::path("/dev/null"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Services often run under umask 0: a trace tells what a machine did, so it is its owner's to read.
TEST(TraceFile, IsCreatedForItsOwnerAlone) {
    TempDir folder;
    const mode_t before = ::umask(0);
    { retrieval::Trace trace((folder.path() / "trace.log").string(), nullptr); }
    ::umask(before);
    struct stat status{};
    ASSERT_EQ(::stat((folder.path() / "trace.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}
#endif

} // namespace
