#include "CurlHandle.h"

#include "ChainCompletion.h"

#include "ProxySettings.h"
#include "TrustStore.h"
#include "Trace.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>
#include <utility>

namespace retrieval {

namespace {

struct InfoDeleter {
    void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
using Infos = std::unique_ptr<STACK_OF(X509_INFO), InfoDeleter>;

// The certificates and revocation lists of a PEM text, as X509_STORE_load_file reads them; null when it
// holds none.
Infos decodedPem(const std::string& text) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (!bio) return nullptr;
    Infos infos(PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ERR_clear_error(); // the end of the text
    if (infos && sk_X509_INFO_num(infos.get()) == 0) infos.reset();
    return infos;
}

// Adds the extra roots to the store that already holds the system's, instead of replacing them. Decoding a
// certificate costs more than the rest of a resumed handshake, so the file is decoded once for all the
// connections of the process, and again only when its text changes.
CURLcode addExtraRoots(CURL*, void* sslContext, void* caBundle) {
    static std::mutex mutex;
    static std::string decodedText;
    static Infos decoded;
    std::ifstream file(*static_cast<const std::string*>(caBundle), std::ios::binary);
    if (!file.is_open()) return CURLE_SSL_CACERT_BADFILE;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    std::lock_guard lock(mutex);
    if (!decoded || text != decodedText) {
        decoded = decodedPem(text);
        decodedText = text;
    }
    if (!decoded) return CURLE_SSL_CACERT_BADFILE;
    for (int i = 0; i < sk_X509_INFO_num(decoded.get()); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(decoded.get(), i);
        if ((info->x509 && X509_STORE_add_cert(store, info->x509) != 1) ||
            (info->crl && X509_STORE_add_crl(store, info->crl) != 1))
            return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// What the verification saw of each certificate, for the cause of a refusal and the trace; its verdict stays
// OpenSSL's.
int noteVerification(int accepted, X509_STORE_CTX* context) {
    if (TlsNotes* notes = notesOf(context)) noteCertificate(context, accepted == 1, *notes);
    return accepted;
}

CURLcode prepareTls(CURL* curl, void* sslContext, void* data) {
    auto& notes = *static_cast<TlsNotes*>(data);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    if (!notes.caBundle.empty())
        if (const CURLcode added = addExtraRoots(curl, sslContext, &notes.caBundle); added != CURLE_OK) return added;
    keepWith(context, notes);
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), noteVerification);
    SSL_CTX_set_cert_verify_callback(context, verifyCompletingChain, nullptr);
    return CURLE_OK;
}

// How many certificates a directory keeps under their subject hashes ("1a2b3c4d.0"), as update-ca-certificates
// keeps them, counted up to enough; error says why it could not be read.
size_t hashedCertificatesIn(const char* path, size_t enough, std::error_code& error) {
    static const std::regex hashName("[0-9a-f]{8}\\.[0-9]+");
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (std::regex_match(entry.path().filename().string(), hashName) && ++count == enough) break;
    return count;
}

bool isHashedCertificateDirectory(const char* path) {
    std::error_code error;
    return hashedCertificatesIn(path, 1, error) > 0;
}

} // namespace

// libcurl reads the system's whole CA bundle for every connection, which costs tens of milliseconds; the
// hashed directory beside it holds the same roots and is read only for the issuers a server's chain names.
// Without such a directory libcurl's own defaults stay.
bool CurlHandle::trustSystemRoots() {
    static const bool directoryWillDo = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info->capath && info->cainfo && isHashedCertificateDirectory(info->capath);
    }();
    if (directoryWillDo && curl_easy_setopt(get(), CURLOPT_CAINFO, nullptr) != CURLE_OK) return false;
    return curl_easy_setopt(get(), CURLOPT_SSL_CTX_FUNCTION, prepareTls) == CURLE_OK &&
           curl_easy_setopt(get(), CURLOPT_SSL_CTX_DATA, m_tls.get()) == CURLE_OK;
}

// While the windows are being made: libcurl's set-up and OpenSSL's first client context, whose making fetches its
// algorithms from OpenSSL's providers for the process (together about 2 ms here), which the first handshake would
// wait for. The roots need no reading ahead: they are read per connection, from the directory, as a chain needs
// them.
void prepareOpenSsl() {}

void setUpTransfersFirst() {}

void setUpTransfers() {
    SSL_CTX* context = curlLibraryReady() ? SSL_CTX_new(TLS_client_method()) : nullptr;
    SSL_CTX_free(context);
    // What OpenSSL keeps for this thread (its random generators) is let go before the faces are told: a start that
    // ends at once would otherwise end the process while the thread's end still frees it.
    OPENSSL_thread_stop();
}

// The system's proxy configuration here is the environment, read as libcurl reads it: https_proxy (HTTPS_PROXY
// when that is not set), else all_proxy (ALL_PROXY), an empty one as none; no_proxy, which libcurl still applies
// itself. The address goes to libcurl without its credentials, which it gets apart, so that none of its messages
// (an error about the address, its account of the variable it took) can carry them.
bool CurlHandle::useSystemProxy(const std::string&, const TraceOf* trace) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        const ProxyAddress proxy = splitProxyAddress(value);
        m_proxy = proxy.address + ", de " + name;
        m_proxyAddress = proxy.address;
        for (const char* list : {"no_proxy", "NO_PROXY"}) // libcurl's order
            if (const char* value = std::getenv(list); value && *value && m_noProxy.empty()) m_noProxy = value;
        m_proxyCredentials = proxy.credentials;
        if (proxy.credentials) m_proxyCredentialsFrom = "do endereço do proxy";
        m_tls->road = {proxy.address, proxy.credentials, proxy.user, proxy.password};
        if (trace && trace->on())
            (*trace)("proxy: " + proxy.address + ", da variável " + name +
                     (proxy.credentials ? " (com usuário e senha, omitidos)" : ""));
        m_proxyHost = proxyHostOf(proxy.address);
        m_proxyUser = proxy.user;
        // With credentials, whatever sign-in the proxy offers, the safest of them (Negotiate with the user's ticket,
        // NTLM, Digest, Basic) and then the next (signInNext); without, Kerberos with the user's ticket, as "curl
        // --proxy-negotiate -U :" signs in, but only once the proxy asks for it: libcurl sends a scheme it is given
        // alone before any 407, and CURLAUTH_ONLY keeps it from doing so.
        m_proxyAuth = proxy.credentials ? CURLAUTH_ANY : CURLAUTH_NEGOTIATE | CURLAUTH_ONLY;
        const bool signIn = proxy.credentials
                                ? curl_easy_setopt(get(), CURLOPT_PROXYUSERNAME, proxy.user.c_str()) == CURLE_OK &&
                                      curl_easy_setopt(get(), CURLOPT_PROXYPASSWORD, proxy.password.c_str()) == CURLE_OK
                                : curl_easy_setopt(get(), CURLOPT_PROXYUSERPWD, ":") == CURLE_OK;
        return curl_easy_setopt(get(), CURLOPT_PROXY, proxy.address.c_str()) == CURLE_OK && signIn &&
               curl_easy_setopt(get(), CURLOPT_PROXYAUTH, m_proxyAuth) == CURLE_OK;
    }
    return true;
}

