#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace retrieval {

// What one of a run's roads heard from the server: it was not taken (a key refused, a folder that cannot take the
// file, a document saved at once needs no query), an answer came, whatever its status, or none at all (no
// connection, no TLS session, no status line, a name lookup that got no answer).
enum class Heard { notAsked, answered, unanswered };

struct RoadsHeard {
    Heard download = Heard::notAsked; // the first download and, when there is one, the second
    Heard query = Heard::notAsked;
};

// A list's judgement of a server that has stopped answering (or a firewall, a proxy that swallows the connections),
// which would cost each document its bounds, hours for a nightly list. Each road is judged on its own, so that the
// query answering straight does not hide a download that never gets through, and the other way round: after
// inARowToProbe documents in a row whose download (or whose query) got no answer, the list starts no more of them
// but probes with one at a time, after waits that double from firstProbeWait, while the probing has lasted less
// than probingBound; then it gives up, and every document left is not tried. An answer on the road that tripped,
// or a document saved, puts it back to work. A document that took neither road changes nothing.
class SilentServer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t inARowToProbe = 8;
    static constexpr Clock::duration firstProbeWait = std::chrono::seconds(5);
    static constexpr Clock::duration probingBound = std::chrono::seconds(60);

    enum class State { answering, probed, givenUp };

    // A document's run ended: what its roads heard, whether it was saved, whether it was the probe, and its cause.
    void ended(const RoadsHeard& heard, bool saved, bool wasProbe, const std::string& cause,
               Clock::time_point now = Clock::now());

    State state() const { return m_state; }
    // How long to wait before the next probe.
    Clock::duration probeWait() const { return m_probeWait; }
    // Why the documents left are not tried: the road that got no answer, and in how many documents in a row.
    std::string whyGivenUp() const;
    // What the last document that got no answer was told (a proxy's refusal, a time-out): what was last seen.
    std::string lastCause() const;

private:
    size_t m_downloadsInARow = 0;
    size_t m_queriesInARow = 0;
    std::string m_lastCause; // of the last document that got no answer
    State m_state = State::answering;
    Clock::time_point m_probingSince{};
    Clock::duration m_probeWait = firstProbeWait;
};

} // namespace retrieval
