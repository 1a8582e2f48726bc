/*
 * Finds out through SSPI whether the signed-in user has Kerberos credentials and, when the domain
 * may be asked, whether a ticket for the proxy's service can be had. Acquiring the credentials
 * gives a first state; the first step of a security context may then replace it.
 * kerberosStateOfSspi judges both statuses, and systemErrorText words the failures.
 */
#include "Kerberos.h"

#include "WideText_win.h"

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

namespace retrieval {

// The portable header repeats these numbers so that its table builds without the Windows headers;
// a difference stops the build here. The casts are needed because SECURITY_STATUS is signed and
// the constants are not.
static_assert(sspi::ok == static_cast<unsigned long>(SEC_E_OK) &&
              sspi::continueNeeded == static_cast<unsigned long>(SEC_I_CONTINUE_NEEDED) &&
              sspi::completeNeeded == static_cast<unsigned long>(SEC_I_COMPLETE_NEEDED) &&
              sspi::completeAndContinue == static_cast<unsigned long>(SEC_I_COMPLETE_AND_CONTINUE) &&
              sspi::targetUnknown == static_cast<unsigned long>(SEC_E_TARGET_UNKNOWN) &&
              sspi::internalError == static_cast<unsigned long>(SEC_E_INTERNAL_ERROR) &&
              sspi::noCredentials == static_cast<unsigned long>(SEC_E_NO_CREDENTIALS) &&
              sspi::noAuthenticatingAuthority == static_cast<unsigned long>(SEC_E_NO_AUTHENTICATING_AUTHORITY) &&
              sspi::contextExpired == static_cast<unsigned long>(SEC_E_CONTEXT_EXPIRED) &&
              sspi::wrongPrincipal == static_cast<unsigned long>(SEC_E_WRONG_PRINCIPAL));

// SSPI's Kerberos package as the signed-in user: its ticket, and one for the proxy's service, as libcurl's
// Negotiate asks for it. Negotiate itself would fall back to NTLM without saying why Kerberos could not be used.
KerberosTicket kerberosAsked(const std::string& host, bool askTheDomain) {
    KerberosTicket ticket;
    ticket.service = "HTTP/" + host;
    CredHandle credential{};
    TimeStamp expiry{};
    // A writable array, since the function takes a pointer to non-const characters.
    wchar_t package[] = L"Kerberos";
    SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                                       nullptr, nullptr, &credential, &expiry);
    ticket.state = kerberosStateOfSspi(static_cast<unsigned long>(status));
    // No credentials handle was acquired in this case, so there is none to free before returning.
    if (ticket.state != KerberosTicket::State::usable) {
        ticket.failure = systemErrorText(static_cast<unsigned long>(status));
        return ticket;
    }
    SecPkgCredentials_NamesW names{};
    // The name is extra: when it cannot be read, principal stays empty and the state stays usable.
    if (QueryCredentialsAttributesW(&credential, SECPKG_CRED_ATTR_NAMES, &names) == SEC_E_OK && names.sUserName) {
        utf8FromWide(names.sUserName, ticket.principal);
        FreeContextBuffer(names.sUserName);
    }
    std::wstring target;
    if (askTheDomain && wideFromUtf8(ticket.service, target)) {
        CtxtHandle context;
        // Marked invalid first, so that the check after the call can tell whether a context was
        // made.
        SecInvalidateHandle(&context);
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        // With ISC_REQ_ALLOCATE_MEMORY the package allocates the token itself, which is why out
        // starts empty and its buffer goes back through FreeContextBuffer. The token is not sent
        // to anyone: only the status matters.
        status = InitializeSecurityContextW(&credential, nullptr, target.data(),
                                            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_MUTUAL_AUTH, 0, SECURITY_NATIVE_DREP,
                                            nullptr, 0, &context, &outDescription, &attributes, &expiry);
        if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
        // Every success made a context and got the service's ticket, one that asks to be completed or continued too.
        if (SecIsValidHandle(&context)) DeleteSecurityContext(&context);
        ticket.state = kerberosStateOfSspi(static_cast<unsigned long>(status));
        if (ticket.state != KerberosTicket::State::usable)
            ticket.failure = systemErrorText(static_cast<unsigned long>(status));
    }
    // Freed last, since the context step uses the credentials.
    FreeCredentialsHandle(&credential);
    return ticket;
}

} // namespace retrieval
