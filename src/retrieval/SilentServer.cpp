/*
 * Judges from the results of successive runs whether a server has stopped answering: silent
 * downloads and queries are counted apart, either count reaching the threshold starts probing, and
 * failed probes double the wait until it gives up.
 */
#include "SilentServer.h"

#include "Text.h"

namespace retrieval {

namespace {

// A road not asked leaves its count alone: unanswered, not asked, unanswered makes two in a row.
void count(Heard heard, size_t& inARow) {
    if (heard == Heard::answered) inARow = 0;
    if (heard == Heard::unanswered) ++inARow;
}

} // namespace

void SilentServer::ended(const RoadsHeard& heard, bool saved, bool wasProbe, const std::string& cause,
                         Clock::time_point now) {
    count(heard.download, m_downloadsInARow);
    count(heard.query, m_queriesInARow);
    if (saved) m_downloadsInARow = m_queriesInARow = 0; // whatever a road heard before, the list does its work
    if (heard.download == Heard::unanswered || heard.query == Heard::unanswered) m_lastCause = cause;
    // Giving up is final: later results still move the counts, but not the state.
    if (m_state == State::givenUp) return;
    const bool silent = m_downloadsInARow >= inARowToProbe || m_queriesInARow >= inARowToProbe;
    if (!silent) {
        m_state = State::answering;
    } else if (m_state == State::answering) {
        m_state = State::probed;
        m_probingSince = now;
        m_probeWait = firstProbeWait;
    } else if (wasProbe) {
        m_probeWait *= 2;
        // The doubled wait is judged before it is spent, by whether it would end past the bound.
        if (now - m_probingSince + m_probeWait > probingBound) m_state = State::givenUp;
    }
}

std::string SilentServer::whyGivenUp() const {
    return m_downloadsInARow >= m_queriesInARow
               ? "o download de " + std::to_string(m_downloadsInARow) + " documentos seguidos não teve resposta"
               : "a consulta de " + std::to_string(m_queriesInARow) + " documentos seguidos não teve resposta";
}

std::string SilentServer::lastCause() const {
    return shown(m_lastCause, maxOutsidePieceBytes);
}

} // namespace retrieval
