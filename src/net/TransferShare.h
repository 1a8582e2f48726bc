#pragma once

#include <memory>
#include <mutex>

namespace retrieval {

// What the transfers of one run share, as far as the protocol allows: name look-ups, TLS sessions (a second
// connection resumes the first one's session) and connections the server kept open. The transfers may run on
// different threads, one after the other.
class TransferShare {
public:
    TransferShare();
    ~TransferShare();
    TransferShare(const TransferShare&) = delete;
    TransferShare& operator=(const TransferShare&) = delete;

    // Joins libcurl's easy handle (a CURL*) to the share; a share libcurl could not set up leaves the handle on
    // its own.
    bool attach(void* curlHandle) const;

private:
    struct State; // libcurl's share and its locks, which nothing outside the network sees
    std::unique_ptr<State> m_state;
};

// Runs on different threads that use one share take turns at its transfers, since libcurl cannot share connections
// between transfers at once. A run holds its turn from its start until its document has arrived (or its road
// ends): the document is committed while the next run transfers, and the share never holds more connections than
// one run would.
class TransferTurn {
public:
    explicit TransferTurn(std::mutex& turns) : m_turn(turns) {}

    void take() {
        if (!m_turn.owns_lock()) m_turn.lock();
    }
    void giveUp() {
        if (m_turn.owns_lock()) m_turn.unlock();
    }

private:
    std::unique_lock<std::mutex> m_turn;
};

} // namespace retrieval
