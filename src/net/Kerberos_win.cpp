#include "Kerberos.h"

#include "WideText_win.h"

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

namespace retrieval {

// SSPI's Kerberos package as the signed-in user: its ticket, and one for the proxy's service, as libcurl's
// Negotiate asks for it. Negotiate itself would fall back to NTLM without saying why Kerberos could not be used.
KerberosTicket kerberosAsked(const std::string& host, bool askTheDomain) {
    KerberosTicket ticket;
    ticket.service = "HTTP/" + host;
    CredHandle credential{};
    TimeStamp expiry{};
    wchar_t package[] = L"Kerberos";
    SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                                       nullptr, nullptr, &credential, &expiry);
    if (status != SEC_E_OK) {
        ticket.state = status == SEC_E_NO_CREDENTIALS ? KerberosTicket::State::none : KerberosTicket::State::failed;
        ticket.failure = systemErrorText(static_cast<unsigned long>(status));
        return ticket;
    }
    SecPkgCredentials_NamesW names{};
    if (QueryCredentialsAttributesW(&credential, SECPKG_CRED_ATTR_NAMES, &names) == SEC_E_OK && names.sUserName) {
        utf8FromWide(names.sUserName, ticket.principal);
        FreeContextBuffer(names.sUserName);
    }
    ticket.state = KerberosTicket::State::usable;
    std::wstring target;
    if (askTheDomain && wideFromUtf8(ticket.service, target)) {
        CtxtHandle context{};
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        status = InitializeSecurityContextW(&credential, nullptr, target.data(),
                                            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_MUTUAL_AUTH, 0, SECURITY_NATIVE_DREP,
                                            nullptr, 0, &context, &outDescription, &attributes, &expiry);
        if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
            DeleteSecurityContext(&context);
        } else {
            ticket.state = status == SEC_E_TARGET_UNKNOWN || status == SEC_E_WRONG_PRINCIPAL
                               ? KerberosTicket::State::serviceUnknown
                           : status == SEC_E_CONTEXT_EXPIRED ? KerberosTicket::State::expired
                           : status == SEC_E_NO_CREDENTIALS || status == SEC_E_NO_AUTHENTICATING_AUTHORITY
                               ? KerberosTicket::State::none
                               : KerberosTicket::State::failed;
            ticket.failure = systemErrorText(static_cast<unsigned long>(status));
        }
    }
    FreeCredentialsHandle(&credential);
    return ticket;
}

} // namespace retrieval
