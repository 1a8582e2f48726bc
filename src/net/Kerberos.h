#pragma once

#include <chrono>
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
// the domain. Within its own bound of 5 s, or the shorter one given (what is left of a transfer's).
KerberosTicket kerberosTicketFor(const std::string& proxyHost, bool askTheDomain,
                                 std::chrono::milliseconds within = std::chrono::milliseconds::max());

// The same, unbounded; defined per platform (GSS-API, SSPI).
KerberosTicket kerberosAsked(const std::string& proxyHost, bool askTheDomain);

// The SSPI statuses (SECURITY_STATUS) of the Kerberos package that say what became of the ticket: every success
// (its sign bit clear: SEC_E_OK, SEC_I_CONTINUE_NEEDED, SEC_I_COMPLETE_NEEDED…) is a usable one; any other failure is
// told in the package's own words. Wine's SSPI gives SEC_E_INTERNAL_ERROR for a ticket that has expired and for a
// service the domain does not know alike: GSS-API's reason does not reach it.
namespace sspi {
constexpr unsigned long ok = 0x00000000;
constexpr unsigned long continueNeeded = 0x00090312;
constexpr unsigned long completeNeeded = 0x00090313;
constexpr unsigned long completeAndContinue = 0x00090314;
constexpr unsigned long targetUnknown = 0x80090303;
constexpr unsigned long internalError = 0x80090304;
constexpr unsigned long noCredentials = 0x8009030E;
constexpr unsigned long noAuthenticatingAuthority = 0x80090311;
constexpr unsigned long contextExpired = 0x80090317;
constexpr unsigned long wrongPrincipal = 0x80090322;
} // namespace sspi

// What an SSPI status of acquiring the user's Kerberos credentials, or of the first step of a context for the
// proxy's service, says of the ticket; portable, for its table to be tested on every system.
KerberosTicket::State kerberosStateOfSspi(unsigned long status);

} // namespace retrieval
