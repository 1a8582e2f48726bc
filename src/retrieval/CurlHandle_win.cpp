#include "CurlHandle.h"

#include "ProxySettings.h"
#include "WideText_win.h"

#include <windows.h>
#include <winhttp.h>

namespace retrieval {

// OpenSSL has no store of its own on Windows: libcurl loads the system's root store into it.
bool CurlHandle::trustSystemRoots() {
    return curl_easy_setopt(get(), CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)) == CURLE_OK;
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
