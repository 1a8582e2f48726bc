/*
 * Turns Retry-After and date values into seconds, and sleeps out the wait a server asked for on
 * the calling thread. Each wait begun is stored in the caller's budget and sets the floor for the
 * next, until the deadline leaves too little room.
 */
#include "Retry.h"

#include "Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>
#include <thread>

namespace retrieval {

std::optional<long long> retryAfterSeconds(std::string_view value, std::time_t now) {
    const std::string text = trimmed(value);
    if (text.empty()) return std::nullopt;
    // Digits alone are settled here, before curl_getdate, which would read eight of them, such as
    // 20270102, as a calendar date.
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        long long seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // More than 64 bits hold is more than any budget.
        return error == std::errc() && end == text.data() + text.size() ? seconds : LLONG_MAX;
    }
    const std::time_t date = curl_getdate(text.c_str(), nullptr);
    if (date == -1) return std::nullopt;
    return date > now ? static_cast<long long>(date) - static_cast<long long>(now) : 0LL;
}

std::optional<long long> httpDateSeconds(std::string_view value) {
    const std::string text = trimmed(value);
    const std::time_t date = text.empty() ? -1 : curl_getdate(text.c_str(), nullptr);
    if (date == -1) return std::nullopt;
    return static_cast<long long>(date);
}

bool waitedOutRetryAfter(const std::optional<std::string>& retryAfter, long status, RetryBudget* budget,
                         const std::atomic<bool>* cancelled) {
    if (!budget || (status != 429 && status != 503) || !retryAfter) return false;
    const std::optional<long long> asked = retryAfterSeconds(*retryAfter, std::time(nullptr));
    if (!asked) return false;
    // At least a second, and twice the wait before: a server that keeps saying "now" (or a date past) is asked a few
    // times in the budget, not every second.
    const long long seconds = std::max({*asked, 1LL, 2 * budget->lastWaitSeconds});
    const auto now = std::chrono::steady_clock::now();
    // The time left is cut to whole seconds: with 9.9 s left, a wait of 9 fits and one of 10 does
    // not. LLONG_MAX ends here too, before the addition below could overflow.
    if (seconds > std::chrono::duration_cast<std::chrono::seconds>(budget->deadline - now).count()) return false;
    // Stored only once the wait fits, so the doubling above stays small: a server repeating 0 is
    // waited for 1, 2, 4, then 8 s.
    budget->lastWaitSeconds = seconds;
    const auto until = now + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (cancelled && cancelled->load()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(100), until - std::chrono::steady_clock::now()));
    }
    return true;
}

} // namespace retrieval
