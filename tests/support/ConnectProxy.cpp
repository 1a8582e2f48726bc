#include "ConnectProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

int connectToLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

ConnectProxy::ConnectProxy()
    : m_acceptor([this](Socket client, const WakePair& stopping) { tunnel(client, stopping); }) {}

ConnectProxy::~ConnectProxy() = default;

std::vector<std::string> ConnectProxy::connects() const {
    std::lock_guard lock(m_mutex);
    return m_connects;
}

void ConnectProxy::tunnel(Socket clientSocket, const WakePair& stopping) {
    const int client = static_cast<int>(clientSocket);
    std::string request;
    char buffer[16384];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<size_t>(got));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    {
        std::lock_guard lock(m_mutex);
        m_connects.push_back(line);
    }
    // "CONNECT host:port HTTP/1.1"
    const size_t target = line.find(' ') + 1, colon = line.rfind(':'), end = line.rfind(' ');
    int server = -1;
    if (line.starts_with("CONNECT ") && colon != std::string::npos && colon > target && end > colon)
        server = connectToLoopback(std::stoi(line.substr(colon + 1, end - colon - 1)));
    if (server < 0) {
        const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        sendAll(client, refusal.data(), refusal.size());
        return;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Bytes past the request's end belong to the tunnel already.
    const std::string early = request.substr(request.find("\r\n\r\n") + 4);
    if (sendAll(client, established.data(), established.size()) && sendAll(server, early.data(), early.size())) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {static_cast<int>(stopping.readEnd), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[2].revents) break;
            const int from = (fds[0].revents ? client : server), to = (from == client ? server : client);
            ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0 || !sendAll(to, buffer, static_cast<size_t>(got))) break;
        }
    }
    ::close(server);
}

} // namespace testing_support
