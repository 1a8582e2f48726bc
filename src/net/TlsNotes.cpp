#include "TlsNotes.h"

#include "Text.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

namespace retrieval {

namespace {

std::string nameOf(const X509_NAME* name) {
    char text[512];
    return name && X509_NAME_oneline(name, text, sizeof text) ? text : "?";
}

// The null check matters because ASN1_TIME_to_tm() takes a null time as the current time, which
// would pass for a real date.
std::string timeOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Without the extension OpenSSL returns null, the loop does not start and the text stays empty.
// Entries other than DNS names and four-byte addresses, IPv6 among them, are skipped.
std::string namesOf(X509* certificate) {
    struct NamesFree {
        void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
    };
    std::unique_ptr<GENERAL_NAMES, NamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    std::string text;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        std::string one;
        if (name->type == GEN_DNS) {
            // An ASN1_STRING carries its own length and need not end in a NUL, so the length
            // decides.
            one.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                       static_cast<size_t>(ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
            const unsigned char* address = ASN1_STRING_get0_data(name->d.iPAddress);
            one = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) +
                  "." + std::to_string(address[3]);
        } else {
            continue;
        }
        text += (text.empty() ? "" : ", ") + one;
    }
    return text;
}

std::string fingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return "?";
    std::string text;
    // Room for a colon, two digits and the NUL; the 32 bytes of a SHA-256 digest give 95
    // characters in all.
    char hex[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
        text += hex;
    }
    return text;
}

using Share = std::shared_ptr<TlsNotes>;

// OpenSSL calls this for a context that never took notes as well; the share is then null, which
// delete accepts.
void freeShare(void*, void* share, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<Share*>(share);
}

int shareIndex() {
    // Reserved once per process, since another call would take a new slot. A negative index means
    // OpenSSL gave none, and both users test for that.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeShare);
    return index;
}

TlsNotes* notesOfConnection(const SSL* ssl) {
    auto* share = ssl && shareIndex() >= 0 ? static_cast<Share*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), shareIndex()))
                                            : nullptr;
    return share ? share->get() : nullptr;
}

