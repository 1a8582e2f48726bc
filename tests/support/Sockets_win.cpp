/*
 * Implements the same socket calls over Winsock, with WSAPoll for the waits. listenOnLoopback()
 * and connectToLoopback() start Winsock before they make a socket, and the calls that take a
 * socket rely on that. The wake pair is itself made from these calls, as two ends of a loopback
 * connection. wake() sends one byte that no wait here reads, so a woken pair stays woken for all
 * its waiters.
 */
#include "Sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after Winsock, which it needs
#include <iphlpapi.h>

#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {

// The outcome is kept: after a failed start each later call throws as well, without trying again.
// Winsock then stays up until the process ends, as nothing here calls WSACleanup.
void startWinsock() {
    static const bool once = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!once) throw std::runtime_error("test server: WSAStartup");
}

// SOCKET is unsigned, and noSocket (-1) turns into all bits set, which is INVALID_SOCKET.
SOCKET handleOf(Socket socket) {
    return static_cast<SOCKET>(socket);
}

} // namespace

Socket listenOnLoopback(int* port) {
    startWinsock();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("test server: socket");
    // Exclusive, so that no other program's socket can take over the port the test relies on.
    BOOL yes = TRUE;
    // Must come before bind, which is where the option takes effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(*port));
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0) {
        closesocket(s);
        throw std::runtime_error("test server: bind");
    }
    int length = sizeof address;
    // Tells the port the system picked when *port was 0; for a fixed one it gives the same number
    // back.
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return static_cast<Socket>(s);
}

Socket acceptConnection(Socket listener) {
    SOCKET s = accept(handleOf(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return noSocket;
    // Replies go out at once: a small write held back for an acknowledgement the client delays costs 40 ms.
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<Socket>(s);
}

// Does not throw when the connection is refused, but does when Winsock cannot start.
Socket connectToLoopback(int port) {
    startWinsock();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return static_cast<Socket>(s);
    if (s != INVALID_SOCKET) closesocket(s);
    return noSocket;
}

// Needs neither a signal ignored nor an interrupted call repeated, as the POSIX one does: Winsock
// reports a lost client as a plain error. A part taken by send moves the start of the next one.
bool sendAll(Socket socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        int wrote = send(handleOf(socket), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (wrote <= 0) return false;
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

long receiveSome(Socket socket, char* buffer, std::size_t size) {
    // SOCKET_ERROR is -1, so a failure comes out negative as the header promises.
    return recv(handleOf(socket), buffer, static_cast<int>(size), 0);
}

void closeSocket(Socket socket) {
    // noSocket is let through, so a caller may close what it never opened; a socket is not a file
    // here and needs closesocket.
    if (socket != noSocket) closesocket(handleOf(socket));
}

void resetOnClose(Socket socket) {
    const linger abrupt{1, 0};
    setsockopt(handleOf(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abrupt), sizeof abrupt);
}

void shutdownSending(Socket socket) {
    ::shutdown(handleOf(socket), SD_SEND);
}

// False means "not known" rather than "still open": on Windows a caller learns of the end by a
// receive that returns 0.
bool peerHasClosed(Socket) {
    return false;
}

void setReceiveTimeout(Socket socket, int seconds) {
    // Winsock takes this limit as a DWORD of milliseconds where POSIX takes a timeval: 5 seconds
    // are passed as 5000.
    DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
    setsockopt(handleOf(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
               sizeof milliseconds);
}

// Winsock has no pipes to wait on: a connected pair of loopback sockets does the same.
WakePair makeWakePair() {
    int port = 0;
    Socket listener = listenOnLoopback(&port);
    // One thread can play both sides: the system completes the connection from the listener's
    // queue, before it is accepted.
    Socket writer = connectToLoopback(port);
    if (writer == noSocket) {
        closeSocket(listener);
        throw std::runtime_error("test server: wake pair");
    }
    Socket reader = acceptConnection(listener);
    // Its one connection is made, and closing the listener does not touch it.
    closeSocket(listener);
    if (reader == noSocket) throw std::runtime_error("test server: wake pair");
    // The accepted end is the one waited on, the connecting end the one written to.
    return {reader, writer};
}

void wake(const WakePair& pair) {
    char stop = 's';
    send(handleOf(pair.writeEnd), &stop, 1, 0);
}

void closeWakePair(const WakePair& pair) {
    closeSocket(pair.readEnd);
    closeSocket(pair.writeEnd);
}

bool waitReadable(Socket socket, const WakePair& pair) {
    WSAPOLLFD fds[2] = {{handleOf(socket), POLLRDNORM, 0}, {handleOf(pair.readEnd), POLLRDNORM, 0}};
    if (WSAPoll(fds, 2, -1) == SOCKET_ERROR) return false;
    // The other end of the pair hanging up counts as a wake too, not only its byte. The socket's
    // own events are not looked at: if the wait ended and the pair is quiet, it was the socket.
    return !(fds[1].revents & (POLLRDNORM | POLLHUP | POLLERR));
}

bool waitQuiet(Socket socket, const WakePair& pair, int milliseconds) {
    WSAPOLLFD fds[2] = {{handleOf(socket), POLLRDNORM, 0}, {handleOf(pair.readEnd), POLLRDNORM, 0}};
    // Only 0, the time run out with no event, is quiet: an event gives a positive count and a
    // failure -1, both false. milliseconds must not be negative, which would wait without limit.
    return WSAPoll(fds, 2, milliseconds) == 0;
}

Socket waitEitherReadable(Socket first, Socket second, const WakePair& pair) {
    WSAPOLLFD fds[3] = {
        {handleOf(first), POLLRDNORM, 0}, {handleOf(second), POLLRDNORM, 0}, {handleOf(pair.readEnd), POLLRDNORM, 0}};
    // Any event on the pair, or a failed wait, gives noSocket, even with a socket ready.
    if (WSAPoll(fds, 3, -1) == SOCKET_ERROR || fds[2].revents) return noSocket;
    // first goes before second when both are ready; second is still readable at the next call.
    return fds[0].revents ? first : second;
}

bool networkIsIsolated() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer(size);
    auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    ULONG result = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapters, &size);
    // size goes in as the room given and comes back as the room needed: if 20000 bytes are needed,
    // the first 16384 fail, the buffer grows to 20000 and the call is made again. The pointer is
    // taken anew because resize may move the bytes.
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
        result = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapters, &size);
    }
    // A list that could not be read counts as not isolated, also when it outgrew the second
    // buffer.
    if (result != NO_ERROR) return false;
    // The entries are linked inside buffer, which must outlive the walk. An adapter that is not up
    // does not count against isolation.
    for (auto* adapter = adapters; adapter; adapter = adapter->Next)
        if (adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK && adapter->OperStatus == IfOperStatusUp) return false;
    return true;
}

} // namespace testing_support
