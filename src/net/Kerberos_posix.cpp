/*
 * Finds out through GSS-API what the user's Kerberos credentials are worth for a proxy.
 * kerberosAsked acquires the credentials, reads their lifetime and owner, and, when the domain may
 * be asked, takes the first step of a security context for the proxy's service, which needs that
 * service's ticket. The helpers sort the major and minor status of a failed step into a state and
 * put the minor one into words.
 */
#include "Kerberos.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <cstdint>

namespace retrieval {

namespace {

// A GSS-API buffer carries its length and need not end in a null byte, so the length decides where
// the text stops.
std::string textOf(const gss_buffer_desc& buffer) {
    return std::string(static_cast<const char*>(buffer.value), buffer.length);
}

// The mechanism's words for a minor status, as libcurl's trace shows them.
std::string minorText(OM_uint32 minor) {
    std::string text;
    // gss_display_status gives one message per call and keeps its place in context, which is 0
    // again after the last. A failing call ends the loop with the words gathered so far.
    OM_uint32 context = 0;
    do {
        OM_uint32 ignored = 0;
        gss_buffer_desc words = GSS_C_EMPTY_BUFFER;
        if (GSS_ERROR(gss_display_status(&ignored, minor, GSS_C_MECH_CODE, gss_mech_krb5, &context, &words))) break;
        if (!text.empty()) text += "; ";
        text += textOf(words);
        gss_release_buffer(&ignored, &words);
    } while (context != 0);
    return text;
}

bool noTicket(OM_uint32 major, OM_uint32 minor) {
    // Kerberos error codes are negative 32-bit numbers, while the minor status is unsigned:
    // without the cast the comparisons would not hold.
    const auto code = static_cast<int32_t>(minor);
    return GSS_ROUTINE_ERROR(major) == GSS_S_NO_CRED || code == KRB5_FCC_NOFILE || code == KRB5_CC_NOTFOUND;
}

bool expired(OM_uint32 major, OM_uint32 minor) {
    return GSS_ROUTINE_ERROR(major) == GSS_S_CREDENTIALS_EXPIRED ||
           static_cast<int32_t>(minor) == KRB5KRB_AP_ERR_TKT_EXPIRED;
}

} // namespace

KerberosTicket kerberosAsked(const std::string& host, bool askTheDomain) {
    KerberosTicket ticket;
    ticket.service = "HTTP/" + host;
    OM_uint32 minor = 0;
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    // Only the Kerberos mechanism is asked for, so credentials of another one cannot count as a
    // ticket.
    gss_OID_set_desc krb5{1, const_cast<gss_OID>(gss_mech_krb5)};
    OM_uint32 major =
        gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &krb5, GSS_C_INITIATE, &credential, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        ticket.state = expired(major, minor)    ? KerberosTicket::State::expired
                       : noTicket(major, minor) ? KerberosTicket::State::none
                                                : KerberosTicket::State::failed;
        ticket.failure = minorText(minor);
        return ticket;
    }
    // The lifetime first, and the owner's name only of a ticket that has not expired: asked with the name, MIT's
    // GSS-API keeps the name it made of an expired ticket's owner and never gives it back to be released.
    OM_uint32 lifetime = 0;
    major = gss_inquire_cred(&minor, credential, nullptr, &lifetime, nullptr, nullptr);
    // A lifetime that cannot be read counts as 0, and so as expired.
    if (GSS_ERROR(major)) lifetime = 0;
    gss_name_t owner = GSS_C_NO_NAME;
    if (lifetime > 0 && GSS_ERROR(gss_inquire_cred(&minor, credential, &owner, &lifetime, nullptr, nullptr)))
        lifetime = 0;
    if (owner != GSS_C_NO_NAME) {
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        OM_uint32 ignored = 0;
        if (!GSS_ERROR(gss_display_name(&ignored, owner, &name, nullptr))) ticket.principal = textOf(name);
        gss_release_buffer(&ignored, &name);
        gss_release_name(&ignored, &owner);
    }
    ticket.state = lifetime == 0 ? KerberosTicket::State::expired : KerberosTicket::State::usable;
    if (ticket.state == KerberosTicket::State::usable && askTheDomain) {
        // The service's name as libcurl gives it: "HTTP@host", a host-based service.
        const std::string serviceText = "HTTP@" + host;
        gss_buffer_desc serviceName{serviceText.size(), const_cast<char*>(serviceText.data())};
        gss_name_t service = GSS_C_NO_NAME;
        major = gss_import_name(&minor, &serviceName, GSS_C_NT_HOSTBASED_SERVICE, &service);
        gss_ctx_id_t context = GSS_C_NO_CONTEXT;
        gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
        // A name that could not be imported skips this step, and its error is handled below with
        // the step's own. GSS_S_CONTINUE_NEEDED, usual with mutual authentication, is no error to
        // GSS_ERROR: the ticket was obtained.
        if (!GSS_ERROR(major))
            major = gss_init_sec_context(&minor, credential, &context, service, const_cast<gss_OID>(gss_mech_krb5),
                                         GSS_C_MUTUAL_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr,
                                         &token, nullptr, nullptr);
        if (GSS_ERROR(major)) {
            ticket.state = static_cast<int32_t>(minor) == KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN
                               ? KerberosTicket::State::serviceUnknown
                           : expired(major, minor)  ? KerberosTicket::State::expired
                           : noTicket(major, minor) ? KerberosTicket::State::none
                                                    : KerberosTicket::State::failed;
            // Read before the releases below, which write their own status elsewhere.
            ticket.failure = minorText(minor);
        }
        OM_uint32 ignored = 0;
        gss_release_buffer(&ignored, &token);
        if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
        if (service != GSS_C_NO_NAME) gss_release_name(&ignored, &service);
    }
    gss_release_cred(&minor, &credential);
    return ticket;
}

} // namespace retrieval
