#include "ConnectProxy.h"

namespace testing_support {

ConnectProxy::ConnectProxy()
    : m_acceptor([this](Socket client, const WakePair& stopping) { tunnel(client, stopping); }) {}

ConnectProxy::~ConnectProxy() = default;

std::vector<std::string> ConnectProxy::connects() const {
    std::lock_guard lock(m_mutex);
    return m_connects;
}

void ConnectProxy::tunnel(Socket client, const WakePair& stopping) {
    const std::string request = receiveHead(client);
    if (request.empty()) return;
    const std::string line = request.substr(0, request.find("\r\n"));
    {
        std::lock_guard lock(m_mutex);
        m_connects.push_back(line);
    }
    // "CONNECT host:port HTTP/1.1"
    const size_t target = line.find(' ') + 1, colon = line.rfind(':'), end = line.rfind(' ');
    Socket server = noSocket;
    if (line.starts_with("CONNECT ") && colon != std::string::npos && colon > target && end > colon)
        server = connectToLoopback(std::stoi(line.substr(colon + 1, end - colon - 1)));
    if (server == noSocket) {
        sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    // Bytes past the request's end belong to the tunnel already.
    const std::string early = request.substr(request.find("\r\n\r\n") + 4);
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(server, early)) {
        char buffer[16384];
        for (;;) {
            const Socket from = waitEitherReadable(client, server, stopping);
            if (from == noSocket) break;
            const long got = receiveSome(from, buffer, sizeof buffer);
            if (got <= 0 || !sendAll(from == client ? server : client, std::string(buffer, static_cast<size_t>(got))))
                break;
        }
    }
    closeSocket(server);
}

} // namespace testing_support
