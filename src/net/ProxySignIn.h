#pragma once

#include "Kerberos.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace retrieval {

// How the download signed in to its proxy, as a browser does: the safest sign-in the proxy offered first, and where
// this computer cannot give it (Negotiate without a usable Kerberos ticket) the next it offered with the credentials
// this computer has, Basic last; never one the proxy did not offer, and nothing more once a password was refused.
struct ProxySignIn {
    struct Try {
        std::string scheme;                     // "Negotiate", "NTLM", "Digest", "Basic"
        bool sent = false;                      // its Proxy-Authorization went to the proxy
        std::optional<KerberosTicket> kerberos; // of Negotiate: what this computer's Kerberos had for the proxy
    };
    std::vector<std::string> offered; // by the proxy's last 407, in its order
    std::vector<Try> tried;           // in order
    bool passwordSent = false;        // a user and password given to this program went to the proxy
    std::string signedInWith;         // the sign-in the proxy took, when it asked for one
    std::string signedInAs;           // and whose: the user, or the Kerberos principal (when asked for)
};

// The schemes of a proxy's Proxy-Authenticate values ("Negotiate", "Basic realm=\"corp\""), each once, in the
// proxy's order, the four libcurl answers by their own names ("NTLM", not "ntlm"), any other as written.
std::vector<std::string> schemesOffered(const std::vector<std::string>& values);

// The scheme of a Proxy-Authorization value ("Basic am9hbzp…"), named as schemesOffered names it.
std::string schemeOf(std::string_view value);

bool hasScheme(const std::vector<std::string>& schemes, std::string_view scheme);

} // namespace retrieval
