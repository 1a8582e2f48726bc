#include "CurlHandle.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace retrieval {

namespace {

std::shared_future<void>& prepared() {
    static std::shared_future<void> done;
    return done;
}

} // namespace

// The platform's set-up (setUpTransfers) on a thread of its own, once. The thread is detached: no exit handler may
// wait for it (on Windows the C runtime holds its exit lock while it runs them, and the set-up's libraries take that
// lock to register their own; a run that ended at once deadlocked so). The faces wait for it before they return.
void prepareTransfers() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto done = std::make_shared<std::promise<void>>();
        prepared() = done->get_future().share();
        try {
            std::thread([done] {
                setUpTransfers();
                done->set_value();
            }).detach();
        } catch (const std::system_error&) {
            done->set_value(); // each transfer then does its own set-up
        }
    });
}

void awaitTransferPreparation() {
    constexpr auto bound = std::chrono::seconds(10); // Wine's import of the roots takes about 300 ms here
    if (prepared().valid()) prepared().wait_for(bound);
}

void awaitTransferSetUp() {
    if (prepared().valid()) prepared().wait();
}

bool curlLibraryReady() {
    static const bool ok = [] {
        prepareOpenSsl();
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return ok;
}

std::optional<CurlHandle> CurlHandle::create() {
    if (!curlLibraryReady()) return std::nullopt;
    CurlHandle handle;
    handle.m_curl.reset(curl_easy_init());
    if (!handle.m_curl) return std::nullopt;
    handle.m_error = std::make_unique<char[]>(CURL_ERROR_SIZE);
    handle.m_error[0] = '\0';
    if (curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, handle.m_error.get()) != CURLE_OK) return std::nullopt;
    return handle;
}

bool CurlHandle::reset() {
    curl_easy_reset(get());
    m_headers.reset(); // no longer named by the handle
    m_error[0] = '\0';
    m_proxy.clear();
    m_proxyAddress.clear();
    m_noProxy.clear();
    m_proxyCredentials = false;
    m_proxyCredentialsFrom.clear();
    keptProxyCredentialsTaken(false);
    m_tls->clearSeen();
    m_tls->road = {};
    m_tls->cancelled = nullptr;
    m_tls->deadline = std::chrono::steady_clock::time_point::max();
    return curl_easy_setopt(get(), CURLOPT_ERRORBUFFER, m_error.get()) == CURLE_OK;
}

bool CurlHandle::setHeaders(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const auto& line : lines) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (!longer) {
            curl_slist_free_all(list);
            return false;
        }
        list = longer;
    }
    m_headers.reset(list);
    return curl_easy_setopt(get(), CURLOPT_HTTPHEADER, list) == CURLE_OK;
}

bool CurlHandle::applyCommonOptions(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                                    Proxy proxy) {
    CURL* c = get();
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              (proxy == Proxy::system ? useSystemProxy(url, limits.trace) : curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK) &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes)) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.totalMilliseconds) == CURLE_OK;
    m_tls->caBundle = caBundle;
    m_tls->cancelled = limits.cancelled;
    m_tls->deadline = limits.totalMilliseconds > 0
                          ? std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.totalMilliseconds)
                          : std::chrono::steady_clock::time_point::max();
    return ok && trustSystemRoots();
}

} // namespace retrieval
