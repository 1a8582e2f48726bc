/*
 * Checks how the 44 digits of an access key are extracted from typed or prefixed text, and how the
 * last digit is judged against the one computed from the 43 before it. Each row gives a key and
 * the expected pair of digits, or none where the text does not hold exactly 44.
 */
#include "AccessKey.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace retrieval;

namespace {

struct CheckDigitCase {
    const char* name;
    std::string key;
    std::optional<CheckDigit> digit; // none: not judged
};

// GoogleTest finds this overload by argument type and prints the row's name instead of its raw
// bytes.
void PrintTo(const CheckDigitCase& row, std::ostream* out) {
    *out << row.name;
}

class CheckDigitOf : public testing::TestWithParam<CheckDigitCase> {};

TEST_P(CheckDigitOf, JudgesOnlyAKeyOf44Digits) {
    const CheckDigitCase& row = GetParam();
    const std::optional<CheckDigit> digit = checkDigitOf(row.key);
    // Fatal, because the lines below dereference both optionals; once they agree, the one return
    // covers both being empty.
    ASSERT_EQ(digit.has_value(), row.digit.has_value());
    if (!digit) return;
    EXPECT_EQ(digit->expected, row.digit->expected);
    EXPECT_EQ(digit->given, row.digit->given);
    EXPECT_EQ(digit->right(), row.digit->expected == row.digit->given);
}

// Weights 2 to 9 repeat from the right over the first 43 digits. WrongDigit sums to 598, remainder
// 4, so 11 - 4 = 7 is expected where 9 is given. RemainderOneGivesZero sums to 562, remainder 1,
// and 10 is written as 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, CheckDigitOf,
    testing::Values(
        // The weighted sum's remainder is 10: 11 less it.
        CheckDigitCase{"RightDigit", "35261211222333000181550010000001241876543211", CheckDigit{1, 1}},
        CheckDigitCase{"RemainderZeroGivesZero", "35261211222333000181550010000001231123456780", CheckDigit{0, 0}},
        CheckDigitCase{"RemainderOneGivesZero", "35261211222333000181550010000001241876540000", CheckDigit{0, 0}},
        CheckDigitCase{"WrongDigit", "35261211222333000181550010000001241876543299", CheckDigit{7, 9}},
        CheckDigitCase{"WrongWhereTheRemainderIsOne", "35261211222333000181550010000001241876540001",
                       CheckDigit{0, 1}},
        CheckDigitCase{"ADigitChangedBeforeIt", "35261211222333000181550010000001241876543311", CheckDigit{9, 1}},
        CheckDigitCase{"PunctuatedRight", "3526 1211 2223 3300 0181 5500 1000 0001 2418 7654 3211", CheckDigit{1, 1}},
        CheckDigitCase{"PunctuatedWrong", "35-2612-11.222.333/0001-81-55-001-000.000.124-187.654.329-9",
                       CheckDigit{7, 9}},
        CheckDigitCase{"WithTheModelsPrefix", "NFe35261211222333000181550010000001241876543211", CheckDigit{1, 1}},
        CheckDigitCase{"Shorter", "3526121122233300018155001000000124187654321", std::nullopt},
        CheckDigitCase{"Longer", "352612112223330001815500100000012418765432110", std::nullopt},
        CheckDigitCase{"AShortKey", "3524", std::nullopt},
        CheckDigitCase{"Empty", "", std::nullopt},
        CheckDigitCase{"NoDigits", "K", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDigitsOf, AreThe44DigitsOrNone) {
    EXPECT_EQ(keyDigitsOf("3526 1211 2223 3300 0181 5500 1000 0001 2418 7654 3211"),
              "35261211222333000181550010000001241876543211");
    // Too few digits give an empty string, not the digits found.
    EXPECT_EQ(keyDigitsOf("3524"), "");
}

} // namespace
