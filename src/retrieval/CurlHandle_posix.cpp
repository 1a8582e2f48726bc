#include "CurlHandle.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <regex>

namespace retrieval {

namespace {

// Adds the extra roots to the store that already holds the system's, instead of replacing them.
CURLcode addExtraRoots(CURL*, void* sslContext, void* caBundle) {
    const auto* path = static_cast<const std::string*>(caBundle);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// A directory of certificates under their subject hashes ("1a2b3c4d.0"), as update-ca-certificates keeps it.
bool isHashedCertificateDirectory(const char* path) {
    static const std::regex hashName("[0-9a-f]{8}\\.[0-9]+");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (std::regex_match(entry.path().filename().string(), hashName)) return true;
    return false;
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
    return m_caBundle->empty() || (curl_easy_setopt(get(), CURLOPT_SSL_CTX_FUNCTION, addExtraRoots) == CURLE_OK &&
                                   curl_easy_setopt(get(), CURLOPT_SSL_CTX_DATA, m_caBundle.get()) == CURLE_OK);
}

// The roots are read per connection, from the directory, as a chain needs them: nothing to read ahead.
void prepareTransfers() {}
void awaitTransferPreparation() {}

// The system's proxy configuration here is the environment (https_proxy, all_proxy, no_proxy), which libcurl
// applies itself when no proxy option is set.
bool CurlHandle::useSystemProxy(const std::string&) {
    return true;
}

} // namespace retrieval
