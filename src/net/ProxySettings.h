#pragma once

#include <optional>
#include <string>
#include <string_view>

// Windows' Internet settings in libcurl's terms; plain text handling, so that it is tested on every system.
namespace retrieval {

// A proxy's address as the environment or the settings give it ("[scheme://][user[:password]@]host[:port]"), its
// credentials taken out: the address alone is what libcurl is given and what any output may show, the user and
// password (percent-decoded, as libcurl decodes them) go to libcurl apart. Everything up to the last "@" is
// credentials: a proxy's address has no path, and a password may hold any character, quotes and "/" among them.
struct ProxyAddress {
    std::string address;
    bool credentials = false;
    std::string user;
    std::string password;
};
ProxyAddress splitProxyAddress(std::string_view text);

// The host of a proxy's address without credentials ("http://proxy.corp:3128" gives "proxy.corp", "[::1]:3128"
// gives "::1"), as its Kerberos service is named.
std::string proxyHostOf(std::string_view address);

// The proxy the settings give for https addresses, as libcurl takes it ("http://host:port"), or empty for none.
// The settings name one proxy for every scheme ("host:port") or one a scheme ("http=h:p;https=h:p").
std::string httpsProxyOf(std::string_view proxyList);

// The bypass list ("*.corp.example;10.*;intranet") as libcurl's no-proxy list (".corp.example,10.0.0.0/8,
// intranet"). "<local>" (every name without a dot) and other wildcard forms have no libcurl equivalent and
// are left out.
std::string noProxyOf(std::string_view bypassList);

// Whether a no-proxy list ("intranet,.corp.example,10.0.0.0/8", as libcurl takes it from no_proxy or its option)
// sends host (as curl_url_get gives it) straight, decided as libcurl 7.88, the build's, decides it: the list "*" and
// nothing else is every host; entries are parted by commas, spaces and tabs, and nothing is trimmed from them (in
// "* " the entry "*" is a name like any other); a name matches itself and the names under it, case ignored, a
// trailing dot of the host and of the entry and then a leading one of the entry ignored; an IPv4 host matches an
// address or a network (a.b.c.d/bits) and no name; an IPv6 host, its brackets cut, is compared as a name. For the
// check-up, which says which road the download takes.
bool noProxyMatches(std::string_view host, std::string_view noProxy);

// The user's Internet settings, as WinHttpGetIEProxyConfigForCurrentUser gives them.
struct InternetSettings {
    bool autoDetect = false;   // find a configuration script on the network (WPAD: DHCP, then DNS)
    std::string autoConfigUrl; // a configuration script's address
    std::string proxyList;     // the manual proxy
    std::string bypassList;    // hosts the manual proxy is not used for
};

inline bool wantsAutomaticConfiguration(const InternetSettings& settings) {
    return settings.autoDetect || !settings.autoConfigUrl.empty();
}

// The proxy and no-proxy list libcurl takes for one download.
struct ProxyChoice {
    std::string proxy;
    std::string noProxy;
    bool operator==(const ProxyChoice&) const = default;
};

// The system's decision. automaticAnswer is what automatic configuration said for the download's address: the
// proxies it names, in order ("host:port;host:port"), or empty for DIRECT; nullopt when it was not asked for,
// failed or gave no answer in time. Its answer decides (its first proxy, or straight); without one the manual
// proxy and its bypass list apply, as the system's own stack does.
ProxyChoice proxyChoice(const InternetSettings& settings, const std::optional<std::string>& automaticAnswer);

} // namespace retrieval