std::string versionName(unsigned version) {
    switch (version) {
    case 0x0300: return "SSLv3";
    case 0x0301: return "TLSv1.0";
    case 0x0302: return "TLSv1.1";
    case 0x0303: return "TLSv1.2";
    case 0x0304: return "TLSv1.3";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", version);
    return text;
}

// The version a ServerHello chose: its supported_versions extension where it has one (TLS 1.3), else its own field.
std::string chosenVersion(const unsigned char* message, size_t length) {
    const auto at16 = [&](size_t at) { return at + 2 <= length ? unsigned(message[at] << 8 | message[at + 1]) : 0u; };
    if (length < 4 + 2 + 32 + 1) return {};
    const unsigned legacy = at16(4);
    size_t at = 4 + 2 + 32;
    at += 1 + message[at];  // the session id
    at += 2 + 1;            // the cipher suite and the compression method
    const size_t end = std::min(length, at + 2 + at16(at));
    for (at += 2; at + 4 <= end; at += 4 + at16(at + 2))
        if (at16(at) == 0x002B && at16(at + 2) == 2) return versionName(at16(at + 4));
    return versionName(legacy);
}

// What each end sent, record by record: a handshake that failed is told by what did come (an alert, or bytes that
// are no TLS at all), by the version the server chose and by the alert this end refused it with, not as nothing.
void onRecord(int written, int, int contentType, const void* bytes, size_t length, SSL* ssl, void*) {
    TlsNotes* notes = notesOfConnection(ssl);
    if (!notes) return;
    // The handshake's own writes count too: the client's verification (an issuer's fetch) is no silence of the
    // server's.
    if (!written || SSL_in_init(ssl)) notes->heardAt = std::chrono::steady_clock::now();
    const auto* data = static_cast<const unsigned char*>(bytes);
    // A close_notify ends a connection in order: no refusal of the handshake.
    const bool refusal = contentType == SSL3_RT_ALERT && length >= 2 && data[1] != SSL_AD_CLOSE_NOTIFY;
    if (written) {
        if (refusal && !SSL_is_init_finished(ssl)) notes->alertSent = SSL_alert_desc_string_long(data[1]);
        return;
    }
    if (notes->told && SSL_is_init_finished(ssl) && length >= 1 && data[0] == SSL3_RT_APPLICATION_DATA &&
        (SSL_version(ssl) >= TLS1_3_VERSION ? contentType == SSL3_RT_INNER_CONTENT_TYPE
                                            : contentType == SSL3_RT_HEADER))
        notes->told(TlsMoment::answerBegun);
    if (contentType == SSL3_RT_HEADER && notes->firstRecordHeader.empty())
        notes->firstRecordHeader.assign(reinterpret_cast<const char*>(data), length);
    if (refusal) notes->alertReceived = SSL_alert_desc_string_long(data[1]);
    if (contentType == SSL3_RT_HANDSHAKE && length > 0 && data[0] == SSL3_MT_SERVER_HELLO)
        notes->versionOffered = chosenVersion(data, length);
}

void onState(const SSL* ssl, int where, int) {
    noteState(ssl, where);
}

// libcurl's own callback for the sessions a handshake leaves, which puts them in its cache; the same for every
// context, and set before the program's set-up runs.
using NewSession = int (*)(SSL*, SSL_SESSION*);
std::atomic<NewSession> librarysNewSession{nullptr};

// libcurl's cache gets a copy of the session: the connection keeps the session itself, and OpenSSL marks it not
// to be resumed when that connection ends in a way it counts as bad (seen under Wine with connections the server
// had dropped and libcurl sent on), which would otherwise leave later connections a full handshake each. A
// session kept is told once it is in the cache, where the other connections of the share find it.
int onNewSession(SSL* ssl, SSL_SESSION* session) {
    const NewSession kept = librarysNewSession.load();
    if (!kept) return 0;
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    const int taken = kept(ssl, copy ? copy : session);
    TlsNotes* notes = notesOfConnection(ssl);
    if (taken && notes && notes->told) notes->told(TlsMoment::sessionKept);
    if (!copy) return taken;
    if (!taken) SSL_SESSION_free(copy);
    return 0; // the connection's own reference stays OpenSSL's
}

// A connection resumes a copy of the session it was given from libcurl's cache, for the same reason the cache
// keeps copies: what happens to the connection must not mark the cache's session as not to be resumed. Asked
// before the client's first hello is made.
void resumeACopy(const SSL* ssl) {
    SSL_SESSION* cached = SSL_is_server(ssl) || !SSL_in_before(ssl) ? nullptr : SSL_get_session(ssl);
    if (!cached || !SSL_SESSION_is_resumable(cached)) return;
    if (SSL_SESSION* own = SSL_SESSION_dup(cached)) {
        SSL_set_session(const_cast<SSL*>(ssl), own);
        SSL_SESSION_free(own);
    }
}

} // namespace

void TlsNotes::clearSeen() {
    chain.clear();
    refusedDepth = -1;
    certificatesSent = -1;
    alertReceived.clear();
    alertSent.clear();
    firstRecordHeader.clear();
    versionOffered.clear();
    version.clear();
    cipher.clear();
    issuerFetch.clear();
    handshakeBegunAt = {};
    heardAt = {};
}

void noteState(const SSL* ssl, int where) {
    if (!(where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE))) return;
    if (where & SSL_CB_HANDSHAKE_START) resumeACopy(ssl);
    TlsNotes* notes = notesOfConnection(ssl);
    if (!notes) return;
    if (where & SSL_CB_HANDSHAKE_START) {
        // What an exchange's earlier connection saw (a redirect's first one, a connection libcurl gave up) is not
        // this handshake's.
        notes->handshakeBegunAt = std::chrono::steady_clock::now();
        notes->alertReceived.clear();
        notes->alertSent.clear();
        notes->firstRecordHeader.clear();
        notes->versionOffered.clear();
        notes->chain.clear();
        notes->refusedDepth = -1;
        notes->certificatesSent = -1;
        notes->issuerFetch.clear();
    }
    if (notes->told) notes->told(where & SSL_CB_HANDSHAKE_DONE ? TlsMoment::handshakeDone : TlsMoment::handshakeBegun);
    if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
    notes->version = SSL_get_version(ssl);
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    notes->cipher = cipher ? SSL_CIPHER_get_name(cipher) : "";
}

void keepWith(SSL_CTX* context, TlsNotes& notes) {
    if (shareIndex() < 0 || SSL_CTX_get_ex_data(context, shareIndex())) return;
    // Freed with the context (freeShare); a context that cannot take it is used without notes.
    auto share = std::make_unique<Share>(notes.shared_from_this());
    if (SSL_CTX_set_ex_data(context, shareIndex(), share.get()) == 1) share.release();
    SSL_CTX_set_msg_callback(context, onRecord);
    SSL_CTX_set_info_callback(context, onState);
    if (const NewSession own = SSL_CTX_sess_get_new_cb(context); own && own != onNewSession) {
        librarysNewSession.store(own);
        SSL_CTX_sess_set_new_cb(context, onNewSession);
    }
}

