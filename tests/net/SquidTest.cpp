// Behind the proxy companies run: Debian's Squid on loopback, with each sign-in it offers and the credentials the
// environment's address gives it, right and wrong; a rule that refuses the server; Squid stopped. Each document is
// saved, or its class says whose problem it is. The query goes straight, as ever.
#include "ListRun.h"

#include "Environment.h"
#include "LocalhostIdentity.h"
#include "Squid.h"
#include "TempDir.h"
#include "TestSettings.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace testing_support;

namespace {

const std::string key = "35261211222333000181550010000001241876543211";
const std::string document =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";

using SignIn = Squid::SignIn;
using Cause = retrieval::Cause;

struct SquidCase {
    const char* name;
    SignIn signIn;
    std::string credentials; // in the proxy's address, "user:password@", or none
    Cause causeClass;        // none: saved
    bool refusesTheServer = false;
    bool stopped = false;
};

void PrintTo(const SquidCase& row, std::ostream* out) {
    *out << row.name;
}

class SquidTest : public testing::TestWithParam<SquidCase> {};

TEST_P(SquidTest, SavesOrSaysWhoseProblemItIs) {
    const SquidCase& row = GetParam();
    if (!Squid::installed()) GTEST_SKIP() << "Squid (squid-openssl) is not installed here";
    auto squid = std::make_unique<Squid>(row.signIn, row.refusesTheServer);
    ASSERT_TRUE(squid->running()) << "Squid did not start:\n" << squid->log();
    const std::string address = "http://" + row.credentials + squid->hostPort();
    if (row.stopped) squid.reset();
    // The download's answer is the document; the query's (straight to the server) a refusal, so that the document
    // is saved only through the proxy.
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply::http(500, "")
                                                                          : Reply::http(200, document);
    });
    ScopedEnvironment environment({{"https_proxy", address}, {"HTTPS_PROXY", address}, {"no_proxy", ""},
                                   {"NO_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}});
    const retrieval::RetrievalSettings settings = settingsFor(server);
    TempDir folder;
    const retrieval::RunOutcome outcome = retrieval::runWithoutWindows({"1", key, folder.folderText()}, settings);
    const std::string log = squid ? squid->log() : std::string();
    if (row.causeClass == Cause::none) {
        EXPECT_EQ(outcome.kind, retrieval::RunOutcome::Kind::saved) << outcome.detail << "\n" << log;
        EXPECT_EQ(readFile(folder.path() / (key + ".xml")), document);
    } else {
        EXPECT_EQ(retrieval::causeWord(outcome.causeClass), retrieval::causeWord(row.causeClass))
            << outcome.detail << "\n" << log;
        EXPECT_TRUE(folder.entries().empty());
    }
    EXPECT_EQ(outcome.detail.find("senha"), std::string::npos) << outcome.detail;
}

INSTANTIATE_TEST_SUITE_P(
    SignIns, SquidTest,
    testing::Values(SquidCase{"NoSignIn", SignIn::none, "", Cause::none},
                    SquidCase{"BasicRightCredentials", SignIn::basic, "joao:senha@", Cause::none},
                    SquidCase{"BasicWrongCredentials", SignIn::basic, "joao:errada@", Cause::proxyCredenciaisRecusadas},
                    SquidCase{"BasicNoCredentials", SignIn::basic, "", Cause::proxyAutenticacao},
                    SquidCase{"DigestRightCredentials", SignIn::digest, "joao:senha@", Cause::none},
                    SquidCase{"DigestWrongCredentials", SignIn::digest, "joao:errada@", Cause::proxyCredenciaisRecusadas},
                    SquidCase{"DigestNoCredentials", SignIn::digest, "", Cause::proxyAutenticacao},
                    // Squid's fake NTLM helper takes any credentials: a wrong password cannot be shown with it.
                    SquidCase{"NtlmCredentials", SignIn::ntlm, "joao:senha@", Cause::none},
                    SquidCase{"NtlmNoCredentials", SignIn::ntlm, "", Cause::proxyAutenticacao},
                    SquidCase{"ARuleRefusesTheServer", SignIn::none, "", Cause::proxyRecusou, true},
                    SquidCase{"SquidStopped", SignIn::none, "", Cause::proxyInacessivel, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
