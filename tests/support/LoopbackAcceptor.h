#pragma once

#include "Sockets.h"

#include <functional>
#include <thread>
#include <vector>

namespace testing_support {

// Accepts connections on 127.0.0.1 (by default on a port the system picks) from a thread of its own, and hands
// each to the handler, on a thread of the connection's own, together with the pair that wakes when the server
// stops, for a handler that waits. A connection the client keeps open so holds up no other. Ready when
// constructed; stopped and joined when destroyed.
class LoopbackAcceptor {
public:
    using Handler = std::function<void(Socket connection, const WakePair& stopping)>;

    explicit LoopbackAcceptor(Handler handler, int port = 0);
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    int port() const { return m_port; }

private:
    Handler m_handler;
    Socket m_listener = noSocket;
    int m_port = 0;
    WakePair m_wake;
    std::vector<std::thread> m_connections; // touched by the accepting thread only, until it is joined
    std::thread m_thread;
};

} // namespace testing_support
