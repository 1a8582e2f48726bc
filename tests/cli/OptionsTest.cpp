/*
 * Checks how cli::parseOptions reads a command line, from the start a host system makes with plain
 * arguments to the starts led by options. Each row of the table feeds one argument list to the
 * single parameterized test, which compares five fields of the result: three flags, the arguments
 * left over and the error text. The row's name becomes the test's name and is what a failure
 * prints. The separate test at the end covers skipExisting, which the rows do not hold, together
 * with withWindows() and windowedList().
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The rows fill this by position, so the order of the fields is part of the table: three
// neighbouring bools swapped here would still compile and silently change what each row expects.
struct OptionsCase {
    const char* name;
    // The program's own name is not in it: the rows begin with the first real argument, whether
    // that is a CNPJ or an option.
    std::vector<std::string> arguments;
    // True only in the rows whose first argument is no option, or that have none at all. A start
    // such as --trace t.log 1 2 /srv/ expects false here although it is neither unattended nor in
    // error.
    bool windowed;
    // Expected as read even when the start is refused: --unattended 1 2 gives true along with an
    // error.
    bool unattended;
    bool json;
    // What remains once the options and their values are taken out, in its order: --list notas.txt
    // 1 /srv/ leaves 1 and /srv/. A refused start keeps them too, and after a plain first argument
    // even --unattended stays in here.
    std::vector<std::string> positional;
    // Compared as a whole, so rewording a message means changing its row. The number in it counts
    // the positional arguments only: --unattended 1 2 is three arguments and reports 2.
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OptionsCase; without it a failing row would be printed as raw bytes.
void PrintTo(const OptionsCase& row, std::ostream* out) {
    *out << row.name;
}

class OptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, ReadsTheStart) {
    const OptionsCase& row = GetParam();
    // Parsed once and then checked with EXPECT, not ASSERT, so that one wrong field does not hide
    // the others of the same row.
    const cli::Options options = cli::parseOptions(row.arguments);
    EXPECT_EQ(options.windowed, row.windowed);
    EXPECT_EQ(options.unattended, row.unattended);
    EXPECT_EQ(options.json, row.json);
    EXPECT_EQ(options.positional, row.positional);
    EXPECT_EQ(options.error, row.error);
}

// Whatever a host system passes first that is none of the options stays the windowed start, untouched.
INSTANTIATE_TEST_SUITE_P(
    Starts, OptionsTest,
    testing::Values(
        OptionsCase{"HostSystemsStart",
                    {"12.345.678/0001-95", "3524", "C:\\XML\\"},
                    true,
                    false,
                    false,
                    {"12.345.678/0001-95", "3524", "C:\\XML\\"},
                    ""},
        OptionsCase{"NoArguments", {}, true, false, false, {}, ""},
        OptionsCase{"EmptyFirstArgument", {"", "3524", "/srv/"}, true, false, false, {"", "3524", "/srv/"}, ""},
        OptionsCase{"FirstArgumentWithDashesButNoOption",
                    {"--cnpj", "3524", "/srv/"},
                    true,
                    false,
                    false,
                    {"--cnpj", "3524", "/srv/"},
                    ""},
        OptionsCase{"AnOptionAfterTheFirstArgumentIsAnArgument",
                    {"1", "--unattended", "/srv/"},
                    true,
                    false,
                    false,
                    {"1", "--unattended", "/srv/"},
                    ""},
        OptionsCase{"Unattended", {"--unattended", "1", "2", "/srv/"}, false, true, false, {"1", "2", "/srv/"}, ""},
        OptionsCase{"UnattendedJson",
                    {"--unattended", "--json", "1", "2", "/srv/"},
                    false,
                    true,
                    true,
                    {"1", "2", "/srv/"},
                    ""},
        OptionsCase{
            "JsonFirst", {"--json", "--unattended", "1", "2", "/srv/"}, false, true, true, {"1", "2", "/srv/"}, ""},
        OptionsCase{"DoubleDashEndsTheOptions",
                    {"--unattended", "--", "--1", "2", "/srv/"},
                    false,
                    true,
                    false,
                    {"--1", "2", "/srv/"},
                    ""},
        OptionsCase{"JsonAlone",
                    {"--json", "1", "2", "/srv/"},
                    false,
                    false,
                    true,
                    {"1", "2", "/srv/"},
                    "--json precisa de --unattended"},
        OptionsCase{"UnknownOption",
                    {"--unattended", "--quiet", "1", "2", "/srv/"},
                    false,
                    true,
                    false,
                    {"1", "2", "/srv/"},
                    "opção desconhecida --quiet"},
        OptionsCase{"TooFewArguments",
                    {"--unattended", "1", "2"},
                    false,
                    true,
                    false,
                    {"1", "2"},
                    "esperados CNPJ CHAVE-DE-ACESSO PASTA-DE-DESTINO depois das opções, vieram 2 argumento(s)"},
        OptionsCase{"TooManyArguments",
                    {"--unattended", "1", "2", "/srv/", "x"},
                    false,
                    true,
                    false,
                    {"1", "2", "/srv/", "x"},
                    "esperados CNPJ CHAVE-DE-ACESSO PASTA-DE-DESTINO depois das opções, vieram 4 argumento(s)"},
        OptionsCase{"AListWithTheWindows", {"--list", "notas.txt", "1", "/srv/"}, false, false, false, {"1", "/srv/"},
                    ""},
        OptionsCase{"AListInJsonWithTheWindows", {"--json", "--list", "notas.txt", "1", "/srv/"}, false, false, true,
                    {"1", "/srv/"}, "--json precisa de --unattended"},
        // A host whose start can take an option first traces the windowed start too.
        OptionsCase{"ATraceWithTheWindows", {"--trace", "t.log", "1", "2", "/srv/"}, false, false, false,
                    {"1", "2", "/srv/"}, ""},
        OptionsCase{"ATraceWithoutItsFile", {"--trace"}, false, false, false, {},
                    "--trace precisa de um arquivo, ou - para a saída de erro"},
        OptionsCase{"SkipExistingWithTheWindows", {"--skip-existing", "1", "2", "/srv/"}, false, false, false,
                    {"1", "2", "/srv/"}, ""},
        OptionsCase{"SkipExistingUnattended", {"--unattended", "--skip-existing", "1", "2", "/srv/"}, false, true,
                    false, {"1", "2", "/srv/"}, ""},
        OptionsCase{"SkipExistingInTheCheckUp", {"--diagnostico", "--skip-existing", "/srv/"}, false, false, false,
                    {"/srv/"}, "--skip-existing vale para documentos, não para --diagnostico"},
        OptionsCase{"Help", {"--help"}, false, false, false, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Asked for, it keeps the windows it names, or none; without it nothing is skipped, the host systems' start least
// of all.
TEST(SkipExistingOption, IsReadWhereverTheStartTakesOptions) {
    EXPECT_FALSE(cli::parseOptions({"1", "2", "/srv/"}).skipExisting);
    // The first argument decides: 1 is no option, so the --skip-existing after it is one of the
    // host's arguments and switches nothing on.
    EXPECT_FALSE(cli::parseOptions({"1", "--skip-existing", "/srv/"}).skipExisting);
    EXPECT_FALSE(cli::parseOptions({"--unattended", "1", "2", "/srv/"}).skipExisting);
    const cli::Options windows = cli::parseOptions({"--skip-existing", "1", "2", "/srv/"});
    EXPECT_TRUE(windows.skipExisting && windows.withWindows() && !windows.windowedList());
    // The option is read after another option's value as well: notas.txt belongs to --list, and
    // the reading of options goes on behind it.
    const cli::Options list = cli::parseOptions({"--list", "notas.txt", "--skip-existing", "1", "/srv/"});
    EXPECT_TRUE(list.skipExisting && list.windowedList());
    const cli::Options unattended = cli::parseOptions({"--unattended", "--skip-existing", "1", "2", "/srv/"});
    EXPECT_TRUE(unattended.skipExisting && !unattended.withWindows());
}

} // namespace
