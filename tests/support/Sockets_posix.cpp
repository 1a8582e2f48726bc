/*
 * Implements the test servers' socket calls over POSIX descriptors, with poll for the waits.
 * Servers get their sockets from listenOnLoopback() and acceptConnection(), clients from
 * connectToLoopback(), and the other calls take what these return. A wait watches its sockets
 * together with the read end of a pipe, into which wake() writes one byte. No wait here reads that
 * byte, so a pair once woken stays woken for all its waiters, present and later.
 */
#include "Sockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// A client that goes away while a server writes must not kill the test process with SIGPIPE: the write then
// fails with EPIPE instead, and the server carries on.
void ignoreBrokenPipes() {
    // A static's initialiser runs once even when several threads come here together. The setting
    // holds for the whole process, so it also covers writes that do not pass through sendAll().
    static const bool once = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)once;
}

// A descriptor always fits in an int; noSocket becomes -1, which poll passes over.
int fdOf(Socket socket) {
    return static_cast<int>(socket);
}

} // namespace

Socket listenOnLoopback(int* port) {
    ignoreBrokenPipes();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("test server: socket");
    int yes = 1;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(*port));
    // From listen on, the system queues clients by itself, so one may connect before
    // acceptConnection() is called.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        throw std::runtime_error("test server: bind");
    }
    // With port 0 the number is chosen at the bind, so it has to be asked for afterwards.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

Socket acceptConnection(Socket listener) {
    // The listener's close-on-exec flag does not pass to its connections, so it is asked for
    // again: a child process holding a copy would keep a connection open after its close here.
    int fd = accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return noSocket;
    // Replies go out at once: a small write held back for an acknowledgement the client delays costs 40 ms.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

Socket connectToLoopback(int port) {
    ignoreBrokenPipes();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return noSocket;
}

// False may come after part of the bytes went out; an empty string sends nothing and is true.
bool sendAll(Socket socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t wrote = ::send(fdOf(socket), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        // send may take fewer bytes than offered: if 4 of 10 go, the next turn offers the 6 from
        // offset 4.
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

long receiveSome(Socket socket, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::recv(fdOf(socket), buffer, size, 0);
        // Only an interruption is tried again. When the limit of setReceiveTimeout() runs out, the
        // caller gets -1, as for an error.
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

void closeSocket(Socket socket) {
    if (socket != noSocket) close(fdOf(socket));
}

void resetOnClose(Socket socket) {
    // On, with 0 seconds to linger: the close drops what is still unsent. Nothing goes out until
    // closeSocket().
    const linger abrupt{1, 0};
    setsockopt(fdOf(socket), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
}

void shutdownSending(Socket socket) {
    ::shutdown(fdOf(socket), SHUT_WR);
}

// Asks the state of the connection instead of reading, so unread bytes do not hide the client's
// FIN, which moves it from ESTABLISHED to CLOSE_WAIT. This side's own shutdownSending() leaves
// ESTABLISHED too, so ask before it.
bool peerHasClosed(Socket socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state != TCP_ESTABLISHED;
}

void setReceiveTimeout(Socket socket, int seconds) {
    // Bounds each receive, not a whole request; 0 seconds would mean no limit.
    timeval limit{seconds, 0};
    setsockopt(fdOf(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

WakePair makeWakePair() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe");
    return {fds[0], fds[1]};
}

void wake(const WakePair& pair) {
    char stop = 's';
    (void)!write(fdOf(pair.writeEnd), &stop, 1);
}

void closeWakePair(const WakePair& pair) {
    closeSocket(pair.readEnd);
    closeSocket(pair.writeEnd);
}

bool waitReadable(Socket socket, const WakePair& pair) {
    pollfd fds[2] = {{fdOf(socket), POLLIN, 0}, {fdOf(pair.readEnd), POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
        if (errno != EINTR) return false;
    // The wake wins when both are ready. A hang-up or an error on the socket gives true, and the
    // next receive then tells which.
    return !(fds[1].revents & POLLIN);
}

bool waitQuiet(Socket socket, const WakePair& pair, int milliseconds) {
    pollfd fds[2] = {{fdOf(socket), POLLIN, 0}, {fdOf(pair.readEnd), POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Counted again from the fixed end after a signal: 100 ms interrupted at 30 waits 70 more.
        // Never below 0, which poll would take as no limit.
        const int ready = poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready == 0) return true;
        if (ready > 0) return false;
        if (errno != EINTR) return false;
    }
}

Socket waitEitherReadable(Socket first, Socket second, const WakePair& pair) {
    pollfd fds[3] = {{fdOf(first), POLLIN, 0}, {fdOf(second), POLLIN, 0}, {fdOf(pair.readEnd), POLLIN, 0}};
    while (poll(fds, 3, -1) < 0)
        if (errno != EINTR) return noSocket;
    if (fds[2].revents) return noSocket;
    // poll found something and it was not the pair, so if not first then second. With both ready
    // first is returned, and second stays readable for the next call.
    return fds[0].revents ? first : second;
}

bool networkIsIsolated() {
    struct if_nameindex* names = if_nameindex();
    if (!names) return false;
    bool onlyLoopback = true;
    // The list ends with an entry of index 0 that has no name to compare. Interfaces that are down
    // count as well.
    for (struct if_nameindex* name = names; name->if_index != 0; ++name)
        onlyLoopback = onlyLoopback && std::strcmp(name->if_name, "lo") == 0;
    if_freenameindex(names);
    return onlyLoopback;
}

} // namespace testing_support
