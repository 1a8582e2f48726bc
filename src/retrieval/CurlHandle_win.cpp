#include "CurlHandle.h"

#include "ProxySettings.h"
#include "SystemTrust_win.h"
#include "WideText_win.h"

#include <future>
#include <mutex>

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

namespace retrieval {

namespace {

// The system's root store, open for the rest of the process once read: later openings find it ready.
struct RootStore {
    HCERTSTORE handle = CertOpenSystemStoreW(0, L"ROOT");
    ~RootStore() {
        if (handle) CertCloseStore(handle, 0);
    }
};

std::shared_future<void>& rootsRead() {
    static std::shared_future<void> read;
    return read;
}

} // namespace

// Opening the root store the first time in a process can take long (Wine checks each root it imports, about
// 300 ms here); the program's windows are being made meanwhile, and the first chain is judged against it.
void prepareSystemRoots() {
    static std::once_flag once;
    std::call_once(once, [] {
        rootsRead() = std::async(std::launch::async, [] { static RootStore store; }).share();
    });
}

// The system's own verifier judges the server's chain (SystemTrust_win), as it does for the system's
// downloads: it fetches a root or an intermediate Windows does not hold yet, honours what a company's policy
// trusts and distrusts, and checks revocation. A reading of the root store begun ahead is waited for rather
// than done a second time beside it.
bool CurlHandle::trustSystemRoots() {
    if (rootsRead().valid()) rootsRead().wait();
    return curl_easy_setopt(get(), CURLOPT_SSL_CTX_FUNCTION, useSystemVerifier) == CURLE_OK &&
           curl_easy_setopt(get(), CURLOPT_SSL_CTX_DATA, m_caBundle.get()) == CURLE_OK;
}

// The download goes through the proxy of the user's Internet settings, as the system's own downloads do (the
// manual proxy and its bypass list; automatic configuration scripts are not read). Without one it goes
// straight, whatever the environment says.
bool CurlHandle::useSystemProxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    std::string proxy, bypass;
    if (WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        std::string text;
        if (config.lpszProxy && utf8FromWide(config.lpszProxy, text)) proxy = httpsProxyOf(text);
        if (config.lpszProxyBypass && utf8FromWide(config.lpszProxyBypass, text)) bypass = noProxyOf(text);
        for (LPWSTR owned : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl})
            if (owned) GlobalFree(owned);
    }
    return curl_easy_setopt(get(), CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
           curl_easy_setopt(get(), CURLOPT_NOPROXY, bypass.c_str()) == CURLE_OK;
}

} // namespace retrieval
