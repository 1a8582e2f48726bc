#pragma once

#include "LoopbackAcceptor.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// An HTTP proxy on 127.0.0.1 that tunnels CONNECT requests, one connection at a time, and records their
// request lines. Whatever host a request names, the tunnel leads to that port on 127.0.0.1, never elsewhere.
// Ready when constructed; stopped and joined when destroyed.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_acceptor.port()); }
    // "CONNECT host:port HTTP/1.1" of every tunnel asked for so far.
    std::vector<std::string> connects() const;

private:
    void tunnel(Socket client, const WakePair& stopping);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_connects;
    LoopbackAcceptor m_acceptor; // last: stopped before what it serves with is gone
};

} // namespace testing_support
