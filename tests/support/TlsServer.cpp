/*
 * A TLS server on the loopback interface that answers requests through a test's handler and
 * records what it received. The constructor loads the certificate, key and chain into one shared
 * context, then creates the acceptor, which hands each connection to serveOne(). That runs the
 * handshake and the request loop, and the handler's Reply decides whether the connection is kept,
 * stalled, closed or reset. Records and counters are shared between connections and guarded by
 * m_mutex. Settings such as limitVersion() change the context and affect connections made
 * afterwards, so call them before the client connects. The rest provides a listener that does not
 * answer and picks free ports.
 */
#include "TlsServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <random>
#include <stdexcept>

namespace testing_support {

Reply Reply::http(int status, const std::string& body, const std::string& extraHeaders) {
    Reply reply = keptAlive(status, body, extraHeaders + "Connection: close\r\n");
    reply.keepAlive = false;
    return reply;
}

Reply Reply::keptAlive(int status, const std::string& body, const std::string& extraHeaders) {
    return {"HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n" + extraHeaders + "\r\n" + body,
            false, true};
}

namespace {

// The line breaks on both sides make this match a whole header line, in any letter case. The last
// header matches too, since its line break is part of the blank line that ends the headers.
bool asksToClose(const std::string& request) {
    std::string lower(request);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\nconnection: close\r\n") != std::string::npos;
}

} // namespace

std::string requestTarget(const std::string& request) {
    size_t start = request.find(' ');
    if (start == std::string::npos) return {};
    size_t end = request.find(' ', start + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so 6 - 3 - 1 = 2 characters from position 4
    // give "/a". Without a second space the rest of the text is taken.
    return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

struct TlsServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

void TlsServer::limitVersion(int highest) {
    // Zero stands for the lowest version the library supports.
    SSL_CTX_set_min_proto_version(m_tls->context, 0);
    SSL_CTX_set_max_proto_version(m_tls->context, highest);
}

void TlsServer::offerLegacyAlgorithms() {
    SSL_CTX_set_security_level(m_tls->context, 0);
    SSL_CTX_set_cipher_list(m_tls->context, "DEFAULT:@SECLEVEL=0");
}

void TlsServer::keepNoSessions() {
    // Three settings because sessions are resumed in three ways: by ticket up to TLS 1.2, by the
    // tickets TLS 1.3 sends after the handshake, and from the server's own cache.
    SSL_CTX_set_options(m_tls->context, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(m_tls->context, 0);
    SSL_CTX_set_session_cache_mode(m_tls->context, SSL_SESS_CACHE_OFF);
}

TlsServer::TlsServer(const TestCertificate& certificate, Handler handler, int port)
    : m_tls(std::make_unique<Tls>()), m_handler(std::move(handler)), m_port(port) {
#ifdef _WIN32
    // OpenSSL 3.0 reads its own folder's configuration at the first TLS context unless told not to, even built
    // without its automatic loading: the planted tests put one there in the Wine prefix the tests share.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
    m_tls->context = SSL_CTX_new(TLS_server_method());
    BIO* certBio =
        BIO_new_mem_buf(certificate.certificatePem.data(), static_cast<int>(certificate.certificatePem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(certificate.keyPem.data(), static_cast<int>(certificate.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    bool ok = cert && key && SSL_CTX_use_certificate(m_tls->context, cert) == 1 &&
              SSL_CTX_use_PrivateKey(m_tls->context, key) == 1;
    // The context holds its own references, so ours are released whether or not loading succeeded.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO* chainBio = BIO_new_mem_buf(certificate.chainPem.data(), static_cast<int>(certificate.chainPem.size()));
    while (X509* intermediate = PEM_read_bio_X509(chainBio, nullptr, nullptr, nullptr)) {
        // On success the context owns the intermediate; on failure it is still ours to free.
        if (SSL_CTX_add0_chain_cert(m_tls->context, intermediate) != 1) {
            X509_free(intermediate);
            ok = false;
        }
    }
    BIO_free(chainBio);
    ERR_clear_error(); // the end of the chain's text
    if (!ok) throw std::runtime_error("test server: certificate");
    // Comes last: once the acceptor exists, a connection can reach serveOne(), which needs the
    // finished context.
    m_acceptor = std::make_unique<LoopbackAcceptor>(
        [this](Socket connection, const WakePair& stopping) { serveOne(connection, stopping); }, port);
    m_port = m_acceptor->port();
}

TlsServer::~TlsServer() = default;

// Takes no lock itself, as received() locks and returns a copy.
std::vector<std::string> TlsServer::requests() const {
    std::vector<std::string> bytes;
    for (const Received& request : received())
        bytes.push_back(request.bytes);
    return bytes;
}

std::vector<Received> TlsServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

int TlsServer::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

int TlsServer::mostConnectionsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_mostOpen;
}

void TlsServer::serveOne(Socket connection, const WakePair& stopping) {
    {
        std::lock_guard lock(m_mutex);
        m_open.push_back(connection);
        // A connection whose client has already closed it may still be in m_open, so it is not
        // counted. A client that closes one connection before opening the next thus counts as one,
        // not two.
        const auto open = std::count_if(m_open.begin(), m_open.end(), [](Socket s) { return !peerHasClosed(s); });
        m_mostOpen = std::max(m_mostOpen, static_cast<int>(open));
    }
    // Takes the connection off m_open on whichever way serveOne() is left, including an exception
    // from the handler.
    struct Closed {
        TlsServer& server;
        Socket connection;
        ~Closed() {
            std::lock_guard lock(server.m_mutex);
            server.m_open.erase(std::find(server.m_open.begin(), server.m_open.end(), connection));
        }
    } closed{*this, connection};
    SSL* ssl = SSL_new(m_tls->context);
    SSL_set_fd(ssl, static_cast<int>(connection));
    // A failed handshake is not counted in m_connections, though it was counted among the open
    // ones above.
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    int number = 0;
    {
        std::lock_guard lock(m_mutex);
        number = ++m_connections;
    }
    const bool resumed = SSL_session_reused(ssl) == 1;
    char buffer[4096];
    bool resetAtThisRequest = false;
    for (bool first = true;; first = false) {
        // Bytes OpenSSL has already decrypted no longer make the socket readable, so waiting for
        // them could last until the client or the test ends. Hence the look at SSL_pending first.
        if (!first && SSL_pending(ssl) == 0 && !waitReadable(connection, stopping)) break;
        std::string request;
        // Reads up to the blank line after the headers. If the client stops earlier, what had
        // arrived is still handled as a request.
        while (request.find("\r\n\r\n") == std::string::npos) {
            int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        // Empty: the client gave up after the handshake, as it does on a certificate it refuses, or it closed
        // a kept connection.
        if (request.empty()) break;
        // The previous reply asked for this: the request is read, but neither recorded nor
        // answered, and the client sees a reset.
        if (resetAtThisRequest) {
            resetOnClose(connection);
            break;
        }
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back({request, number, resumed});
        }
        // Called after the request is recorded and without the lock, so a handler may itself call
        // requests() or connections().
        Reply reply = m_handler(request);
        resetAtThisRequest = reply.resetAtNextRequest;
        size_t sent = 0;
        while (sent < reply.bytes.size()) {
            int wrote = SSL_write(ssl, reply.bytes.data() + sent, static_cast<int>(reply.bytes.size() - sent));
            if (wrote <= 0) break;
            sent += static_cast<size_t>(wrote);
        }
        // One byte per write, with a pause before each, so the client sees a slow but living
        // transfer. It ends early when the wait is cut short or a write fails.
        for (char byte : reply.trickled)
            if (!waitQuiet(connection, stopping, reply.pauseMilliseconds) || SSL_write(ssl, &byte, 1) != 1) break;
        if (reply.stallAfter) {
            // Silent until the client gives up or the test ends.
            while (waitReadable(connection, stopping) && SSL_read(ssl, buffer, sizeof buffer) > 0) {
            }
            break;
        }
        if (!reply.keepAlive || asksToClose(request)) {
            // Tells the client that the end is intended, rather than a connection cut off.
            SSL_shutdown(ssl);
            break;
        }
    }
    // Frees the TLS state but leaves the socket open, as SSL_set_fd does not pass on its
    // ownership.
    SSL_free(ssl);
    ERR_clear_error();
}

// Nothing here accepts or answers, so a client can connect to the port but gets no reply to its
// handshake.
SilentListener::SilentListener() {
    m_listener = listenOnLoopback(&m_port);
}

SilentListener::~SilentListener() {
    closeSocket(m_listener);
}

namespace {

// A port of 127.0.0.1 in [from, to) that nothing held a moment ago: below the range the system draws the ports of
// port 0 from (32768 and up on Linux and under Wine, 49152 on Windows), so that another test's server, binding port
// 0 meanwhile, is never given it.
int freePortBetween(int from, int to) {
    // Shared by all callers in the process, and the generator is not thread-safe, hence the lock
    // around the draw. The random seed keeps test processes running side by side from drawing the
    // same sequence.
    static std::mutex mutex;
    static std::mt19937 draw{std::random_device{}()};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int port = 0;
        {
            std::lock_guard lock(mutex);
            // For [30000, 32700) the remainder is 0 to 2699, so the port is 30000 to 32699.
            port = from + static_cast<int>(draw() % static_cast<unsigned>(to - from));
        }
        try {
            // Listening shows that the port is free, and it is released at once. Another process
            // can take it before the caller does, so callers that start a server should be ready
            // to try again.
            closeSocket(listenOnLoopback(&port));
            return port;
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("test server: no free port");
}

} // namespace

// This range and portForAServer()'s do not overlap, so a port meant to stay closed is not handed
// to a server started through the other.
int closedPort() {
    return freePortBetween(10000, 30000);
}

int portForAServer() {
    return freePortBetween(30000, 32700);
}

} // namespace testing_support
