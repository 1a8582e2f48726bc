// What an SSPI status of the Kerberos package says of the user's ticket, and the words the 407's cause gives for it,
// on every system: under Wine only some of them can be brought about (KerberosTest's rows under Wine).
#include "Exchange.h"
#include "Kerberos.h"

#include <gtest/gtest.h>

#include <string>

using namespace retrieval;

namespace {

struct StatusCase {
    const char* name;
    unsigned long status;
    std::string words; // after "Negotiate: "
};

void PrintTo(const StatusCase& row, std::ostream* out) {
    *out << row.name;
}

class SspiStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(SspiStatus, SaysWhatBecameOfTheTicket) {
    const StatusCase& row = GetParam();
    KerberosTicket ticket;
    ticket.state = kerberosStateOfSspi(row.status);
    ticket.service = "HTTP/proxy.empresa.example";
    ticket.failure = "Erro interno";
    ExchangeResult result;
    result.proxySignIn.offered = {"Negotiate"};
    result.proxySignIn.tried = {{"Negotiate", false, ticket}};
    EXPECT_EQ(proxySignInWords(result),
              "; usuário e senha não configurados; o proxy oferece Negotiate; Negotiate: " + row.words);
}

const std::string serviceUnknown = "o domínio não conhece o serviço HTTP/proxy.empresa.example do proxy (chegue ao "
                                   "proxy pelo nome com que o domínio o conhece)";
// A usable ticket Negotiate did not get through with.
const std::string notSent = "o ticket Kerberos não foi enviado";
const std::string noTicket = "sem ticket Kerberos neste computador (entre no domínio, ou `kinit`)";

INSTANTIATE_TEST_SUITE_P(
    Statuses, SspiStatus,
    testing::Values(StatusCase{"Ok", sspi::ok, notSent}, StatusCase{"ContinueNeeded", sspi::continueNeeded, notSent},
                    StatusCase{"CompleteNeeded", sspi::completeNeeded, notSent},
                    StatusCase{"CompleteAndContinue", sspi::completeAndContinue, notSent},
                    StatusCase{"TargetUnknown", sspi::targetUnknown, serviceUnknown},
                    StatusCase{"WrongPrincipal", sspi::wrongPrincipal, serviceUnknown},
                    StatusCase{"ContextExpired", sspi::contextExpired,
                               "o ticket Kerberos expirou (entre no domínio de novo, ou `kinit`)"},
                    StatusCase{"NoCredentials", sspi::noCredentials, noTicket},
                    StatusCase{"NoAuthenticatingAuthority", sspi::noAuthenticatingAuthority, noTicket},
                    // Wine's, for an expired ticket and an unknown service alike.
                    StatusCase{"InternalError", sspi::internalError, "Kerberos falhou: Erro interno"},
                    StatusCase{"AnyOther", 0x80090308, "Kerberos falhou: Erro interno"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
