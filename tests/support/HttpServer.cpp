/*
 * Reads one request head per connection, records it and sends the bytes of the handler's reply.
 */
#include "HttpServer.h"

namespace testing_support {

HttpServer::HttpServer(Handler handler)
    : m_handler(std::move(handler)), m_acceptor([this](Socket connection, const WakePair&) {
          const std::string request = receiveHead(connection);
          if (request.empty()) return;
          {
              // Connections run on separate threads, so the list is locked; the handler runs
              // outside the lock.
              std::lock_guard lock(m_mutex);
              m_requests.push_back(request);
          }
          sendAll(connection, m_handler(request).bytes);
      }) {}

HttpServer::~HttpServer() = default;

std::vector<std::string> HttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

} // namespace testing_support
