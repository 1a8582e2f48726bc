#pragma once

#include "Cause.h"
#include "ProxySignIn.h"
#include "TlsNotes.h"
#include "TransferLimits.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace retrieval {

class TransferShare;

// One HTTPS GET with the options every transfer of the program shares (HTTPS only, verified, bounded, the run's
// share) and these of its own. The roads say what they want of the answer through the two callbacks; nothing of
// libcurl reaches them.
struct ExchangeRequest {
    ExchangeRequest(std::string url, std::string caBundle, const TransferLimits& limits, const TransferShare* share)
        : url(std::move(url)), caBundle(std::move(caBundle)), limits(limits), share(share) {}

    std::string url;
    std::string caBundle;
    TransferLimits limits;
    bool systemProxy = true; // false: straight to the server, whatever the system's settings say
    const TransferShare* share = nullptr;
    // Exactly these header lines when set; "Name:" removes one libcurl would add.
    std::optional<std::vector<std::string>> headers;
    bool followRedirects = false; // up to five, to https addresses only
    bool acceptHttp09 = false;    // a reply without a status line is then handed over as the body, with status 0
    bool ipv4Only = false;
    long pieceBytes = 0; // the body comes in pieces of at most this many bytes; 0: libcurl's own size
    // At the end of the headers of each answer of the server that is neither informational (1xx) nor a redirect that
    // is followed (a proxy's answer to the tunnel is none);
    // false ends the exchange there, and gives its connection up.
    std::function<bool(long status)> headersEnded;
    // Each piece of the body, with its answer's status; false ends the exchange, and gives its connection up.
    std::function<bool(long status, std::string_view piece)> bodyPiece;
    // The statuses the road takes, when it does not take every one: another status the server has no class for
    // (a 2xx the query does not use) is an answer it cannot take, resposta_invalida.
    std::function<bool(long status)> takes;
    // Only the connection and its TLS handshake, no request: for a check-up.
    bool connectOnly = false;
    // Whose Kerberos ticket a Negotiate sign-in to the proxy was, found out for the check-up.
    bool whoSignedIn = false;
    // "host:port:address": the connection goes to that address, whatever the name resolves to.
    std::string pinnedAddress;
    // Why bodyPiece said false, in the caller's words ("o corpo não é um documento XML", "disco: …"), and its class
    // (none: the answer's status gives it), for the cause and the trace: a body the program chose to stop is told by
    // its reason.
    struct Stopped {
        std::string reason;
        Cause causeClass = Cause::none;
    };
    std::function<Stopped()> whyStopped;
};

// How an exchange ended.
enum class ExchangeEnd {
    complete,
    stoppedAtHeaders, // headersEnded said false
    stoppedInBody,    // bodyPiece said false
    tooLarge,         // its Content-Length is past limits.maxBytes
    notSetUp,         // libcurl, or its TLS library, could not be set up for it
    unresolved,       // the server's name did not resolve
    proxyUnresolved,  // the proxy's name did not resolve
    notConnected,       // no connection could be made
    handshakeFailed,    // the TLS handshake failed before the server's certificate was judged
    certificateRefused, // the server's certificate was refused
    trustUnreadable,    // this computer's trusted roots (or the extra ones) could not be read
    timedOut,
    sendFailed,
    receiveFailed,
    badChunk,       // a chunked body whose framing is broken
    badRedirect,    // a redirect that cannot be followed: too many, an address that does not parse, or no https
    badReply,       // the reply is no HTTP
    badHeaders,     // a status line came, and headers libcurl could not read (a line folded onto the status line)
    headerTooLarge, // a header line past libcurl's limit
    outOfMemory,
    nothing, // the server closed the connection before any answer, or before its answer's headers ended
    partial, // the body ended before its Content-Length
    other,
};

