#pragma once

// A server that cuts each connection before any answer, at one moment of the TLS handshake, by a reset or by a close:
// the moments a reset or a close can fall in, each made to happen on purpose rather than waited for.
#include "LoopbackAcceptor.h"
#include "TestPki.h"

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace testing_support {

enum class CutMoment {
    atAccept,      // at once, whether the client's hello has come or not
    helloArrived,  // once the client's hello has come, unread
    helloRead,     // once its hello has been read
    inServerHello, // in the middle of the server's first flight (its hello, its certificate)
    afterFinished, // once the handshake is done, before the request is read
};
enum class CutHow {
    close, // a FIN, without TLS's close_notify
    reset, // an RST
};

const char* nameOf(CutMoment moment);
const char* nameOf(CutHow how);

// A server context for the certificate, for the moments that speak TLS.
std::shared_ptr<ssl_ctx_st> serverContextOf(const TestCertificate& certificate);

// Plays the moment on one accepted connection; the connection is the caller's to close afterwards (a reset has
// been asked for, or its sending end shut and the client's bytes drained).
void cutConnection(Socket connection, ssl_ctx_st* context, CutMoment moment, CutHow how, const WakePair& stopping);

class HandshakeCutter {
public:
    HandshakeCutter(const TestCertificate& certificate, CutMoment moment, CutHow how);
    std::string host() const { return "127.0.0.1:" + std::to_string(m_acceptor->port()); }

private:
    std::shared_ptr<ssl_ctx_st> m_context;
    std::unique_ptr<LoopbackAcceptor> m_acceptor; // last: stopped first
};

} // namespace testing_support
