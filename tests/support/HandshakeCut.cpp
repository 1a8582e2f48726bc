#include "HandshakeCut.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace testing_support {

const char* nameOf(CutMoment moment) {
    switch (moment) {
    case CutMoment::atAccept: return "AtAccept";
    case CutMoment::helloArrived: return "HelloArrived";
    case CutMoment::helloRead: return "HelloRead";
    case CutMoment::inServerHello: return "InServerHello";
    case CutMoment::afterFinished: return "AfterFinished";
    }
    return "?";
}

const char* nameOf(CutHow how) {
    return how == CutHow::reset ? "Reset" : "Close";
}

std::shared_ptr<SSL_CTX> serverContextOf(const TestCertificate& certificate) {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    BIO* certBio = BIO_new_mem_buf(certificate.certificatePem.data(), static_cast<int>(certificate.certificatePem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(certificate.keyPem.data(), static_cast<int>(certificate.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    const bool ok = context && cert && key && SSL_CTX_use_certificate(context.get(), cert) == 1 &&
                    SSL_CTX_use_PrivateKey(context.get(), key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("test server: certificate");
    return context;
}

namespace {

// One whole TLS record of the client's (its hello): its header, then as many bytes as the header says.
std::string receiveRecord(Socket connection, const WakePair& stopping) {
    std::string record;
    char buffer[4096];
    size_t wanted = 5;
    while (record.size() < wanted) {
        if (!waitReadable(connection, stopping)) break;
        const long got = receiveSome(connection, buffer, std::min(sizeof buffer, wanted - record.size()));
        if (got <= 0) break;
        record.append(buffer, static_cast<size_t>(got));
        if (record.size() == 5 && wanted == 5)
            wanted = 5 + (static_cast<unsigned char>(record[3]) << 8 | static_cast<unsigned char>(record[4]));
    }
    return record;
}

// The bytes the server's side of a handshake answers the client's hello with, made away from the socket.
std::string serverFlightFor(SSL_CTX* context, const std::string& hello) {
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out); // ssl owns both now
    BIO_write(in, hello.data(), static_cast<int>(hello.size()));
    SSL_accept(ssl); // wants the client's next flight: the server's own is all in out
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string flight(data, static_cast<size_t>(size > 0 ? size : 0));
    SSL_free(ssl);
    ERR_clear_error();
    return flight;
}

void cut(Socket connection, CutHow how, const WakePair& stopping) {
    if (how == CutHow::reset) {
        resetOnClose(connection);
        return;
    }
    // A close whose FIN goes first: what the client had sent is read to its end, so that the close does not turn
    // into a reset for the bytes left unread.
    shutdownSending(connection);
    setReceiveTimeout(connection, 5);
    char buffer[4096];
    while (waitReadable(connection, stopping) && receiveSome(connection, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

void cutConnection(Socket connection, SSL_CTX* context, CutMoment moment, CutHow how, const WakePair& stopping) {
    switch (moment) {
    case CutMoment::atAccept:
        break;
    case CutMoment::helloArrived:
        waitReadable(connection, stopping);
        break;
    case CutMoment::helloRead:
        receiveRecord(connection, stopping);
        break;
    case CutMoment::inServerHello: {
        const std::string flight = serverFlightFor(context, receiveRecord(connection, stopping));
        sendAll(connection, flight.substr(0, std::max<size_t>(1, flight.size() / 2)));
        break;
    }
    case CutMoment::afterFinished: {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, static_cast<int>(connection));
        SSL_accept(ssl);
        SSL_free(ssl); // no SSL_shutdown: no close_notify
        ERR_clear_error();
        break;
    }
    }
    cut(connection, how, stopping);
}

HandshakeCutter::HandshakeCutter(const TestCertificate& certificate, CutMoment moment, CutHow how)
    : m_context(serverContextOf(certificate)) {
    m_acceptor = std::make_unique<LoopbackAcceptor>(
        [context = m_context, moment, how](Socket connection, const WakePair& stopping) {
            cutConnection(connection, context.get(), moment, how, stopping);
        });
}

} // namespace testing_support
