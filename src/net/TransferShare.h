#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace retrieval {

class CurlHandle;

// What the transfers of one run share, as far as the protocol allows: name look-ups, TLS sessions (a second
// connection resumes the first one's session) and connections the server kept open. Its transfers use one
// libcurl handle, set up once and kept with its connections; they may run on different threads, one after the
// other, never at once.
class TransferShare {
public:
    // A run's own: its look-ups and sessions with nobody else's.
    TransferShare() : TransferShare(nullptr) {}
    // One of a list's connections: its own connections, with the look-ups and TLS sessions of sessionsOf, if any.
    // Whichever share of them transfers first is the one the others wait for: their first exchange begins once its
    // handshake has left a session to resume, or a round trip past that handshake if none came, or once its
    // exchange has ended, so that a list makes one full handshake.
    explicit TransferShare(const TransferShare* sessionsOf);
    ~TransferShare();
    TransferShare(const TransferShare&) = delete;
    TransferShare& operator=(const TransferShare&) = delete;

    // The share's handle for one exchange, from its start to its end: joined to the look-ups and sessions once,
    // when it is made (a share libcurl could not set up leaves it on its own), and set up afresh when an exchange
    // ends, its connections, look-ups and sessions left. Null when libcurl could not make one.
    class Use {
    public:
        explicit Use(const TransferShare& share);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        CurlHandle* handle() const { return m_handle; }

    private:
        const TransferShare& m_share;
        CurlHandle* m_handle = nullptr;
    };

private:
    struct Sessions; // libcurl's share, its locks and the wait for the first session, which nothing outside sees
    struct State;
    std::unique_ptr<State> m_state;
};

// Runs on different threads that use one share take turns at its transfers, since a libcurl handle serves one
// transfer at a time. A run holds its turn from its start until its document has arrived (or its road ends): the
// document is committed while the next run transfers, and the share never holds more connections than one run
// would.
class TransferTurn {
public:
    // A turn already taken; freed is told each time it is given up, for runs waiting for whichever share is free.
    TransferTurn(std::unique_lock<std::mutex> taken, std::function<void()> freed)
        : m_turn(std::move(taken)), m_freed(std::move(freed)) {}
    ~TransferTurn() { giveUp(); }
    TransferTurn(const TransferTurn&) = delete;
    TransferTurn& operator=(const TransferTurn&) = delete;

    void take() {
        if (!m_turn.owns_lock()) m_turn.lock();
    }
    void giveUp() {
        if (!m_turn.owns_lock()) return;
        m_turn.unlock();
        if (m_freed) m_freed();
    }

private:
    std::unique_lock<std::mutex> m_turn;
    std::function<void()> m_freed;
};

} // namespace retrieval
