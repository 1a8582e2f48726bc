/*
 * Keeps the newest sign heard, ignoring older ones reported late, and measures the silence since
 * against the bound.
 */
#include "Stall.h"

namespace retrieval {

void Stall::heard(Clock::time_point at) {
    if (at < m_since || (m_heard && at <= m_last)) return;
    m_heard = true;
    m_last = at;
}

bool Stall::stalledAt(Clock::time_point now) const {
    return m_bound.count() > 0 && m_heard && now - m_last >= m_bound;
}

} // namespace retrieval
