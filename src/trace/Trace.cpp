#include "Trace.h"

#include "Text.h"

#include <cstdio>
#include <ctime>

namespace retrieval {

void Trace::failed(const std::string& why) {
    m_silent = true;
    if (m_unwritable) m_unwritable(why);
}

void Trace::line(std::string_view document, std::string_view text) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "+%.3f s ", seconds);
    std::string whole = stamp;
    // Whatever a line carries from outside (a server's bytes, a list's key), it stays one line of plain text, and
    // a bounded one.
    if (!document.empty()) {
        whole += '[';
        whole += shown(document, 128);
        whole += "] ";
    }
    whole += shown(text, maxLineBytes - 256);
    whole += '\n';
    std::lock_guard lock(m_mutex);
    if (m_silent || !m_sink) return;
    std::string why;
    if (!write(whole, why)) failed(why);
}

// The wall clock once, at the top: every other line counts from here.
void Trace::begin() {
    const std::time_t now = std::time(nullptr);
    char clock[32] = "?";
    if (const std::tm* utc = std::gmtime(&now)) std::strftime(clock, sizeof clock, "%Y-%m-%dT%H:%M:%SZ", utc);
    line({}, std::string("início do trace: ") + clock + ", " + systemDescription());
}

std::string excerpt(std::string_view text, size_t max) {
    return shown(text, max);
}

std::string withoutCredentials(std::string_view text) {
    std::string result(text);
    for (size_t from = 0; (from = result.find("://", from)) != std::string::npos;) {
        from += 3;
        // A quote is no end: a password may hold one.
        const size_t end = result.find_first_of("/?# \t", from);
        const size_t at = result.rfind('@', end == std::string::npos ? result.size() : end);
        if (at == std::string::npos || at < from) continue;
        result.replace(from, at - from, "(credenciais omitidas)");
    }
    return result;
}

} // namespace retrieval
