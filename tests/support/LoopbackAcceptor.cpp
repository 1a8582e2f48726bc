/*
 * Accepts connections on one thread and serves each on another until the wake; the destructor
 * joins them all before closing the sockets they use.
 */
#include "LoopbackAcceptor.h"

namespace testing_support {

LoopbackAcceptor::LoopbackAcceptor(Handler handler, int port) : m_handler(std::move(handler)), m_port(port) {
    m_listener = listenOnLoopback(&m_port);
    m_wake = makeWakePair();
    m_thread = std::thread([this] {
        while (waitReadable(m_listener, m_wake)) {
            Socket connection = acceptConnection(m_listener);
            if (connection == noSocket) continue;
            setReceiveTimeout(connection, 10);
            m_connections.emplace_back([this, connection] {
                m_handler(connection, m_wake);
                // The acceptor owns the connection, so a handler must not close it itself.
                closeSocket(connection);
            });
        }
    });
}

LoopbackAcceptor::~LoopbackAcceptor() {
    wake(m_wake);
    m_thread.join();
    for (std::thread& connection : m_connections)
        connection.join();
    closeSocket(m_listener);
    closeWakePair(m_wake);
}

} // namespace testing_support
