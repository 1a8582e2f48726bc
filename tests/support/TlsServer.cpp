#include "TlsServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

int listenOnLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("test server: socket");
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(*port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        throw std::runtime_error("test server: bind");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// Waits until fd is readable or the wake pipe is written; false on the wake.
bool waitReadable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
        if (errno != EINTR) return false;
    return !(fds[1].revents & POLLIN);
}

} // namespace

Reply Reply::http(int status, const std::string& body, const std::string& extraHeaders) {
    return {"HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body};
}

std::string requestTarget(const std::string& request) {
    size_t start = request.find(' ');
    if (start == std::string::npos) return {};
    size_t end = request.find(' ', start + 1);
    return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

struct TlsServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

TlsServer::TlsServer(const TestCertificate& certificate, Handler handler, int port)
    : m_tls(std::make_unique<Tls>()), m_handler(std::move(handler)), m_port(port) {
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
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("test server: certificate");
    m_listener = listenOnLoopback(&m_port);
    if (pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe");
    m_thread = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
    char stop = 's';
    (void)!write(m_wake[1], &stop, 1);
    m_thread.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::vector<std::string> TlsServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void TlsServer::serve() {
    while (waitReadable(m_listener, m_wake[0])) {
        int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // A client that never finishes its part must not keep the server from stopping.
        timeval limit{10, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        serveOne(connection);
        close(connection);
    }
}

void TlsServer::serveOne(int connection) {
    SSL* ssl = SSL_new(m_tls->context);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
    }
    if (request.empty()) { // the client gave up after the handshake, as it does on a certificate it refuses
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    Reply reply = m_handler(request);
    size_t sent = 0;
    while (sent < reply.bytes.size()) {
        int wrote = SSL_write(ssl, reply.bytes.data() + sent, static_cast<int>(reply.bytes.size() - sent));
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
    }
    if (reply.stallAfter) {
        // Silent until the client gives up or the test ends.
        while (waitReadable(connection, m_wake[0]) && SSL_read(ssl, buffer, sizeof buffer) > 0) {
        }
    } else {
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
}

SilentListener::SilentListener() {
    m_listener = listenOnLoopback(&m_port);
}

SilentListener::~SilentListener() {
    close(m_listener);
}

int closedPort() {
    int port = 0;
    int fd = listenOnLoopback(&port);
    close(fd);
    return port;
}

bool networkIsIsolated() {
    struct if_nameindex* names = if_nameindex();
    if (!names) return false;
    bool onlyLoopback = true;
    for (struct if_nameindex* name = names; name->if_index != 0; ++name)
        onlyLoopback = onlyLoopback && std::strcmp(name->if_name, "lo") == 0;
    if_freenameindex(names);
    return onlyLoopback;
}

} // namespace testing_support
