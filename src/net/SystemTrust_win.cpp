// The chain parameters with their time-out for the chain engine's fetches.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "SystemTrust_win.h"

#include "TrustStore.h"

#include "Bounded.h"
#include "TlsNotes.h"
#include "WideText_win.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <knownfolders.h>
#include <shlobj.h>
#include <wincrypt.h>

namespace retrieval {

namespace {

struct CertificateFree {
    void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
struct StoreClose {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct ChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
using Store = std::unique_ptr<void, StoreClose>;
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

struct OpensslStoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct OpensslContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

constexpr DWORD revocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
// The chain engine's fetches (revocation lists, missing intermediates) together stay within this, and building
// the chain within the second, so that a slow revocation server cannot hold a handshake past the transfer's own
// bounds (the query's connection has 3 s).
constexpr DWORD fetchMilliseconds = 2000;
constexpr int buildMilliseconds = 2500;
constexpr DWORD withoutFetching = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
// wininet's name for it: revocation is judged from the chain's bits before the policy runs.
constexpr DWORD ignoreRevocationInPolicy = 0x00000080;

using Sha256 = std::array<unsigned char, 32>;

std::optional<Sha256> hashOf(const unsigned char* der, size_t length) {
    Sha256 hash;
    unsigned int size = 0;
    if (EVP_Digest(der, length, hash.data(), &size, EVP_sha256(), nullptr) != 1 || size != hash.size())
        return std::nullopt;
    return hash;
}

std::optional<Sha256> hashOf(X509* certificate) {
    Sha256 hash;
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), hash.data(), &size) != 1 || size != hash.size()) return std::nullopt;
    return hash;
}

std::optional<Sha256> hashOf(PCCERT_CONTEXT certificate) {
    return hashOf(certificate->pbCertEncoded, certificate->cbCertEncoded);
}

// What the system's verifier found revoked in this process stays refused, whatever a later chain says: Wine's
// revocation cache keeps a revoked status as good, and a check that holds only for the first connection would
// let the next one through. Unknown or offline revocation never enters it.
class RevokedCertificates {
public:
    void add(const std::optional<Sha256>& hash) {
        std::lock_guard lock(m_mutex);
        if (hash) m_hashes.insert(*hash);
    }
    // A certificate whose hash cannot be taken counts as held: nothing is accepted on a guess.
    bool holds(const std::optional<Sha256>& hash) const {
        std::lock_guard lock(m_mutex);
        return !hash || m_hashes.count(*hash) > 0;
    }
    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_hashes.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::set<Sha256> m_hashes;
};

RevokedCertificates& revokedCertificates() {
    static RevokedCertificates revoked;
    return revoked;
}

bool holdsRevoked(const STACK_OF(X509) * certificates) {
    if (revokedCertificates().empty()) return false;
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        if (revokedCertificates().holds(hashOf(sk_X509_value(certificates, i)))) return true;
    return false;
}

// Every certificate of a chain the engine built, with its own trust bits; the server's own comes first.
template <typename Visit> void forEachElement(PCCERT_CHAIN_CONTEXT chain, Visit visit) {
    for (DWORD c = 0; c < chain->cChain; ++c)
        for (DWORD e = 0; e < chain->rgpChain[c]->cElement; ++e)
            visit(*chain->rgpChain[c]->rgpElement[e]);
}

bool holdsRevoked(PCCERT_CHAIN_CONTEXT chain) {
    if (revokedCertificates().empty()) return false;
    bool held = false;
    forEachElement(chain, [&](const CERT_CHAIN_ELEMENT& element) {
        held = held || revokedCertificates().holds(hashOf(element.pCertContext));
    });
    return held;
}

// The certificates the chain engine found revoked, and the server's own, whose chain a revoked authority ends.
void rememberRevoked(PCCERT_CHAIN_CONTEXT chain) {
    if (!(chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED)) return;
    bool first = true;
    forEachElement(chain, [&](const CERT_CHAIN_ELEMENT& element) {
        if (first || (element.TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED))
            revokedCertificates().add(hashOf(element.pCertContext));
        first = false;
    });
}

bool underWine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Wine (8) keeps each certificate's last revocation status in a file of its own, named by the serial number, and
// writes a revoked status there as good, so that a later process would accept the certificate on its first chain.
// The first time a process meets a certificate, that file is removed: its chain then reads the revocation list
// again (from the URL cache, where the list itself is kept), and what it finds revoked the record above holds
// for the rest of the process. Real Windows writes no such file (its cache holds the fetched lists themselves);
// this runs only under Wine, and removes only a file that starts with Wine's signature.
void forgetWinesRevocationStatus(PCCERT_CONTEXT certificate) {
    if (!underWine()) return;
    static std::mutex mutex;
    static std::set<std::wstring> forgotten;
    const CRYPT_INTEGER_BLOB& serial = certificate->pCertInfo->SerialNumber;
    std::wstring name;
    for (DWORD i = 0; i < serial.cbData; ++i) {
        wchar_t digits[3];
        std::swprintf(digits, 3, L"%02x", serial.pbData[i]);
        name += digits;
    }
    {
        std::lock_guard lock(mutex);
        if (!forgotten.insert(name).second) return;
    }
    PWSTR lowFolder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, 0, nullptr, &lowFolder))) {
        CoTaskMemFree(lowFolder);
        return;
    }
    const std::wstring path = std::wstring(lowFolder) + L"\\Microsoft\\CryptnetUrlCache\\Content\\" + name;
    CoTaskMemFree(lowFolder);
    static constexpr char signature[] = "Wine cached revocation";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char head[sizeof signature];
    DWORD read = 0;
    const bool wines = ReadFile(file, head, sizeof head, &read, nullptr) && read == sizeof head &&
                       std::memcmp(head, signature, sizeof head) == 0;
    CloseHandle(file);
    if (wines) DeleteFileW(path.c_str());
}

