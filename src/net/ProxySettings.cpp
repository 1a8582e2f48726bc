/*
 * Turns the system's proxy settings into what libcurl takes, and tells whether a no-proxy list
 * covers a host. proxyChoice picks between an automatic answer and the fixed settings, using
 * httpsProxyOf for the proxy and noProxyOf to rewrite the bypass list with commas and network
 * prefixes. noProxyMatches reads a list in that rewritten form, comparing IPv4 hosts by address
 * and other hosts by name. splitProxyAddress and proxyHostOf take a proxy's address apart.
 */
#include "ProxySettings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace retrieval {

namespace {

// Splits at semicolons, commas and white space. A run of separators gives no empty entries, so an
// empty or blank list gives an empty vector.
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
            // The length is checked before std::stoi, which thus sees at most three digits and
            // cannot overflow. The dot added to the prefix makes the last octet pass through here
            // as well.
            if (octet.empty() || octet.size() > 3 || std::stoi(octet) > 255) return {};
            ++octets;
            octet.clear();
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            octet += c;
        } else {
            return {};
        }
    }
    // One to three octets leave something for the star to stand for. For "192.168.*" there are
    // two, so two ".0" are added and the prefix is 2 * 8 = 16 bits.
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

// Undoes percent-encoding: "%40" becomes 4 * 16 + 0 = 64, an "@". A percent sign without two hex
// digits after it is kept as it stands.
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
    // The last "@" parts the credentials from the host, so a password holding an unencoded one
    // stays whole. One found before the authority begins does not count.
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos || at < authority) {
        proxy.address = std::string(text);
        return proxy;
    }
    proxy.address = std::string(text.substr(0, authority)) + std::string(text.substr(at + 1));
    proxy.credentials = true;
    const std::string_view userInfo = text.substr(authority, at - authority);
    const size_t colon = userInfo.find(':');
    // Split at the first colon and decoded only afterwards, so that an encoded colon in the user
    // does not part it. Without a colon the whole is the user, and the password stays unset.
    proxy.user = percentDecoded(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percentDecoded(userInfo.substr(colon + 1));
    return proxy;
}

std::string proxyHostOf(std::string_view address) {
    if (const size_t scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    address = address.substr(0, address.find('/'));
    if (address.starts_with('[')) return std::string(address.substr(1, address.find(']') - 1));
    return std::string(address.substr(0, address.find(':')));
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
        // An automatic answer that names no proxy is still an answer: the choice is empty, and the
        // fixed settings are not consulted. Of several proxies only the first is taken, with no
        // bypass list.
        if (proxies.empty()) return {};
        return {httpsProxyOf(proxies.front()), ""};
    }
    return {httpsProxyOf(settings.proxyList), noProxyOf(settings.bypassList)};
}

namespace {

// libcurl parts a no-proxy list at commas, spaces and tabs; any other byte, a newline too, is part of an entry.
bool partsEntries(char c) {
    return c == ',' || c == ' ' || c == '\t';
}

// Changes A to Z only, whatever the locale.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// An IPv4 address as inet_pton reads one: four decimal numbers up to 255, parted by dots, none with a leading zero.
std::optional<uint32_t> dottedQuad(std::string_view text) {
    uint32_t address = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const size_t begin = at;
        unsigned value = 0;
        // Stops after a fourth digit, enough for the check below to refuse the number, and keeps
        // value from overflowing on a long run of digits.
        while (at < text.size() && at - begin < 4 && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        const size_t digits = at - begin;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
        address = (address << 8) | value;
    }
    // Anything left after the fourth number, a port or a fifth part, makes the text no address.
    if (at != text.size()) return std::nullopt;
    return address;
}

// An entry against an IPv4 address: the entry's address, and a network when a "/bits" follows it. The bits are
// read as atoi reads them ("/8x" is 8); none, 0 and 32 ask for the address itself, past 32 for nothing.
bool addressMatches(uint32_t address, std::string_view entry) {
    if (entry.size() >= 128) return false;
    const size_t slash = entry.find('/');
    unsigned bits = 0;
    if (slash != std::string_view::npos)
        bits = static_cast<unsigned>(std::atoi(std::string(entry.substr(slash + 1)).c_str()));
    if (bits > 32) return false;
    const std::optional<uint32_t> network = dottedQuad(entry.substr(0, slash));
    if (!network) return false;
    // Handled apart because the mask below would shift a 32-bit value by 32 places for 0 bits,
    // which C++ leaves undefined.
    if (bits == 0 || bits == 32) return address == *network;
    return ((address ^ *network) & (~uint32_t{0} << (32 - bits))) == 0;
}

// An entry against a name (a trailing dot already taken off it): the name itself or a name under it, case ignored,
// the entry's trailing and then its leading dot ignored.
bool nameMatches(std::string_view name, std::string_view entry) {
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.size() == name.size()) return sameLetters(entry, name);
    if (entry.size() > name.size()) return false;
    return name[name.size() - entry.size() - 1] == '.' && sameLetters(entry, name.substr(name.size() - entry.size()));
}

} // namespace

bool noProxyMatches(std::string_view host, std::string_view noProxy) {
    // libcurl is handed both as C strings.
    host = host.substr(0, host.find('\0'));
    noProxy = noProxy.substr(0, noProxy.find('\0'));
    // The transfer hands libcurl the host without an IPv6 address's brackets: from there on it is a name.
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    // Checked after the brackets are off, since "[]" leaves nothing and name.back() below needs a
    // character.
    if (host.empty() || noProxy.empty()) return false;
    // The star covers every host only as the whole list; inside a longer list it is compared like
    // other entries.
    if (noProxy == "*") return true;
    const std::optional<uint32_t> address = dottedQuad(host);
    std::string_view name = host;
    if (!address && name.back() == '.') name.remove_suffix(1);
    for (size_t at = 0; at < noProxy.size();) {
        while (at < noProxy.size() && partsEntries(noProxy[at]))
            ++at;
        const size_t begin = at;
        while (at < noProxy.size() && !partsEntries(noProxy[at]))
            ++at;
        const std::string_view entry = noProxy.substr(begin, at - begin);
        // The host's kind picks the comparison, so an IPv4 host is never matched by the end of its
        // text. The entry is empty only when separators end the list.
        if (!entry.empty() && (address ? addressMatches(*address, entry) : nameMatches(name, entry))) return true;
    }
    return false;
}

} // namespace retrieval
