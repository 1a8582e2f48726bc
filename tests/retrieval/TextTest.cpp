/*
 * Pins down the text handling around a transfer by exact input and output: cleaning typed values,
 * splitting a command line, building addresses and file names, and turning Windows proxy settings
 * into libcurl's form. The functions are handed text or small structs and their results compared,
 * without a server or the system's own settings. Many groups are tables: a struct holds a row's
 * name, input and expected result, one TEST_P body checks it, and the INSTANTIATE block supplies
 * the rows, whose names become part of the test names.
 */
#include "Text.h"
#include "Composition.h"
#include "ProxySettings.h"

#include <gtest/gtest.h>

#include <optional>

using namespace retrieval;

TEST(Trimmed, RemovesOnlyCodesUpTo32AtBothEnds) {
    EXPECT_EQ(trimmed("  \t\r\n 12 34 \x01\x1f "), "12 34");
    // The length is passed because a plain literal would end at its first NUL; here all five bytes
    // go in and both NULs come off.
    EXPECT_EQ(trimmed(std::string("\0abc\0", 5)), "abc");
    EXPECT_EQ(trimmed(""), "");
    EXPECT_EQ(trimmed(" \t "), "");
    // U+00A0 (no-break space) is not a blank here.
    EXPECT_EQ(trimmed("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
}

TEST(Digits, OnlyAsciiDigitsQualify) {
    // Runs through all 256 byte values; those above 127 turn negative where char is signed and
    // must still be answered false.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(CharIsNum(static_cast<char>(code)), code >= '0' && code <= '9') << code;
    EXPECT_EQ(SomenteNumeros("12.345.678/0001-95"), "12345678000195");
    // Arabic-Indic and full-width digits are not ASCII digits.
    EXPECT_EQ(SomenteNumeros("1\xD9\xA3"
                             "2\xEF\xBC\x93"),
              "12");
    EXPECT_EQ(SomenteNumeros(""), "");
}

struct CnpjCase {
    const char* name;
    const char* typed;
    const char* inAddress;
};

// GoogleTest finds this overload by the argument's type and shows the row's name in messages
// instead of its raw bytes.
void PrintTo(const CnpjCase& c, std::ostream* out) {
    *out << c.name;
}

class CnpjForAddress : public testing::TestWithParam<CnpjCase> {};

// Punctuation, blanks and bytes outside ASCII drop out and letters are raised: 12.abc.345/01de-35
// becomes 12ABC34501DE35.
TEST_P(CnpjForAddress, KeepsAsciiDigitsAndUpperCasedLetters) {
    EXPECT_EQ(cnpjForAddress(GetParam().typed), GetParam().inAddress);
}

// The accented literal is split because a hex escape takes in every hex digit after it; in one
// piece, the 3 would become part of the escape.
INSTANTIATE_TEST_SUITE_P(Cases, CnpjForAddress,
                         testing::Values(CnpjCase{"Punctuated", "12.345.678/0001-95", "12345678000195"},
                                         CnpjCase{"Blanks", " 12 345 678 0001 95 ", "12345678000195"},
                                         CnpjCase{"Alphanumeric", "12.ABC.345/01DE-35", "12ABC34501DE35"},
                                         CnpjCase{"LowerCaseLetters", "12.abc.345/01de-35", "12ABC34501DE35"},
                                         CnpjCase{"AccentedLettersDropped",
                                                  "12\xC3\x81"
                                                  "3",
                                                  "123"},
                                         CnpjCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PercentEncode, EncodesEverythingOutsideTheUnreservedSet) {
    EXPECT_EQ(percentEncode("35240612345678000195550010000000011000000019"),
              "35240612345678000195550010000000011000000019");
    EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
    // The percent sign itself turns into %25, so typed text cannot pass for an escape, and CR and
    // LF become %0D%0A and cannot break a request line.
    EXPECT_EQ(percentEncode("a b&c=d#e?f/g%h\r\n+"), "a%20b%26c%3Dd%23e%3Ff%2Fg%25h%0D%0A%2B");
    // Encoding goes by byte, not by character, so one two-byte letter gives two escapes.
    EXPECT_EQ(percentEncode("\xC3\xA7"), "%C3%A7");
}

TEST(Utf8, AcceptsWellFormedAndRejectsTheRest) {
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("/tmp/Pa\xC3\xA7oca/"));
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xFF"));
    EXPECT_FALSE(isValidUtf8("Pa\xE7oca"));    // Latin-1
    // Decoded loosely, these two bytes would give 0x2F, a slash in a longer form than it needs.
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));     // overlong
    // The bits add up to D800, one half of a UTF-16 pair and no character by itself.
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(isValidUtf8("\xE2\x82"));     // cut short
}