Certificate windowsCertificate(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return nullptr;
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* end = der.data();
    if (i2d_X509(certificate, &end) != length) return nullptr;
    return Certificate(
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(length)));
}

Chain buildChain(PCCERT_CONTEXT leaf, HCERTSTORE sent, DWORD flags) {
    LPSTR serverAuthentication = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuthentication;
    parameters.dwUrlRetrievalTimeout = fetchMilliseconds;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, sent, &parameters,
                                 flags | CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, &chain))
        return nullptr;
    return Chain(chain);
}

// The server's certificate and the intermediates it sent (the chain engine's additional store), owned together
// for a building of the chain that may outlive the handshake.
struct ChainInput {
    Certificate leaf;
    Store sent;
};

// The chain of the server's certificate. Windows keeps the engine's fetches within fetchMilliseconds; Wine's
// engine does not bound them (a revocation server that accepts and never answers holds it for good), and the
// handshake waits on this call. So past its bound the chain is built again from what the system already holds,
// without fetching: revocation then stays unknown.
Chain systemChain(X509_STORE_CTX* context) {
    auto input = std::make_shared<ChainInput>();
    input->leaf = windowsCertificate(X509_STORE_CTX_get0_cert(context));
    input->sent.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!input->leaf || !input->sent) return nullptr;
    forgetWinesRevocationStatus(input->leaf.get());
    STACK_OF(X509)* intermediates = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; i < sk_X509_num(intermediates); ++i) {
        Certificate intermediate = windowsCertificate(sk_X509_value(intermediates, i));
        if (!intermediate ||
            !CertAddCertificateContextToStore(input->sent.get(), intermediate.get(), CERT_STORE_ADD_ALWAYS, nullptr))
            return nullptr;
        forgetWinesRevocationStatus(intermediate.get());
    }
    if (auto chain = finishedWithin(std::chrono::milliseconds(buildMilliseconds), [input] {
            return buildChain(input->leaf.get(), input->sent.get(), CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT);
        }))
        return std::move(*chain);
    return buildChain(input->leaf.get(), input->sent.get(), withoutFetching);
}

// The system's rules for a server's chain, its name among them: 0, or the policy's error (CERT_E_CN_NO_MATCH…).
// Without the name the client sent, libcurl's own check of the name after the handshake is the only one.
DWORD sslPolicyError(PCCERT_CHAIN_CONTEXT chain, X509_STORE_CTX* context) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const char* host = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    std::wstring name;
    if (host && !wideFromUtf8(host, name)) return static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA server{};
    server.cbSize = sizeof server;
    server.dwAuthType = AUTHTYPE_SERVER;
    server.fdwChecks = ignoreRevocationInPolicy;
    server.pwszServerName = host ? name.data() : nullptr;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &server;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        return GetLastError() != 0 ? GetLastError() : static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    return status.dwError;
}

// The chain is the server's certificate alone, signed by itself.
bool selfSignedAlone(PCCERT_CHAIN_CONTEXT chain) {
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement != 1) return false;
    return (chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0;
}

bool notYetValid(X509_STORE_CTX* context) {
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    return leaf && X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0;
}

