#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The few socket calls the test servers need, over POSIX sockets or Winsock.
namespace testing_support {

using Socket = std::intptr_t;
inline constexpr Socket noSocket = -1;

// Listens on 127.0.0.1 (never any other address) at *port, or at one the system picks when it is 0, and stores
// the port there. Throws on failure.
Socket listenOnLoopback(int* port);
Socket acceptConnection(Socket listener);
void closeSocket(Socket socket);
// Its close then resets the connection (SO_LINGER of 0) instead of ending it in order.
void resetOnClose(Socket socket);
// Ends this side's sending (a FIN), the reading side left open: a close in order, without TLS's close_notify.
void shutdownSending(Socket socket);
// True once the client has closed its end (its FIN arrived). Windows: never known, false.
bool peerHasClosed(Socket socket);
// A client that never finishes its part must not keep a server from stopping.
void setReceiveTimeout(Socket socket, int seconds);

// A connection to 127.0.0.1 at port, or noSocket.
Socket connectToLoopback(int port);
bool sendAll(Socket socket, const std::string& bytes);
// Up to size bytes; 0 at the end of the stream, negative on an error.
long receiveSome(Socket socket, char* buffer, std::size_t size);
// Reads until the end of a request's head ("\r\n\r\n"): what came by then, perhaps with bytes past it; empty
// when the client closed first.
std::string receiveHead(Socket socket);

// Two connected ends: writing to the second wakes a wait on the first.
struct WakePair {
    Socket readEnd = noSocket;
    Socket writeEnd = noSocket;
};
WakePair makeWakePair();
void wake(const WakePair& pair);
void closeWakePair(const WakePair& pair);
// Waits until socket is readable or the pair is woken; false on the wake.
bool waitReadable(Socket socket, const WakePair& pair);
// Waits so many milliseconds while the client neither sends nor closes and the pair is not woken; false when one
// of them came first.
bool waitQuiet(Socket socket, const WakePair& pair, int milliseconds);
// Waits until one of the two is readable and returns it; noSocket when the pair is woken.
Socket waitEitherReadable(Socket first, Socket second, const WakePair& pair);

// True when this process sees no network interface but loopback, so no resolver or outside host is reachable.
bool networkIsIsolated();

} // namespace testing_support
