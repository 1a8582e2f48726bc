#pragma once

#include "LoopbackAcceptor.h"
#include "TlsServer.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// A plain HTTP server on 127.0.0.1, one request per connection, for what the system fetches over HTTP beside
// the transfers (revocation lists, proxy configuration scripts). Ready when constructed; stopped and joined
// when destroyed.
class HttpServer {
public:
    using Handler = std::function<Reply(const std::string& request)>;

    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.port()) + path;
    }
    std::vector<std::string> requests() const;

private:
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    LoopbackAcceptor m_acceptor; // last: stopped before what it serves with is gone
};

} // namespace testing_support
