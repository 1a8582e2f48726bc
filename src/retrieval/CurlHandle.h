#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Settings.h"

namespace retrieval {

class TransferShare;

// libcurl's process-wide set-up, done once; false when it failed.
bool curlLibraryReady();

// Starts, beside the caller, the set-up the first transfer would otherwise wait for where it takes long (on
// Windows: the system's root store, its chain engine, libcurl's security packages); defined per platform.
void prepareTransfers();
// Waits, a few seconds at most, for the set-up prepareTransfers began, so that the process does not end in the
// middle of it. Under Wine, a process that ends while it imports the system's roots leaves every other process
// of the prefix that opens them waiting for good. Called by each face before it returns, never from an exit
// handler (the C runtime then holds a lock the set-up's libraries take).
void awaitTransferPreparation();

// Owns one easy handle, its header list and its error buffer.
class CurlHandle {
public:
    // nullopt when libcurl cannot be initialised.
    static std::optional<CurlHandle> create();

    CURL* get() const { return m_curl.get(); }
    bool setHeaders(const std::vector<std::string>& lines);
    std::string errorText() const { return m_error.get(); }

    // The system's proxy configuration (as the operating system's own downloads use it), or none at all.
    enum class Proxy { system, none };

    // The options every transfer of this program shares: HTTPS only, verified against the system's roots plus
    // caBundle, the proxy, no signals, the limits and the run's share, if any. Returns false when libcurl refuses
    // one of them.
    bool applyCommonOptions(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                            Proxy proxy, const TransferShare* share = nullptr);

private:
    CurlHandle() = default;
    // Where this system keeps its trusted roots (with the extra ones of m_caBundle) and its proxy
    // configuration; defined per platform.
    bool trustSystemRoots();
    bool useSystemProxy(const std::string& url);

    struct CurlDeleter {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    std::unique_ptr<CURL, CurlDeleter> m_curl;
    std::unique_ptr<curl_slist, SlistDeleter> m_headers;
    std::unique_ptr<char[]> m_error;
    std::unique_ptr<std::string> m_caBundle; // read by the TLS callbacks, so its address must not move
};

} // namespace retrieval