struct ExchangeResult {
    ExchangeEnd end = ExchangeEnd::complete;
    long status = 0;       // the last answer's; 0 when no status line came, or its headers never ended
    // libcurl's own words for a failure: its error buffer, else its code's text; a stall's are the program's, in
    // libcurl's manner ("No byte received in the last 30 seconds").
    std::string errorText;
    std::optional<std::string> retryAfter; // the last answer's Retry-After value
    std::string statusLine; // the last answer's status line as it came ("HTTP/1.1 404 Not Found")
    // A status line came and the connection ended (or libcurl gave up on them) before its headers did: no answer.
    bool headersCut = false;
    // The address a last answer of 3xx sends to (its Location), when it names one: a portal's page, a redirect the
    // road does not follow.
    std::string location;
    std::string address;    // the address and port last connected to ("127.0.0.1:443"), when one was
    long proxyStatus = 0;   // a proxy's answer to the tunnel asked of it, when one was asked
    std::string proxy;      // which proxy the system's settings gave, and where from
    bool proxyCredentialsGiven = false; // that proxy was given a user and a password
    std::string proxyCredentialsFrom;   // where from ("do endereço do proxy", "guardados no Windows para …")
    ProxySignIn proxySignIn;            // what the proxy offered, what was tried and why it failed, who signed in
    bool handshakeBegun = false;        // a TLS handshake began (through a proxy: the tunnel had opened)
    // The system's error number of a connection this exchange could not make (ECONNREFUSED…), when one was told;
    // never one left from an earlier exchange of the handle, nor one of a later step (a reset's close).
    int systemError = 0;
    // The server's name did not resolve because the resolver never answered: the lookup failed only after its
    // time-outs, not at once as a resolver's own "no such name" does.
    bool lookupUnanswered = false;
    // How far it got, in microseconds from its start (0: not reached): the connection, the TLS handshake, the
    // answer's first byte. And how many bytes of body came.
    long long connectedAt = 0, tlsDoneAt = 0, firstByteAt = 0, totalTime = 0;
    long long bodyBytes = 0; // every byte of body that came, a piece the program refused included
    long waitedSeconds = 0;  // of a time-out: how long the stage it ended in waited
    bool newConnection = false; // a connection was made for it (else one kept from before served it, if any)
    long verifyResult = 0;      // OpenSSL's verdict on the chain (X509_V_OK, X509_V_ERR_CERT_HAS_EXPIRED…)
    std::string stopReason;     // whyStopped's words, when the body was stopped
    Cause stopClass = Cause::none; // and their class
    Cause notFoundClass = Cause::servidorRecusou; // a 404's, as the road has it (TransferLimits::notFound)
    bool statusRefused = false; // the last answer's status is none the road takes (ExchangeRequest::takes)
    std::string tlsAlert;       // the TLS alert the server sent, when it sent one ("protocol version")
    std::string firstBytes;     // what came instead of a TLS handshake, escaped, when something did
    bool serverSentTls = false; // some byte of the last handshake came from the server
    std::string tlsAlertSent;   // the alert this end refused the server's handshake with ("protocol version")
    std::string tlsOffered;     // the version the server's hello chose ("TLSv1.0"), when its hello came
    std::string tlsVersion, tlsCipher; // of a handshake that completed ("TLSv1.3", "TLS_AES_256_GCM_SHA384")
    std::optional<std::string> date;   // the last answer's Date header
    // The server's certificates as this exchange's handshake judged them (none over a connection kept from before),
    // and the one refused, if one was.
    std::vector<CertificateSeen> chain;
    int refusedDepth = -1;
    std::string issuerFetch; // what was done about an issuer the server did not send (TlsNotes::issuerFetch)
    int certificatesSent = -1; // how many certificates the server sent; -1: none judged (a resumed session)
};

// Makes the exchange. Raises nothing of its own; what a callback raises is raised again once libcurl has returned.
ExchangeResult exchange(const ExchangeRequest& request);

// What went wrong, in a few words of the program's language with the technical names kept: the layer that
// failed and its reason (libcurl's own words, the address tried, the status line). Empty for a complete exchange
// with a success status.
std::string causeOf(const ExchangeResult& result);

// Of a proxy's 407: whether a user and password went and were refused, or were none, which sign-ins the proxy
// offered and why each tried failed ("; usuário e senha não configurados; o proxy oferece Negotiate e Basic;
// Negotiate: sem ticket Kerberos neste computador (entre no domínio, ou `kinit`)").
std::string proxySignInWords(const ExchangeResult& result);

// The addresses a name resolves to, as the system's resolver gives them, within a bound: a lookup still under way then
// is left to end on its own. failure: the resolver's words, or that it did not answer in time.
struct Resolved {
    std::vector<std::string> addresses;
    std::string failure;
    bool timedOut = false;
};
Resolved resolveName(const std::string& host, long boundSeconds);

// The proxy the system's settings give for an address, as the download takes it: described as the trace and the
// causes name it (credentials left out), or empty when it goes straight; whether a user and password were given
// with it; and when a no-proxy list sends the address straight, that list.
struct ProxyFor {
    std::string proxy;
    bool credentials = false;     // in its address
    bool keptCredentials = false; // kept by the system for it (Windows' Credential Manager)
    std::string bypassedBy;
};
ProxyFor systemProxyFor(const std::string& url);

// Where a redirect to a plain http: page sends (a portal's, a proxy's), by its host; empty for any other answer.
std::string redirectWordsOf(const ExchangeResult& result);

// Whose problem the failure is, as the closed list names it; none for a complete exchange with a success status.
// An error status is the server's (429 and 503 with Retry-After: a limit; 5xx; 4xx): the roads decide where one is
// their own (a first download's 404).
Cause causeClassOf(const ExchangeResult& result);

// Whether the server gave no answer at all: no connection, no TLS session, no status line before the connection
// ended or timed out, or a name lookup the resolver never answered. Any answer, whatever its status, is one.
bool unanswered(const ExchangeResult& result);

} // namespace retrieval
