/*
 * Puts a time limit around the platform's kerberosAsked, and sorts SSPI status numbers into ticket
 * states using the header's own constants.
 */
#include "Kerberos.h"

#include "Bounded.h"

#include <algorithm>
#include <chrono>

namespace retrieval {

// The domain is asked once, through its own time-outs, which may be long; past this it is told as not answering.
constexpr auto kerberosBound = std::chrono::milliseconds(5000);

KerberosTicket kerberosTicketFor(const std::string& proxyHost, bool askTheDomain, std::chrono::milliseconds within) {
    // Left at its default, within is the largest value and the bound comes out as 5000 ms. A
    // caller with 1200 ms left gets 1200, and the failure text then tells the milliseconds.
    const std::chrono::milliseconds bound = std::min(within, std::chrono::milliseconds(kerberosBound));
    // The host is captured by copy, so the query does not lean on the caller's string.
    auto ticket = finishedWithin(bound, [proxyHost, askTheDomain] { return kerberosAsked(proxyHost, askTheDomain); });
    if (ticket) return *ticket;
    KerberosTicket late;
    late.service = "HTTP/" + proxyHost;
    late.failure = bound == kerberosBound
                       ? "o domínio (KDC) não respondeu em " + std::to_string(kerberosBound.count() / 1000) + " s"
                       : "o domínio (KDC) não respondeu em " + std::to_string(bound.count()) +
                             " ms, o que restava do prazo";
    return late;
}

KerberosTicket::State kerberosStateOfSspi(unsigned long status) {
    if ((status & 0x80000000ul) == 0) return KerberosTicket::State::usable;
    switch (status) {
    case sspi::targetUnknown:
    case sspi::wrongPrincipal:
        return KerberosTicket::State::serviceUnknown;
    case sspi::contextExpired:
        return KerberosTicket::State::expired;
    case sspi::noCredentials:
    case sspi::noAuthenticatingAuthority:
        return KerberosTicket::State::none;
    default:
        // internalError lands here too: it does not tell which cause it had.
        return KerberosTicket::State::failed;
    }
}

} // namespace retrieval
