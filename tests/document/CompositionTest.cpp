/*
 * Pins down, as exact strings, what one run's CNPJ, key and folder are turned into: the document
 * address, the destination path, the waiting text and the query address. The second half judges
 * whether a key can serve as a file name, calling the POSIX rule and the Windows rule directly, so
 * both are exercised whichever system runs the tests. Only the last test goes through the function
 * that depends on the platform.
 */
#include "Composition.h"

#include <gtest/gtest.h>

#include <string>

using namespace retrieval;

// The first three values after the name go into composeRun; address and file are the exact results
// expected back.
struct RunCase {
    const char* name;
    const char* cnpj;
    const char* key;
    const char* folder;
    const char* address;
    const char* file;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RunCase;
// without it a failure would show the struct's raw bytes.
void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.name;
}

class ComposeRun : public testing::TestWithParam<RunCase> {};

TEST_P(ComposeRun, BuildsAddressAndDestination) {
    const RunCase& c = GetParam();
    RunTargets targets = composeRun("docs.example:8443", c.cnpj, c.key, c.folder);
    EXPECT_EQ(targets.sUrlBase, c.address);
    EXPECT_EQ(targets.sCaminhoSalvarArq, c.file);
    // The waiting text carries the key as given, not in its percent-encoded form.
    EXPECT_EQ(targets.waitText, std::string("\r\n\r\nConsultado Chave: \r\n") + c.key);
}

// The same key takes two forms: "35 24&x#y" becomes "35%2024%26x%23y" in the address but stays
// unchanged in the file path. The folder is joined with no separator added, so "/srv/xml" and "K"
// give "/srv/xmlK.xml"; callers must supply the final slash. Empty values are not refused here.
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
    // Unencoded, the "&" in this key would begin a second cnpj parameter and the "#" would cut off
    // the rest as a fragment.
    EXPECT_EQ(composeQueryUrl("docs.example", "1", "a&cnpj=2#x y\r\n"),
              "https://docs.example/ConsultaDistDFe.php?cnpj=1&chave=a%26cnpj%3D2%23x%20y%0D%0A");
}

// The key is a std::string because one case holds a NUL byte, at which a plain C string would end.
struct KeyCase {
    const char* name;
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

// ".." passes the POSIX rule, and with ".xml" appended it is an ordinary name; the Windows rule
// refuses it, as it does other names ending in a dot. Device names count in either case and also
// before an extension, while "COM0" and "xCON" are ordinary. The literal "a\x1F" "b" is split
// because the hex escape would otherwise swallow the "b" as a further digit.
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

// A backslash tells the two rules apart, so it shows which one was picked; a slash is refused
// under both and needs no condition.
TEST(KeyIsSafeFileName, FollowsTheRuleOfThisSystem) {
#ifdef _WIN32
    EXPECT_FALSE(keyIsSafeFileName("a\\b"));
#else
    EXPECT_TRUE(keyIsSafeFileName("a\\b"));
#endif
    EXPECT_FALSE(keyIsSafeFileName("a/b"));
}
