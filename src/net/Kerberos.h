#pragma once

#include <string>

namespace retrieval {

// What this computer's Kerberos has for a proxy's Negotiate sign-in: the signed-in user's ticket and, asked of the
// domain, a ticket for the proxy's service (HTTP/host, the host as the proxy's address names it), as libcurl asks for
// one. Within a bound of its own: a domain that does not answer is a failure, never a wait.
struct KerberosTicket {
    enum class State { usable, none, expired, serviceUnknown, failed };
    State state = State::failed;
    std::string principal; // whose ticket ("joao@EMPRESA.EXAMPLE"), when there is one
    std::string service;   // the service asked for ("HTTP/proxy.empresa.example")
    std::string failure;   // the library's own words, for failed
};

// askTheDomain false: only the user's ticket is looked at (whose it is, whether it has expired); nothing is asked of
// the domain.
KerberosTicket kerberosTicketFor(const std::string& proxyHost, bool askTheDomain);

// The same, unbounded; defined per platform (GSS-API, SSPI).
KerberosTicket kerberosAsked(const std::string& proxyHost, bool askTheDomain);

} // namespace retrieval
