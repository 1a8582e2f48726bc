#pragma once

#include <string>
#include <string_view>

// Windows' Internet settings in libcurl's terms; plain text handling, so that it is tested on every system.
namespace retrieval {

// The proxy the settings give for https addresses, as libcurl takes it ("http://host:port"), or empty for none.
// The settings name one proxy for every scheme ("host:port") or one a scheme ("http=h:p;https=h:p").
std::string httpsProxyOf(std::string_view proxyList);

// The bypass list ("*.corp.example;10.*;intranet") as libcurl's no-proxy list (".corp.example,10.0.0.0/8,
// intranet"). "<local>" (every name without a dot) and other wildcard forms have no libcurl equivalent and
// are left out.
std::string noProxyOf(std::string_view bypassList);

} // namespace retrieval