// Goes from the verification to its SSL, then to the SSL_CTX and its slot. The pointer is borrowed
// and relies on the context's share to stay valid.
TlsNotes* notesOf(X509_STORE_CTX* context) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* share = ssl && shareIndex() >= 0 ? static_cast<Share*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), shareIndex()))
                                            : nullptr;
    return share ? share->get() : nullptr;
}

namespace {

void noteOne(X509* certificate, int depth, TlsNotes& notes) {
    if (!certificate) return;
    const bool seen = std::any_of(notes.chain.begin(), notes.chain.end(),
                                  [depth](const CertificateSeen& one) { return one.depth == depth; });
    if (seen) return;
    notes.chain.push_back({depth, nameOf(X509_get_subject_name(certificate)), nameOf(X509_get_issuer_name(certificate)),
                           timeOf(X509_get0_notBefore(certificate)), timeOf(X509_get0_notAfter(certificate)),
                           namesOf(certificate), fingerprintOf(certificate), caIssuersOf(certificate),
                           ASN1_TIME_compare(X509_get0_notAfter(certificate), X509_get0_notBefore(certificate)) < 0});
    std::sort(notes.chain.begin(), notes.chain.end(),
              [](const CertificateSeen& a, const CertificateSeen& b) { return a.depth < b.depth; });
}

} // namespace

void noteCertificate(X509_STORE_CTX* context, bool accepted, TlsNotes& notes) {
    // The first verification's: a chain completed from its certificate's address has more than the server sent.
    if (notes.certificatesSent < 0) notes.certificatesSent = sk_X509_num(X509_STORE_CTX_get0_untrusted(context));
    const int depth = X509_STORE_CTX_get_error_depth(context);
    if (!accepted && notes.refusedDepth < 0) notes.refusedDepth = depth;
    noteOne(X509_STORE_CTX_get_current_cert(context), depth, notes);
}

void noteSentChain(X509_STORE_CTX* context, bool accepted, TlsNotes& notes) {
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    notes.certificatesSent = sk_X509_num(X509_STORE_CTX_get0_untrusted(context));
    if (!accepted && notes.refusedDepth < 0) notes.refusedDepth = 0;
    noteOne(leaf, 0, notes);
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    int depth = 1;
    for (int i = 0; i < sk_X509_num(sent); ++i)
        if (X509* certificate = sk_X509_value(sent, i); X509_cmp(certificate, leaf) != 0) noteOne(certificate, depth++, notes);
}

std::vector<std::string> caIssuersAddressesOf(X509* certificate) {
    struct AccessFree {
        void operator()(AUTHORITY_INFO_ACCESS* access) const { AUTHORITY_INFO_ACCESS_free(access); }
    };
    std::unique_ptr<AUTHORITY_INFO_ACCESS, AccessFree> access(
        static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(certificate, NID_info_access, nullptr, nullptr)));
    std::vector<std::string> addresses;
    for (int i = 0; access && i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
        const ACCESS_DESCRIPTION* one = sk_ACCESS_DESCRIPTION_value(access.get(), i);
        if (OBJ_obj2nid(one->method) != NID_ad_ca_issuers || one->location->type != GEN_URI) continue;
        const ASN1_IA5STRING* uri = one->location->d.uniformResourceIdentifier;
        addresses.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                               static_cast<size_t>(ASN1_STRING_length(uri)));
    }
    return addresses;
}

std::string caIssuersOf(X509* certificate) {
    std::vector<std::string> addresses = caIssuersAddressesOf(certificate);
    return addresses.empty() ? std::string() : std::move(addresses.front());
}

std::string describe(const CertificateSeen& certificate) {
    // A certificate is the server's text: its names can run to kilobytes.
    const auto piece = [](const std::string& text) { return shown(text, maxOutsidePieceBytes); };
    return piece(certificate.subject) + ", emitido por " + piece(certificate.issuer) + ", válido de " +
           certificate.notBefore + " a " + certificate.notAfter +
           (certificate.names.empty() ? "" : ", para " + piece(certificate.names));
}

} // namespace retrieval
