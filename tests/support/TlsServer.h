#pragma once

#include "LoopbackAcceptor.h"
#include "Sockets.h"
#include "TestPki.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// What the server sends for one request: these exact bytes, then it closes, or keeps the connection open and
// silent until the test ends, or (keepAlive) waits on the same connection for the client's next request unless
// this one asked to close.
struct Reply {
    std::string bytes;
    bool stallAfter = false;
    bool keepAlive = false;
    // The connection is kept, and reset (no TLS close, no answer) when its next request comes, as by a server that
    // dropped it meanwhile.
    bool resetAtNextRequest = false;
    // Then these, a byte at a time, each after a pause of so many milliseconds (while the client stays): a slow
    // line whose bytes never stop for long.
    std::string trickled{};
    int pauseMilliseconds = 0;

    static Reply http(int status, const std::string& body, const std::string& extraHeaders = "");
    // The same answer without "Connection: close", on a connection kept open.
    static Reply keptAlive(int status, const std::string& body, const std::string& extraHeaders = "");
};

// One request as the server received it.
struct Received {
    std::string bytes;
    int connection = 0; // connections are numbered from 1 in the order they were accepted
    bool resumedSession = false;
};

// The target of a raw request line ("GET /path?query HTTP/1.1" gives "/path?query").
std::string requestTarget(const std::string& request);

// An HTTPS server on 127.0.0.1 (never any other address), by default on a port the system picks, answering one request
// per connection from a thread of its own. Ready when constructed; stopped and joined when destroyed.
class TlsServer {
public:
    using Handler = std::function<Reply(const std::string& request)>;

    // port 0: one the system picks.
    TlsServer(const TestCertificate& certificate, Handler handler, int port = 0);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return m_port; }
    std::string host() const { return "localhost:" + std::to_string(m_port); }
    // Speaks no TLS version above this one (TLS1_1_VERSION…) from the next connection on: a server the client's
    // minimum refuses.
    void limitVersion(int highest);
    // Offers what OpenSSL's lowest security level allows (an old version's MD5 and SHA-1 signatures): a server whose
    // old version the client sees, and refuses itself.
    void offerLegacyAlgorithms();
    // Sends no session ticket and keeps no session from the next connection on: nothing a client could resume.
    void keepNoSessions();
    // The raw bytes of every request received so far, in order.
    std::vector<std::string> requests() const;
    // Every request so far, with the connection it came on.
    std::vector<Received> received() const;
    int connections() const;
    // The most connections open at once, as the client had them: one it has closed no longer counts, even before
    // the server has seen it (Linux; elsewhere, until the server has).
    int mostConnectionsOpen() const;

private:
    void serveOne(Socket connection, const WakePair& stopping);

    struct Tls;
    std::unique_ptr<Tls> m_tls;
    Handler m_handler;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Received> m_received;
    int m_connections = 0;
    std::vector<Socket> m_open;
    int m_mostOpen = 0;
    std::unique_ptr<LoopbackAcceptor> m_acceptor; // last: stopped before what it serves with is gone
};

// A TCP port on 127.0.0.1 whose connections the kernel accepts and nobody ever answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string host() const { return "localhost:" + std::to_string(m_port); }

private:
    Socket m_listener = noSocket;
    int m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released), of a range where no server of the tests
// is given a port.
int closedPort();
// A free port for a server that is told its port (Squid), of a range of its own: never one a test takes for closed.
int portForAServer();

// Something on a port of 127.0.0.1 that reads a client's first bytes (its TLS hello), then does what a broken server
// does with them.
class AfterTheHello {
public:
    explicit AfterTheHello(std::function<void(Socket connection)> then)
        : m_acceptor([then](Socket connection, const WakePair&) {
              char hello[512];
              receiveSome(connection, hello, sizeof hello);
              then(connection);
          }) {}
    std::string host() const { return "localhost:" + std::to_string(m_acceptor.port()); }

private:
    LoopbackAcceptor m_acceptor;
};

// One that speaks HTTP, not TLS, as a misconfigured server does: a TLS hello is no request to it, and it says so.
struct SpeaksNoTls : AfterTheHello {
    SpeaksNoTls()
        : AfterTheHello([](Socket connection) {
              sendAll(connection, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
          }) {}
};

// One that resets the connection once the handshake has begun.
struct ResetsTheHandshake : AfterTheHello {
    ResetsTheHandshake() : AfterTheHello([](Socket connection) { resetOnClose(connection); }) {}
};

// A server made for one test and kept in alive for as long as it runs; its host and port.
template <typename Server, typename... Arguments>
std::string startedServer(std::vector<std::shared_ptr<void>>& alive, Arguments&&... arguments) {
    auto server = std::make_shared<Server>(std::forward<Arguments>(arguments)...);
    alive.push_back(server);
    return server->host();
}

} // namespace testing_support
