#include "Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace retrieval;

TEST(Trimmed, RemovesOnlyCodesUpTo32AtBothEnds) {
    EXPECT_EQ(trimmed("  \t\r\n 12 34 \x01\x1f "), "12 34");
    EXPECT_EQ(trimmed(std::string("\0abc\0", 5)), "abc");
    EXPECT_EQ(trimmed(""), "");
    EXPECT_EQ(trimmed(" \t "), "");
    // U+00A0 (no-break space) is not a blank here.
    EXPECT_EQ(trimmed("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
}

TEST(Digits, OnlyAsciiDigitsQualify) {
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

void PrintTo(const CnpjCase& c, std::ostream* out) {
    *out << c.name;
}

class CnpjForAddress : public testing::TestWithParam<CnpjCase> {};

TEST_P(CnpjForAddress, KeepsAsciiDigitsAndUpperCasedLetters) {
    EXPECT_EQ(cnpjForAddress(GetParam().typed), GetParam().inAddress);
}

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
    EXPECT_EQ(percentEncode("a b&c=d#e?f/g%h\r\n+"), "a%20b%26c%3Dd%23e%3Ff%2Fg%25h%0D%0A%2B");
    EXPECT_EQ(percentEncode("\xC3\xA7"), "%C3%A7");
}

TEST(Utf8, AcceptsWellFormedAndRejectsTheRest) {
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("/tmp/Pa\xC3\xA7oca/"));
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xFF"));
    EXPECT_FALSE(isValidUtf8("Pa\xE7oca"));    // Latin-1
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));     // overlong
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
