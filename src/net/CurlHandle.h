#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CurlLibrary.h"
#include "ProxySignIn.h"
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
    // Performs the transfer, and after the proxy's 407 to the tunnel again with the next sign-in it offered that this
    // computer can give (ProxySignIn), within the transfer's bound (totalMilliseconds, 0: none). before runs ahead of
    // each perform; where mayAsk, Windows' prompt may ask a person for the proxy's password, once a process.
    CURLcode performSigningIn(bool mayAsk, long totalMilliseconds, const std::function<void()>& before,
                              const TraceOf* trace);
    const ProxySignIn& proxySignIn() const { return m_signIn; }
    // Whose Kerberos ticket a Negotiate sign-in was is found out only when asked (the check-up).
    void tellWhoSignedIn(bool tell) { m_tellWho = tell; }
    // What libcurl sent, a block of header lines (CURLINFO_HEADER_OUT): which sign-in went with each tunnel asked.
    void noteSent(std::string_view headers);
    // For a transfer whose libcurl account nobody else reads: libcurl tells noteSent what it sends.
    bool watchSignIn();

    // The system's proxy configuration (as the operating system's own downloads use it), or none at all.
    enum class Proxy { system, none };

    // The options every transfer of this program shares: HTTPS only, verified against the system's roots plus
    // caBundle, the proxy, no signals, the bounds libcurl keeps (the connection's, the size's, the whole transfer's;
    // the stall bound and a cancel are the exchange's own). Returns false when libcurl refuses one of them.
    bool applyCommonOptions(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                            Proxy proxy);

private:
    CurlHandle() = default;
    // After a 407 that offered these sign-ins, of which those tried were: the next the proxy offered that this
    // computer can give, set for the next transfer; false when there is none. Defined per platform.
    bool signInNext(const std::vector<std::string>& offered, const std::vector<std::string>& tried, bool mayAsk);
    // Whether a sign-in by this scheme sends a password given to the program (the address's, one Windows keeps),
    // rather than the user's own Kerberos ticket or Windows session.
    bool passwordGoesWith(const std::string& scheme) const;
    // Windows: the user and password Windows keeps for the proxy's Basic or Digest (where mayAsk, its prompt asks a
    // person, once a process), set for the next transfer.
    bool takeKeptProxyCredentials(const std::vector<std::string>& offered, bool mayAsk);
    // After that transfer: whether the proxy took them (what a person typed is remembered, if asked, only then).
    void keptProxyCredentialsTaken(bool taken);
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
    std::string m_proxyHost;   // for the Kerberos service's name
    std::string m_proxyUser;   // whose password the proxy was given, if one
    unsigned long m_proxyAuth = 0; // the sign-ins libcurl may answer with (CURLOPT_PROXYAUTH)
    bool m_tellWho = false;
    ProxySignIn m_signIn;
    // What went with the tunnels asked in one perform, read by libcurl's debug callback.
    struct Sent {
        std::vector<std::string> schemes; // every sign-in sent
        std::string last;                 // the last tunnel's, or empty
    };
    std::shared_ptr<Sent> m_sent = std::make_shared<Sent>();
};

} // namespace retrieval
