#pragma once

#include "LoopbackAcceptor.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// An HTTP proxy on 127.0.0.1 that tunnels CONNECT requests, one connection at a time, and records their
// request lines. Whatever host a request names, the tunnel leads to that port on 127.0.0.1, never elsewhere.
// Ready when constructed; stopped and joined when destroyed.
//
// Given sign-in schemes ("NTLM", "Negotiate", "Basic realm=\"corp\""), it first answers 407 offering them, on a
// connection kept open. An NTLM negotiation (NTLM, or Negotiate carrying NTLM) gets a challenge; the client's
// answer to it opens the tunnel (the proxy checks its form, not the password, which it cannot know). Basic and
// Digest ("Digest realm=\"corp\", nonce=\"…\", qop=\"auth\"") open it for the user and password it was given.
// Anything else is refused with 407 and the connection closed.
class ConnectProxy {
public:
    explicit ConnectProxy(std::vector<std::string> signInSchemes = {}, std::string user = {},
                          std::string password = {});
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // From now on every request is refused with this status (403: the proxy's rules refuse the server) and its
    // connection closed, before any sign-in is asked.
    void refuseEveryTunnel(int status) { m_refusal = status; }

    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_acceptor.port()); }
    std::string url() const { return "http://" + hostPort(); }
    // "CONNECT host:port HTTP/1.1" of every request so far, sign-in rounds included.
    std::vector<std::string> connects() const;
    // The value of every Proxy-Authorization header received so far ("NTLM TlRMTVNT…"), in order.
    std::vector<std::string> authorizations() const;

private:
    void serve(Socket client, const WakePair& stopping);
    // Answers one request; true when the tunnel may open.
    bool admitted(Socket client, const std::string& request, bool& keepOpen);
    void tunnel(Socket client, const std::string& request, const WakePair& stopping);

    // Whether a Basic or Digest answer carries the user and password.
    bool rightPassword(const std::string& scheme, const std::string& token) const;

    const std::vector<std::string> m_signInSchemes;
    const std::string m_user, m_password;
    std::atomic<int> m_refusal{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_connects;
    std::vector<std::string> m_authorizations;
    LoopbackAcceptor m_acceptor; // last: stopped before what it serves with is gone
};

// NTLM's message type (1 negotiate, 2 challenge, 3 authenticate) of a base64 token, or 0 when it is none.
int ntlmMessageType(const std::string& base64Token);
// The user name an NTLM authenticate message (type 3) carries, as UTF-8 (from UTF-16 when the client says so).
std::string ntlmUserName(const std::string& base64Token);

} // namespace testing_support
