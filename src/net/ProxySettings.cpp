#include "ProxySettings.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace retrieval {

namespace {

std::vector<std::string> entriesOf(std::string_view list) {
    std::vector<std::string> entries;
    std::string entry;
    for (char c : list) {
        if (c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!entry.empty()) entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty()) entries.push_back(entry);
    return entries;
}

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "10.*" → "10.0.0.0/8", "192.168.*" → "192.168.0.0/16", "192.168.1.*" → "192.168.1.0/24"; else empty.
std::string networkOf(const std::string& pattern) {
    if (!pattern.ends_with(".*")) return {};
    std::string prefix = pattern.substr(0, pattern.size() - 2);
    int octets = 0;
    std::string octet;
    for (char c : prefix + ".") {
        if (c == '.') {
            if (octet.empty() || octet.size() > 3 || std::stoi(octet) > 255) return {};
            ++octets;
            octet.clear();
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            octet += c;
        } else {
            return {};
        }
    }
    if (octets < 1 || octets > 3) return {};
    for (int i = octets; i < 4; ++i)
        prefix += ".0";
    return prefix + "/" + std::to_string(octets * 8);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

} // namespace

ProxyAddress splitProxyAddress(std::string_view text) {
    ProxyAddress proxy;
    size_t authority = 0;
    if (const size_t scheme = text.find("://"); scheme != std::string_view::npos) authority = scheme + 3;
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos || at < authority) {
        proxy.address = std::string(text);
        return proxy;
    }
    proxy.address = std::string(text.substr(0, authority)) + std::string(text.substr(at + 1));
    proxy.credentials = true;
    const std::string_view userInfo = text.substr(authority, at - authority);
    const size_t colon = userInfo.find(':');
    proxy.user = percentDecoded(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percentDecoded(userInfo.substr(colon + 1));
    return proxy;
}

std::string httpsProxyOf(std::string_view proxyList) {
    std::string forAll;
    for (const auto& entry : entriesOf(proxyList)) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (forAll.empty()) forAll = entry;
        } else if (lowerCased(entry.substr(0, equals)) == "https" && equals + 1 < entry.size()) {
            forAll = entry.substr(equals + 1);
            break;
        }
    }
    if (forAll.empty() || forAll.find("://") != std::string::npos) return forAll;
    return "http://" + forAll; // the settings' proxies are HTTP proxies, reached by CONNECT for https
}

std::string noProxyOf(std::string_view bypassList) {
    std::string result;
    for (const auto& entry : entriesOf(bypassList)) {
        std::string item;
        if (entry == "*")
            item = "*";
        else if (entry.starts_with("*.") && entry.find('*', 1) == std::string::npos && entry.size() > 2)
            item = entry.substr(1);
        else if (entry.find('*') != std::string::npos)
            item = networkOf(entry);
        else if (entry != "<local>")
            item = entry;
        if (item.empty()) continue;
        if (!result.empty()) result += ',';
        result += item;
    }
    return result;
}

ProxyChoice proxyChoice(const InternetSettings& settings, const std::optional<std::string>& automaticAnswer) {
    if (automaticAnswer) {
        const auto proxies = entriesOf(*automaticAnswer);
        if (proxies.empty()) return {};
        return {httpsProxyOf(proxies.front()), ""};
    }
    return {httpsProxyOf(settings.proxyList), noProxyOf(settings.bypassList)};
}

} // namespace retrieval
