#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;
struct x509_st;

// What a handshake showed of the server's certificates: for the cause of a refusal and for the trace.
namespace retrieval {

struct CertificateSeen {
    int depth = 0; // 0: the server's own, 1: its issuer…
    std::string subject;
    std::string issuer;
    std::string notBefore; // "2026-12-18 05:13:18 UTC"
    std::string notAfter;
    std::string names; // the DNS names and addresses it was issued for
    std::string sha256; // its fingerprint, "AB:CD:…"
    // Where its issuer's certificate can be fetched (its authority information access's first caIssuers address), or
    // empty: a certificate that names one was issued under a public hierarchy, whose chain a server is to send whole.
    std::string caIssuers;
    // Its end comes before its start: no date makes it valid.
    bool endsBeforeItBegins = false;
};

// The road the download's own fetches take (an issuer missing from the server's chain): the proxy it was given,
// and that proxy's sign-in, never told.
struct FetchRoad {
    std::string proxy; // libcurl's address, without credentials; empty: straight
    bool credentials = false;
    std::string user, password;
};

// What a connection's handshake tells as it goes, for the connections that wait to resume its TLS session.
enum class TlsMoment { handshakeBegun, handshakeDone, sessionKept, answerBegun };

// One easy handle's TLS set-up and what its handshakes saw; read by the TLS callbacks, so it must not move, and
// kept by each TLS context it was given to for as long as that lives (a connection may outlive its handle).
struct TlsNotes : std::enable_shared_from_this<TlsNotes> {
    std::string caBundle; // extra roots (a PEM file), or empty
    std::vector<CertificateSeen> chain; // as the handshake judged it, each depth once
    int certificatesSent = -1;          // how many the server sent, its own among them; -1: none judged
    int refusedDepth = -1;             // the certificate the verification refused, if one was
    std::string alertReceived;         // the last TLS alert the server sent ("protocol version"), if it sent one
    std::string alertSent;             // the alert this end sent refusing the handshake ("protocol version"), if any
    std::string firstRecordHeader;     // the first 5 bytes read as a TLS record's header: what the server sent
    std::string versionOffered;        // the version the server's hello chose ("TLSv1"), once its hello came
    std::string version, cipher;       // of the last handshake that completed ("TLSv1.3", "TLS_AES_256_GCM_SHA384")
    // What the last handshake did about an issuer the server did not send: "cadeia completada pelo AIA: http://…",
    // or why the address did not give it; empty when it did nothing.
    std::string issuerFetch;
    FetchRoad road;
    // What ends the exchange early, which a fetch of a missing issuer within its handshake must keep too: the run's
    // cancel, and when the whole transfer has a bound (a check-up's check), the time it ends by.
    const std::atomic<bool>* cancelled = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // When the last handshake began: its connection had been made by then, which libcurl's times do not tell of a
    // transfer that failed after it.
    std::chrono::steady_clock::time_point handshakeBegunAt{};
    // When the server last sent a record, or a handshake last wrote one: for the stall bound, which the client's own
    // part of a handshake (the chain's verification, which may fetch an issuer) does not count against the server.
    std::chrono::steady_clock::time_point heardAt{};
    // Told each moment of the handshakes, on the transfer's thread; set once, by the share the handle is of.
    std::function<void(TlsMoment)> told;

    // What one exchange saw, cleared for the next on the same handle (the set-up stays).
    void clearSeen();
};

// Gives the TLS context a share of the notes, which its verification callbacks find with notesOf(), and listens
// to its records for the alerts and the first bytes the server sends.
void keepWith(ssl_ctx_st* context, TlsNotes& notes);
// The notes of the TLS context the verification is for, or null.
TlsNotes* notesOf(x509_store_ctx_st* context);

// A handshake's state callback: at its start the connection takes a copy of the session it resumes, and its end
// notes what it settled on; each moment is told. For a context whose state callback is another's, which calls this
// (keepWith() sets one that does).
void noteState(const ssl_st* ssl, int where);

// Notes the certificate an OpenSSL verification is at, and whether it was accepted there.
void noteCertificate(x509_store_ctx_st* context, bool accepted, TlsNotes& notes);
// Notes the chain the server sent, judged whole (by the system's verifier): refused, its own certificate is the one.
void noteSentChain(x509_store_ctx_st* context, bool accepted, TlsNotes& notes);

// The first address of the certificate's caIssuers, or empty.
std::string caIssuersOf(x509_st* certificate);
// All of them, in the certificate's order.
std::vector<std::string> caIssuersAddressesOf(x509_st* certificate);

// "CN=localhost, emitido por CN=…, válido de … a …, para localhost, 127.0.0.1"
std::string describe(const CertificateSeen& certificate);

} // namespace retrieval
