#pragma once

#include <chrono>

namespace retrieval {

// A transfer's stall bound: so long with no byte at all from the server ends it, however slowly the bytes before
// came. Its clock runs from the first sign of the connection (its handshake's first record, a byte of an answer, the
// request gone over a connection kept from before), each byte starting it again; before that the connection's own
// bound holds.
class Stall {
public:
    using Clock = std::chrono::steady_clock;

    // No bound (zero or less): never stalled. Signs from before since (an earlier transfer's) are not this one's.
    Stall(std::chrono::milliseconds bound, Clock::time_point since) : m_bound(bound), m_since(since) {}

    void heard(Clock::time_point at);
    bool stalledAt(Clock::time_point now) const;

private:
    std::chrono::milliseconds m_bound;
    Clock::time_point m_since;
    bool m_heard = false;
    Clock::time_point m_last{};
};

} // namespace retrieval
