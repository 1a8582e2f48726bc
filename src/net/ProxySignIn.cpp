/*
 * Reads scheme names out of proxy authentication header values: schemeOf cuts out and names one,
 * schemesOffered gathers a list through it, and hasScheme compares names without regard to ASCII
 * case.
 */
#include "ProxySignIn.h"

#include <algorithm>

namespace retrieval {

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
           });
}

} // namespace

std::string schemeOf(std::string_view value) {
    // A value of blanks alone gives npos here; min turns that into its length, since remove_prefix
    // past the end is undefined.
    const size_t begin = std::min(value.find_first_not_of(" \t"), value.size());
    value.remove_prefix(begin);
    const std::string_view scheme = value.substr(0, value.find_first_of(" \t,\r\n"));
    for (std::string_view known : {"Negotiate", "NTLM", "Digest", "Basic"})
        if (sameLetters(scheme, known)) return std::string(known);
    // An unknown scheme is cut to 40 characters, so two that differ only after that count as one.
    return std::string(scheme.substr(0, 40));
}

std::vector<std::string> schemesOffered(const std::vector<std::string>& values) {
    std::vector<std::string> schemes;
    for (const std::string& value : values) {
        std::string scheme = schemeOf(value);
        if (!scheme.empty() && !hasScheme(schemes, scheme)) schemes.push_back(std::move(scheme));
    }
    return schemes;
}

bool hasScheme(const std::vector<std::string>& schemes, std::string_view scheme) {
    return std::any_of(schemes.begin(), schemes.end(),
                       [&](const std::string& one) { return sameLetters(one, scheme); });
}

} // namespace retrieval
