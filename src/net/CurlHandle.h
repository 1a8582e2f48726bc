#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CurlLibrary.h"
#include "TlsNotes.h"
#include "TransferLimits.h"

namespace retrieval {

class TraceOf;

// Owns one easy handle, its header list and its error buffer.
class CurlHandle {
public:
    // nullopt when libcurl cannot be initialised.
    static std::optional<CurlHandle> create();

    CURL* get() const { return m_curl.get(); }
    // Back to a new handle's options, for the next exchange; its connections, look-ups and sessions stay, and so
    // does whom its handshakes are told to. False when libcurl refuses its error buffer.
    bool reset();
    // Tells each moment of this handle's handshakes (see TlsNotes).
    void tellMoments(std::function<void(TlsMoment)> told) { m_tls->told = std::move(told); }
    bool setHeaders(const std::vector<std::string>& lines);
    std::string errorText() const { return m_error.get(); }
    // What the handle's handshakes showed of the server's certificates.
    const TlsNotes& tlsNotes() const { return *m_tls; }
    // The proxy the system's settings gave the transfer and where from ("http://p:8080, de https_proxy"), or empty.
    const std::string& proxyDescription() const { return m_proxy; }
    // Whether that proxy was given a user and a password (in its address), for its refusal's class.
    bool proxyCredentialsGiven() const { return m_proxyCredentials; }

    // The system's proxy configuration (as the operating system's own downloads use it), or none at all.
    enum class Proxy { system, none };

    // The options every transfer of this program shares: HTTPS only, verified against the system's roots plus
    // caBundle, the proxy, no signals, the limits. Returns false when libcurl refuses one of them.
    bool applyCommonOptions(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                            Proxy proxy);

private:
    CurlHandle() = default;
    // Where this system keeps its trusted roots (with the extra ones of m_tls) and its proxy
    // configuration; defined per platform.
    bool trustSystemRoots();
    // trace: where the decision is told, when the run is traced.
    bool useSystemProxy(const std::string& url, const TraceOf* trace);

    struct CurlDeleter {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    std::unique_ptr<CURL, CurlDeleter> m_curl;
    std::unique_ptr<curl_slist, SlistDeleter> m_headers;
    std::unique_ptr<char[]> m_error;
    std::shared_ptr<TlsNotes> m_tls = std::make_shared<TlsNotes>(); // the extra roots, read by the TLS callbacks
    std::string m_proxy;
    bool m_proxyCredentials = false;
};

} // namespace retrieval