// After Negotiate, which needs a ticket and no password, the address's user and password for the next sign-in the
// proxy offered, Basic last. Without them there is nothing else to give.
bool CurlHandle::signInNext(const std::vector<std::string>& offered, const std::vector<std::string>& tried, bool) {
    if (!m_proxyCredentials) return false;
    for (const auto& [scheme, mask] :
         {std::pair{"NTLM", CURLAUTH_NTLM}, std::pair{"Digest", CURLAUTH_DIGEST}, std::pair{"Basic", CURLAUTH_BASIC}}) {
        if (!hasScheme(offered, scheme) || hasScheme(tried, scheme)) continue;
        m_proxyAuth = mask;
        return curl_easy_setopt(get(), CURLOPT_PROXYAUTH, m_proxyAuth) == CURLE_OK;
    }
    return false;
}

bool CurlHandle::passwordGoesWith(const std::string& scheme) const {
    return m_proxyCredentials && scheme != "Negotiate";
}

// No system store of proxy passwords here: the environment's address carries them.
void CurlHandle::keptProxyCredentialsTaken(bool) {}

bool CurlHandle::proxyCredentialsKept() const {
    return false;
}

TrustStoreInfo extraRoots(const std::string& caBundle) {
    TrustStoreInfo info;
    info.where = caBundle;
    std::ifstream file(caBundle, std::ios::binary);
    if (!file.is_open()) {
        info.failure = "o arquivo não pode ser aberto";
        return info;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const Infos decoded = decodedPem(text);
    for (int i = 0; decoded && i < sk_X509_INFO_num(decoded.get()); ++i)
        if (sk_X509_INFO_value(decoded.get(), i)->x509) ++info.roots;
    info.readable = info.roots > 0;
    if (!info.readable) info.failure = "nenhum certificado no arquivo";
    return info;
}

TrustStoreInfo systemTrustStore() {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (version->cainfo) {
        TrustStoreInfo info = extraRoots(version->cainfo);
        if (info.readable || !version->capath) return info;
    }
    TrustStoreInfo info;
    info.where = version->capath ? version->capath : "(nenhum)";
    std::error_code error;
    if (version->capath) info.roots = hashedCertificatesIn(version->capath, SIZE_MAX, error);
    info.readable = info.roots > 0;
    if (!info.readable) info.failure = error ? error.message() : "nenhuma raiz encontrada";
    return info;
}

} // namespace retrieval