struct CommandLineCase {
    const char* name;
    const char* line;
    std::vector<std::string> arguments;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

class SplitCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(SplitCommandLine, GivesTheArgumentsInTheirPlaces) {
    EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().arguments);
}

// A quote only switches quoting on or off and a backslash is an ordinary character, so a quoted
// folder may end in a backslash and the quote after it still closes. In "x""y z" the inner pair
// switches quoting off and on again, giving xy z. An empty quoted argument has to stay, or K would
// move from third place to second.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    testing::Values(CommandLineCase{"Plain", "baixar-xml 123 KEY C:\\XML\\", {"baixar-xml", "123", "KEY", "C:\\XML\\"}},
                    CommandLineCase{"RunsOfControlCharacters", " a\t\t b \r\n c ", {"a", "b", "c"}},
                    CommandLineCase{"QuotedFolderEndingInBackslash",
                                    "p 1 K \"C:\\Meus XML\\\" extra",
                                    {"p", "1", "K", "C:\\Meus XML\\", "extra"}},
                    CommandLineCase{"QuotesInsideAnArgument", "p ab\"c d\"e", {"p", "abc de"}},
                    CommandLineCase{"DoubledQuotesAreDropped", "p a\"\"b \"x\"\"y z\"", {"p", "ab", "xy z"}},
                    CommandLineCase{"EmptyQuotedArgumentKeepsItsPlace", "p \"\" K", {"p", "", "K"}},
                    CommandLineCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunCase {
    const char* name;
    const char* cnpj;
    const char* key;
    const char* folder;
    const char* address;
    const char* file;
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

class ComposeRun : public testing::TestWithParam<RunCase> {};

// The key is percent-encoded in the address but kept as typed in the file name and the wait text:
// 35 24&x#y ends the address as 35%2024%26x%23y.xml and the file as 35 24&x#y.xml.
TEST_P(ComposeRun, BuildsAddressAndDestination) {
    const RunCase& c = GetParam();
    RunTargets targets = composeRun("docs.example:8443", c.cnpj, c.key, c.folder);
    EXPECT_EQ(targets.sUrlBase, c.address);
    EXPECT_EQ(targets.sCaminhoSalvarArq, c.file);
    EXPECT_EQ(targets.waitText, std::string("\r\n\r\nConsultado Chave: \r\n") + c.key);
}

// Folder, key and .xml are joined with no separator put in: /srv/xml and K give /srv/xmlK.xml, so
// the caller has to end the folder with one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeRun,
    testing::Values(RunCase{"PunctuatedCnpj", "12.345.678/0001-95", "3524", "/srv/xml/",
                            "https://docs.example:8443/_lib/file/doc/xml/12345678000195/3524.xml", "/srv/xml/3524.xml"},
                    RunCase{"AlphanumericCnpj", "12.ABC.345/01DE-35", "3524", "/srv/xml/",
                            "https://docs.example:8443/_lib/file/doc/xml/12ABC34501DE35/3524.xml", "/srv/xml/3524.xml"},
                    RunCase{"KeyWithInnerBlanksAndPunctuation", "1", "35 24&x#y", "/srv/",
                            "https://docs.example:8443/_lib/file/doc/xml/1/35%2024%26x%23y.xml", "/srv/35 24&x#y.xml"},
                    RunCase{"AccentedFolder", "1", "K", "/srv/Servi\xC3\xA7os/",
                            "https://docs.example:8443/_lib/file/doc/xml/1/K.xml", "/srv/Servi\xC3\xA7os/K.xml"},
                    RunCase{"FolderWithoutSeparator", "1", "K", "/srv/xml",
                            "https://docs.example:8443/_lib/file/doc/xml/1/K.xml", "/srv/xmlK.xml"},
                    RunCase{"AllEmpty", "", "", "", "https://docs.example:8443/_lib/file/doc/xml//.xml", ".xml"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComposeQueryUrl, EncodesTheValuesAndKeepsEmptyOnes) {
    EXPECT_EQ(composeQueryUrl("docs.example", "12.ABC.345/01DE-35", "3524"),
              "https://docs.example/ConsultaDistDFe.php?cnpj=12ABC34501DE35&chave=3524");
    EXPECT_EQ(composeQueryUrl("docs.example", "", ""), "https://docs.example/ConsultaDistDFe.php?cnpj=&chave=");
    // The & and = inside the key are encoded, so it cannot add a second cnpj parameter, and the
    // encoded # cannot cut the query short.
    EXPECT_EQ(composeQueryUrl("docs.example", "1", "a&cnpj=2#x y\r\n"),
              "https://docs.example/ConsultaDistDFe.php?cnpj=1&chave=a%26cnpj%3D2%23x%20y%0D%0A");
}

struct KeyCase {
    const char* name;
    // A std::string and not a const char*, so that a row can hold a NUL byte inside the key.
    std::string key;
    bool safeOnPosix;
    bool safeOnWindows;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyIsSafeFileName : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyIsSafeFileName, ByTheRuleOfEachSystem) {
    EXPECT_EQ(keyIsSafePosixFileName(GetParam().key), GetParam().safeOnPosix);
    EXPECT_EQ(keyIsSafeWindowsFileName(GetParam().key), GetParam().safeOnWindows);
}

// Of these rows the POSIX rule refuses just those with a slash or a NUL byte. The Windows rule
// also refuses control characters, reserved punctuation, a dot or blank at the end, and device
// names. A device name counts in any letter case and with an extension, even after a blank, so prn
// .x is refused, while COM0, CONSOLE and xCON only resemble one and pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyIsSafeFileName,
    ::testing::Values(KeyCase{"RealKey", "35240612345678000195550010000000011000000019", true, true},
                      KeyCase{"Empty", "", true, true}, KeyCase{"DotDot", "..", true, false},
                      KeyCase{"InnerBlanksAndPunctuation", "35 24&x#y", true, true},
                      KeyCase{"Accented", "Servi\xC3\xA7o", true, true},
                      KeyCase{"ParentFolder", "../etc/passwd", false, false}, KeyCase{"Slash", "a/b", false, false},
                      KeyCase{"Nul", std::string("a\0b", 3), false, false}, KeyCase{"Backslash", "a\\b", true, false},
                      KeyCase{"DriveColon", "C:x", true, false}, KeyCase{"StreamColon", "a:stream", true, false},
                      KeyCase{"Star", "a*", true, false}, KeyCase{"Question", "a?", true, false},
                      KeyCase{"Quote", "a\"b", true, false}, KeyCase{"Less", "a<b", true, false},
                      KeyCase{"Greater", "a>b", true, false}, KeyCase{"Pipe", "a|b", true, false},
                      KeyCase{"ControlCharacter", "a\x1F" "b", true, false}, KeyCase{"Tab", "a\tb", true, false},
                      KeyCase{"Con", "CON", true, false}, KeyCase{"NulLowerCase", "nul", true, false},
                      KeyCase{"AuxWithExtension", "Aux.txt", true, false}, KeyCase{"Com1", "COM1", true, false},
                      KeyCase{"Lpt9", "lpt9", true, false}, KeyCase{"PrnBlankThenDot", "prn .x", true, false},
                      KeyCase{"Com0IsNoDevice", "COM0", true, true}, KeyCase{"ConsoleIsNoDevice", "CONSOLE", true, true},
                      KeyCase{"DeviceInsideName", "xCON", true, true}, KeyCase{"TrailingDot", "a.", true, false},
                      KeyCase{"TrailingBlank", "a ", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A backslash divides the two rules, so the answer to it shows which one keyIsSafeFileName
// follows; a slash is refused by both.
TEST(KeyIsSafeFileName, FollowsTheRuleOfThisSystem) {
#ifdef _WIN32
    EXPECT_FALSE(keyIsSafeFileName("a\\b"));
#else
    EXPECT_TRUE(keyIsSafeFileName("a\\b"));
#endif
    EXPECT_FALSE(keyIsSafeFileName("a/b"));
}

// Serves two suites: libcurl is the text expected from httpsProxyOf in one and from noProxyOf in
// the other.
struct ProxyCase {
    const char* name;
    std::string settings;
    std::string libcurl;
};

void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpsProxyOf : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(HttpsProxyOf, TakesTheHttpsEntryOrTheOneForAll) {
    EXPECT_EQ(httpsProxyOf(GetParam().settings), GetParam().libcurl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpsProxyOf,
    ::testing::Values(ProxyCase{"None", "", ""}, ProxyCase{"OneForAll", "proxy.corp:8080", "http://proxy.corp:8080"},
                      ProxyCase{"PerScheme", "http=p1:80;https=p2:8443;ftp=p3:21", "http://p2:8443"},
                      ProxyCase{"SchemeInCapitals", "HTTPS=p2:8443", "http://p2:8443"},
                      ProxyCase{"OnlyHttpEntry", "http=p1:80", ""},
                      ProxyCase{"HttpsBeforeForAll", "p0:3128 https=p2:8443", "http://p2:8443"},
                      ProxyCase{"WithScheme", "https=http://p2:8443", "http://p2:8443"}),
    [](const auto& info) { return std::string(info.param.name); });

class NoProxyOf : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(NoProxyOf, BecomesLibcurlsList) {
    EXPECT_EQ(noProxyOf(GetParam().settings), GetParam().libcurl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyOf,
    ::testing::Values(ProxyCase{"None", "", ""}, ProxyCase{"Hosts", "intranet;docs.corp", "intranet,docs.corp"},
                      ProxyCase{"Subdomains", "*.corp.example", ".corp.example"},
                      ProxyCase{"Networks", "10.*; 192.168.* ;192.168.1.*", "10.0.0.0/8,192.168.0.0/16,192.168.1.0/24"},
                      ProxyCase{"Everything", "*", "*"}, ProxyCase{"LocalLeftOut", "<local>;a", "a"},
                      ProxyCase{"OtherWildcardsLeftOut", "*corp*;a*b;300.*;x.*", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChoiceCase {
    const char* name;
    InternetSettings settings;
    // nullopt means that automatic configuration gave no answer, and the manual proxy then counts;
    // an answer, even one that names no proxy, settles the matter.
    std::optional<std::string> automaticAnswer;
    ProxyChoice choice;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ProxyChoiceTest, FollowsAutomaticConfigurationThenTheManualProxy) {
    EXPECT_EQ(proxyChoice(GetParam().settings, GetParam().automaticAnswer), GetParam().choice);
}

// Holds both a script and a manual proxy, so the rows using it show which of the two decides.
const InternetSettings manualAndScript{true, "http://wpad.corp/proxy.pac", "manual.corp:3128", "intranet;*.corp"};

// A proxy named by the script comes without the manual exceptions; when the script fails, the
// manual proxy returns together with its list, rewritten as intranet,.corp. Of several proxies
// named, the first is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChoiceTest,
    ::testing::Values(
        ChoiceCase{"NothingSet", {}, std::nullopt, {"", ""}},
        ChoiceCase{"ManualOnly",
                   {false, "", "manual.corp:3128", "intranet"},
                   std::nullopt,
                   {"http://manual.corp:3128", "intranet"}},
        ChoiceCase{"ScriptNamesAProxy", manualAndScript, "pac.corp:8080", {"http://pac.corp:8080", ""}},
        ChoiceCase{
            "ScriptNamesSeveral", manualAndScript, "pac1.corp:8080; pac2.corp:8080", {"http://pac1.corp:8080", ""}},
        ChoiceCase{"ScriptSaysDirect", manualAndScript, "", {"", ""}},
        ChoiceCase{"ScriptFailedOrLate", manualAndScript, std::nullopt, {"http://manual.corp:3128", "intranet,.corp"}},
        ChoiceCase{"ScriptFailedNoManualProxy", {true, "http://wpad.corp/proxy.pac", "", ""}, std::nullopt, {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });
