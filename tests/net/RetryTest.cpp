/*
 * Checks how a Retry-After value becomes a number of seconds, given either as a count or as an
 * HTTP date measured against a fixed current time, so the results do not depend on the clock.
 */
#include "Retry.h"

#include <gtest/gtest.h>

#include <climits>

#include <optional>
#include <string>

namespace {

struct RetryAfterCase {
    const char* name;
    std::string value;
    std::optional<long long> seconds;
};

void PrintTo(const RetryAfterCase& row, std::ostream* out) {
    *out << row.name;
}

class RetryAfterTest : public testing::TestWithParam<RetryAfterCase> {};

// 1994-11-06 08:49:37 UTC, the date of RFC 9110's example.
constexpr std::time_t now = 784111777;

TEST_P(RetryAfterTest, ReadsSecondsOrADate) {
    EXPECT_EQ(retrieval::retryAfterSeconds(GetParam().value, now), GetParam().seconds);
}

// 08:50:07 lies 30 seconds after now, hence 30; a past date gives 0, meaning no wait, not
// std::nullopt, which is kept for text that is neither form. A count too large for the type stops
// at LLONG_MAX instead of overflowing.
INSTANTIATE_TEST_SUITE_P(
    Values, RetryAfterTest,
    testing::Values(RetryAfterCase{"Seconds", "120", 120LL}, RetryAfterCase{"Zero", "0", 0LL},
                    RetryAfterCase{"Blanks", " 5 ", 5LL},
                    RetryAfterCase{"BeyondALong", "99999999999999999999999", LLONG_MAX},
                    RetryAfterCase{"PastA32BitLong", "4000000000", 4000000000LL},
                    // A long has 32 bits on Windows: this wrapped negative there.
                    RetryAfterCase{"ADateIn2100", "Fri, 01 Jan 2100 00:00:00 GMT", 4102444800LL - now},
                    RetryAfterCase{"ADateAhead", "Sun, 06 Nov 1994 08:50:07 GMT", 30LL},
                    RetryAfterCase{"ADatePast", "Sun, 06 Nov 1994 08:00:00 GMT", 0LL},
                    RetryAfterCase{"Negative", "-1", std::nullopt}, RetryAfterCase{"Fraction", "1.5", std::nullopt},
                    RetryAfterCase{"Words", "soon", std::nullopt}, RetryAfterCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