// OpenSSL's own check of the same chain against the extra roots alone.
bool extraRootsAccept(X509_STORE_CTX* context, const std::string& caBundle) {
    std::unique_ptr<X509_STORE, OpensslStoreFree> roots(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, OpensslContextFree> check(X509_STORE_CTX_new());
    return roots && check && X509_STORE_load_file(roots.get(), caBundle.c_str()) == 1 &&
           X509_STORE_CTX_init(check.get(), roots.get(), X509_STORE_CTX_get0_cert(context),
                               X509_STORE_CTX_get0_untrusted(context)) == 1 &&
           X509_STORE_CTX_set_default(check.get(), "ssl_server") == 1 && X509_verify_cert(check.get()) == 1;
}

int verifyWithSystem(X509_STORE_CTX* context, void* tls) {
    TlsNotes& notes = *static_cast<TlsNotes*>(tls);
    const std::string& extraRoots = notes.caBundle;
    int error = X509_V_ERR_CERT_UNTRUSTED; // a chain the system could not build
    const bool sentRevoked = holdsRevoked(X509_STORE_CTX_get0_untrusted(context));
    Chain chain = sentRevoked ? nullptr : systemChain(context);
    if (chain) rememberRevoked(chain.get());
    if (sentRevoked || (chain && holdsRevoked(chain.get()))) {
        error = X509_V_ERR_CERT_REVOKED;
    } else if (chain) {
        const DWORD bits = chain->TrustStatus.dwErrorStatus;
        const auto refused = [&](DWORD policyError) {
            return refusalOf(bits, policyError, selfSignedAlone(chain.get()), notYetValid(context));
        };
        switch (chainVerdict(bits)) {
        case ChainVerdict::trusted:
            if (const DWORD policyError = sslPolicyError(chain.get(), context))
                error = refused(policyError);
            else
                error = X509_V_OK;
            break;
        case ChainVerdict::untrustedRoot:
            error = !extraRoots.empty() && extraRootsAccept(context, extraRoots) ? X509_V_OK : refused(0);
            break;
        case ChainVerdict::refused:
            error = refused(0);
            break;
        }
    }
    X509_STORE_CTX_set_error(context, error);
    noteSentChain(context, error == X509_V_OK, notes);
    return error == X509_V_OK ? 1 : 0;
}

// A resumed session skips the verifier, so it is refused when a certificate of the chain it was made with has
// since been found revoked. libcurl checks the verify result once the handshake is done, before it sends anything.
void refuseRevokedResumption(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_DONE) && SSL_session_reused(ssl) && holdsRevoked(SSL_get_peer_cert_chain(ssl)))
        SSL_set_verify_result(const_cast<SSL*>(ssl), X509_V_ERR_CERT_REVOKED);
    noteState(ssl, where);
}

} // namespace

ChainVerdict chainVerdict(DWORD errorStatus) {
    const DWORD errors = errorStatus & ~revocationUnknown;
    if (errors == 0) return ChainVerdict::trusted;
    if ((errors & ~(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0)
        return ChainVerdict::untrustedRoot;
    return ChainVerdict::refused;
}

int refusalOf(DWORD chainErrors, DWORD policyError, bool selfSignedLeaf, bool notYetValid) {
    const DWORD errors = chainErrors & ~revocationUnknown;
    if (errors & CERT_TRUST_IS_REVOKED) return X509_V_ERR_CERT_REVOKED;
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
        return notYetValid ? X509_V_ERR_CERT_NOT_YET_VALID : X509_V_ERR_CERT_HAS_EXPIRED;
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return X509_V_ERR_INVALID_PURPOSE;
    if (errors & CERT_TRUST_IS_EXPLICIT_DISTRUST) return X509_V_ERR_CERT_REJECTED;
    if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
        if (selfSignedLeaf) return X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
        return errors & CERT_TRUST_IS_PARTIAL_CHAIN ? X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
                                                    : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    }
    if (errors == 0) {
        switch (static_cast<HRESULT>(policyError)) {
        case CERT_E_CN_NO_MATCH:
            return X509_V_ERR_HOSTNAME_MISMATCH;
        case CERT_E_EXPIRED:
            return notYetValid ? X509_V_ERR_CERT_NOT_YET_VALID : X509_V_ERR_CERT_HAS_EXPIRED;
        case CERT_E_REVOKED:
            return X509_V_ERR_CERT_REVOKED;
        case CERT_E_WRONG_USAGE:
            return X509_V_ERR_INVALID_PURPOSE;
        default:
            break;
        }
    }
    return X509_V_ERR_CERT_UNTRUSTED;
}

void prepareChainEngine(HCERTSTORE roots) {
    // Enumeration hands over its reference to the certificate; the holder frees it.
    const Certificate root(CertEnumCertificatesInStore(roots, nullptr));
    if (root) buildChain(root.get(), nullptr, withoutFetching);
}

CURLcode useSystemVerifier(CURL*, void* sslContext, void* tls) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // Extra roots that cannot be read are this computer's trust store unreadable, as on the other systems.
    const std::string& caBundle = static_cast<TlsNotes*>(tls)->caBundle;
    if (!caBundle.empty() && !extraRoots(caBundle).readable) return CURLE_SSL_CACERT_BADFILE;
    keepWith(context, *static_cast<TlsNotes*>(tls));
    SSL_CTX_set_cert_verify_callback(context, verifyWithSystem, tls);
    SSL_CTX_set_info_callback(context, refuseRevokedResumption);
    return CURLE_OK;
}

} // namespace retrieval
