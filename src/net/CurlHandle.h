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
    // The hosts that proxy is not used for, as libcurl applies them (no_proxy; Windows: the bypass list).
    const std::string& noProxyList() const { return m_noProxy; }
    // Whether that proxy was given a user and a password (in its address, or kept by the system), for its
    // refusal's class, and where they came from ("do endereço do proxy"…).
    bool proxyCredentialsGiven() const { return m_proxyCredentials; }
    const std::string& proxyCredentialsFrom() const { return m_proxyCredentialsFrom; }
    // Whether the system keeps a password for that proxy (Windows' Credential Manager), for the check-up; never one
    // told. False on Linux.
    bool proxyCredentialsKept() const;
    // After the proxy's 407 to the tunnel, which offered these sign-ins (its Proxy-Authenticate values): whether the
    // system keeps a user and password for that proxy's Basic or Digest (Windows' credentials; where mayAsk, its
    // prompt asks a person, once a process), which the handle then offers on its next transfer. Always false on
    // Linux, where the proxy's address carries them.
    bool takeKeptProxyCredentials(const std::vector<std::string>& offered, bool mayAsk);
    // After that transfer: whether the proxy took them (what a person typed is remembered, if asked, only then).
    void keptProxyCredentialsTaken(bool taken);

    // The system's proxy configuration (as the operating system's own downloads use it), or none at all.
    enum class Proxy { system, none };

    // The options every transfer of this program shares: HTTPS only, verified against the system's roots plus
    // caBundle, the proxy, no signals, the bounds libcurl keeps (the connection's, the size's, the whole transfer's;
    // the stall bound and a cancel are the exchange's own). Returns false when libcurl refuses one of them.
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
    std::string m_proxyAddress; // libcurl's ("http://proxy:3128"), without credentials
    std::string m_noProxy;
    bool m_proxyCredentials = false;
    std::string m_proxyCredentialsFrom;
    std::string m_promptedFor; // the credential the system's prompt was shown for, until it is confirmed
};

} // namespace retrieval
