#include "Stall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using retrieval::Stall;

struct StallCase {
    const char* name;
    std::chrono::milliseconds bound;
    std::vector<std::chrono::milliseconds> heard; // after the transfer's start (negative: before it)
    std::chrono::milliseconds at;
    bool stalled;
};

void PrintTo(const StallCase& row, std::ostream* out) {
    *out << row.name;
}

// A byte every step, from the start until last.
std::vector<std::chrono::milliseconds> every(std::chrono::milliseconds step, std::chrono::milliseconds last) {
    std::vector<std::chrono::milliseconds> times;
    for (auto at = 0ms; at <= last; at += step)
        times.push_back(at);
    return times;
}

class StallTest : public testing::TestWithParam<StallCase> {};

TEST_P(StallTest, IsATimeWithNoByteAtAll) {
    const auto start = Stall::Clock::now();
    Stall stall(GetParam().bound, start);
    for (const auto after : GetParam().heard)
        stall.heard(start + after);
    EXPECT_EQ(stall.stalledAt(start + GetParam().at), GetParam().stalled);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StallTest,
    testing::Values(
        // Before any sign of the server the connection's own bound holds.
        StallCase{"NothingYet", 2000ms, {}, 60000ms, false},
        StallCase{"HeardJustNow", 2000ms, {0ms}, 1999ms, false},
        StallCase{"TheBoundReached", 2000ms, {0ms}, 2000ms, true},
        StallCase{"PastTheBound", 2000ms, {0ms}, 5000ms, true},
        // A byte every 1.5 s for a minute: never a gap as long as the bound.
        StallCase{"SlowButNeverStopping", 2000ms, every(1500ms, 60000ms), 61000ms, false},
        StallCase{"SlowThenStopped", 2000ms, {0ms, 1500ms, 3000ms}, 5000ms, true},
        StallCase{"ABurstThenSilence", 2000ms, {0ms, 1ms, 2ms, 3ms}, 2003ms, true},
        // Told out of order (a record noted before a header handed over): the latest counts.
        StallCase{"TheLatestCounts", 2000ms, {3000ms, 1000ms}, 4500ms, false},
        // An earlier transfer's record on the same handle is none of this one's.
        StallCase{"AnEarlierTransfers", 2000ms, {-5000ms}, 1000ms, false},
        StallCase{"NoBound", 0ms, {0ms}, 60000ms, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
