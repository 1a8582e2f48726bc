#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace retrieval {

// How long one document's transfers may still wait out a server that asked them to come back later (429 or 503
// with Retry-After). A run makes one when its settings allow waiting; the windowed start never waits.
struct RetryBudget {
    std::chrono::steady_clock::time_point deadline;
    long long lastWaitSeconds = 0; // each wait is at least twice the one before
};

// The seconds a Retry-After value asks for: delta-seconds or an HTTP date (as now is, a date past gives 0);
// nullopt when it is neither. In 64 bits on every system: a long has 32 on Windows, where a date far ahead wrapped.
std::optional<long long> retryAfterSeconds(std::string_view value, std::time_t now);

// The time an HTTP date names ("Sat, 02 Jan 2027 12:00:00 GMT"), in seconds since 1970; nullopt when it is none.
std::optional<long long> httpDateSeconds(std::string_view value);

// After a transfer that ended with status and the answer's Retry-After value, if any: when it is 429 or 503 with
// a Retry-After that fits the budget, waits that long, and at least twice the document's wait before (ending early
// when cancelled), and returns true, for the transfer to be made again.
bool waitedOutRetryAfter(const std::optional<std::string>& retryAfter, long status, RetryBudget* budget,
                         const std::atomic<bool>* cancelled);

} // namespace retrieval
