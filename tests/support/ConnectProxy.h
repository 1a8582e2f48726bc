#pragma once

#include "Sockets.h"

#include <mutex>
#include <string>
#include <thread>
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

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // "CONNECT host:port HTTP/1.1" of every tunnel asked for so far.
    std::vector<std::string> connects() const;

private:
    void serve();
    void tunnel(Socket client);

    Socket m_listener = noSocket;
    int m_port = 0;
    WakePair m_wake;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_connects;
    std::thread m_thread;
};

} // namespace testing_support
