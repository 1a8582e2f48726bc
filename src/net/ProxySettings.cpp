#include "ProxySettings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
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

namespace {

// An IPv4 address in dotted form, as a number; nullopt for anything else.
std::optional<uint32_t> ipv4Of(std::string_view text) {
    uint32_t address = 0;
    int octets = 0;
    size_t at = 0;
    while (octets < 4) {
        size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && end - at < 4) ++end;
        if (end == at || end - at > 3) return std::nullopt;
        const int octet = std::stoi(std::string(text.substr(at, end - at)));
        if (octet > 255) return std::nullopt;
        address = (address << 8) | static_cast<uint32_t>(octet);
        ++octets;
        if (octets < 4 && (end >= text.size() || text[end] != '.')) return std::nullopt;
        at = end + 1;
        if (octets == 4 && end != text.size()) return std::nullopt;
    }
    return address;
}

bool entryMatches(const std::string& name, const std::string& entry) {
    if (const std::optional<uint32_t> address = ipv4Of(name)) {
        const size_t slash = entry.find('/');
        const std::optional<uint32_t> network = ipv4Of(std::string_view(entry).substr(0, slash));
        if (!network) return false;
        int bits = 32;
        if (slash != std::string::npos) {
            const std::string count = entry.substr(slash + 1);
            if (count.empty() || count.size() > 2 ||
                !std::all_of(count.begin(), count.end(), [](unsigned char c) { return std::isdigit(c); }))
                return false;
            bits = std::stoi(count);
            if (bits > 32) return false;
        }
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        return (*address & mask) == (*network & mask);
    }
    if (name.find(':') != std::string::npos) return lowerCased(entry) == name; // IPv6: its own text
    std::string pattern = lowerCased(entry);
    if (!pattern.empty() && pattern.back() == '.') pattern.pop_back();
    if (!pattern.empty() && pattern.front() == '.') pattern.erase(0, 1);
    if (pattern.empty() || pattern.size() > name.size()) return false;
    if (pattern.size() == name.size()) return pattern == name;
    return name.ends_with(pattern) && name[name.size() - pattern.size() - 1] == '.';
}

} // namespace

bool noProxyMatches(std::string_view host, std::string_view noProxy) {
    std::string name = lowerCased(std::string(host));
    if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return false;
    std::string list(noProxy);
    while (!list.empty() && std::isspace(static_cast<unsigned char>(list.back()))) list.pop_back();
    if (list == "*") return true;
    // Commas and blanks part the entries, as libcurl reads them (a ";" is no separator there).
    std::string entry;
    for (const char c : list + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!entry.empty() && entryMatches(name, entry)) return true;
            entry.clear();
        } else {
            entry += c;
        }
    }
    return false;
}

} // namespace retrieval
