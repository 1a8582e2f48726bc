// Behind the proxy companies run: Debian's Squid on loopback, with each sign-in it offers and the credentials the
// environment's address gives it, right and wrong; a rule that refuses the server; Squid stopped; TLS inspection
// with a root this computer trusts and one it does not; a server's missing issuer fetched through it. Each document is
// saved, or its class says whose problem it is. The query goes straight, as ever.
#include "Checkup.h"
#include "ListRun.h"

#include "Environment.h"
#include "HttpServer.h"
#include "LocalhostIdentity.h"
#include "Squid.h"
#include "TempDir.h"
#include "TestPki.h"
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

const std::string downloadFailed = "Erro: Não foi possível baixar o arquivo do servidor da Corvanta: ";

using SignIn = Squid::SignIn;
using Cause = retrieval::Cause;

// What else the proxy and the server are.
enum class Setting {
    plain,
    refusesTheServer, // an access rule denies the server
    stopped,          // nothing listens at the proxy's address
    inspects,         // TLS inspection with the proxy's own root, which this computer does not trust
    inspectsTrusted,  // the same, its root among this computer's
    issuerAtAddress,  // the server sends no intermediate, and its certificate names where it is
};

struct SquidCase {
    const char* name;
    SignIn signIn;
    std::string credentials; // in the proxy's address, "user:password@", or none
    Cause causeClass;        // none: saved
    Setting setting = Setting::plain;
};

void PrintTo(const SquidCase& row, std::ostream* out) {
    *out << row.name;
}

class SquidTest : public testing::TestWithParam<SquidCase> {};

TEST_P(SquidTest, SavesOrSaysWhoseProblemItIs) {
    const SquidCase& row = GetParam();
    if (!Squid::installed()) GTEST_SKIP() << "Squid (squid-openssl) is not installed here";
    const bool inspects = row.setting == Setting::inspects || row.setting == Setting::inspectsTrusted;
    TestPki inspectionRoot("Squid inspection CA");
    const TestCertificate inspectionCertificate = inspectionRoot.issue({"localhost"}, {"127.0.0.1"});
    const Squid::Inspection inspection{inspectionCertificate.certificatePem, inspectionCertificate.keyPem,
                                       localhostIdentity().pki.caPem()};
    auto squid = std::make_unique<Squid>(row.signIn, row.setting == Setting::refusesTheServer,
                                         inspects ? &inspection : nullptr);
    ASSERT_TRUE(squid->running()) << "Squid did not start:\n" << squid->log();
    const std::string address = "http://" + row.credentials + squid->hostPort();
    if (row.setting == Setting::stopped) squid.reset();
    // Where the intermediate is, for a server that does not send it; asked through the proxy, as the download is.
    TestPki intermediate(localhostIdentity().pki, "baixar-xml test intermediate CA");
    HttpServer distributionPoint([&](const std::string&) { return Reply::http(200, intermediate.caDer()); });
    TestCertificate certificate = localhostIdentity().certificate;
    if (row.setting == Setting::issuerAtAddress) {
        IssueOptions options;
        options.issuerUrl = distributionPoint.url("/squid/" + std::string(row.name) + ".crt");
        certificate = intermediate.issue({"localhost"}, {"127.0.0.1"}, options);
        certificate.chainPem.clear();
    }
    // The download's answer is the document; the query's (straight to the server) a refusal, so that the document
    // is saved only through the proxy.
    TlsServer server(certificate, [](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply::http(500, "")
                                                                          : Reply::http(200, document);
    });
    ScopedEnvironment environment({{"https_proxy", address}, {"HTTPS_PROXY", address}, {"no_proxy", ""},
                                   {"NO_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}});
    retrieval::RetrievalSettings settings = settingsFor(server);
    // This computer's roots, the inspection's among them when it trusts it.
    TempDir roots;
    if (row.setting == Setting::inspectsTrusted) {
        settings.caBundle = (roots.path() / "roots.pem").string();
        writeFile(settings.caBundle, localhostIdentity().pki.caPem() + inspectionRoot.caPem());
    }
    TempDir folder;
    const retrieval::RunOutcome outcome = retrieval::runWithoutWindows({"1", key, folder.folderText()}, settings);
    const std::string log = squid ? squid->log() : std::string();
    if (row.causeClass == Cause::none) {
        EXPECT_EQ(outcome.kind, retrieval::RunOutcome::Kind::saved) << outcome.detail << "\n" << log;
        EXPECT_EQ(readFile(folder.path() / (key + ".xml")), document);
    } else {
        EXPECT_EQ(retrieval::causeWord(outcome.causeClass), retrieval::causeWord(row.causeClass))
            << outcome.detail << "\n" << log;
        // The query saved nothing: the download's failure is the outcome, told with its reason.
        EXPECT_EQ(outcome.kind, retrieval::RunOutcome::Kind::downloadFailed) << outcome.message;
        EXPECT_EQ(outcome.message, downloadFailed + retrieval::spokenOf(row.causeClass) + ". Verifique!");
        EXPECT_TRUE(folder.entries().empty());
    }
    // What was judged is the inspection's certificate, not the server's.
    if (row.setting == Setting::inspects) {
        EXPECT_NE(outcome.detail.find("emitido por /CN=Squid inspection CA"), std::string::npos) << outcome.detail;
    }
    if (row.setting == Setting::issuerAtAddress) {
        ASSERT_EQ(distributionPoint.requests().size(), 1u);
        EXPECT_NE(distributionPoint.requests()[0].find("\r\nVia: "), std::string::npos)
            << "not fetched through the proxy:\n" << distributionPoint.requests()[0];
    }
    EXPECT_EQ(outcome.detail.find("pa55"), std::string::npos) << outcome.detail;
}

INSTANTIATE_TEST_SUITE_P(
    SignIns, SquidTest,
    testing::Values(SquidCase{"NoSignIn", SignIn::none, "", Cause::none},
                    SquidCase{"BasicRightCredentials", SignIn::basic, "joao:pa55-squid@", Cause::none},
                    SquidCase{"BasicWrongCredentials", SignIn::basic, "joao:errada@", Cause::proxyCredenciaisRecusadas},
                    SquidCase{"BasicNoCredentials", SignIn::basic, "", Cause::proxyAutenticacao},
                    SquidCase{"DigestRightCredentials", SignIn::digest, "joao:pa55-squid@", Cause::none},
                    SquidCase{"DigestWrongCredentials", SignIn::digest, "joao:errada@", Cause::proxyCredenciaisRecusadas},
                    SquidCase{"DigestNoCredentials", SignIn::digest, "", Cause::proxyAutenticacao},
                    // Squid's fake NTLM helper takes any credentials: a wrong password cannot be shown with it.
                    SquidCase{"NtlmCredentials", SignIn::ntlm, "joao:pa55-squid@", Cause::none},
                    SquidCase{"NtlmNoCredentials", SignIn::ntlm, "", Cause::proxyAutenticacao},
                    SquidCase{"ARuleRefusesTheServer", SignIn::none, "", Cause::proxyRecusou, Setting::refusesTheServer},
                    SquidCase{"SquidStopped", SignIn::none, "", Cause::proxyInacessivel, Setting::stopped},
                    SquidCase{"InspectionWithARootNotTrusted", SignIn::none, "", Cause::certificadoNaoConfiavel,
                              Setting::inspects},
                    SquidCase{"InspectionWithARootTrusted", SignIn::basic, "joao:pa55-squid@", Cause::none,
                              Setting::inspectsTrusted},
                    // The issuer fetched through the proxy, signed in as the download is.
                    SquidCase{"AnIssuerFetchedThroughIt", SignIn::basic, "joao:pa55-squid@", Cause::none,
                              Setting::issuerAtAddress}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// What a support desk met: Squid refuses the download (a rule, a wrong Digest password) while the query, straight,
// succeeds. The server was never reached: the download's failure is told, not the document missing.
struct RefusalCase {
    const char* name;
    SignIn signIn;
    std::string credentials;
    bool refusesTheServer;
    Cause causeClass;
    std::string reason; // the download's, in the message
};

void PrintTo(const RefusalCase& row, std::ostream* out) {
    *out << row.name;
}

class SquidRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SquidRefusal, IsTheOutcomeThoughTheQuerySucceeded) {
    const RefusalCase& row = GetParam();
    if (!Squid::installed()) GTEST_SKIP() << "Squid (squid-openssl) is not installed here";
    Squid squid(row.signIn, row.refusesTheServer, nullptr);
    ASSERT_TRUE(squid.running()) << "Squid did not start:\n" << squid.log();
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply::http(200, "{\"status\":\"success\"}")
                                                                          : Reply::http(200, document);
    });
    const std::string address = "http://" + row.credentials + squid.hostPort();
    ScopedEnvironment environment({{"https_proxy", address}, {"HTTPS_PROXY", address}, {"no_proxy", ""},
                                   {"NO_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}});
    TempDir folder;
    const retrieval::RunOutcome outcome =
        retrieval::runWithoutWindows({"1", key, folder.folderText()}, settingsFor(server));
    EXPECT_EQ(outcome.kind, retrieval::RunOutcome::Kind::downloadFailed) << outcome.detail << "\n" << squid.log();
    EXPECT_EQ(retrieval::causeWord(outcome.causeClass), retrieval::causeWord(row.causeClass)) << outcome.detail;
    EXPECT_EQ(outcome.message, downloadFailed + row.reason + ". Verifique!");
    EXPECT_NE(outcome.detail.find("; consulta: HTTP/1.1 200 Status: \"{\"status\":\"success\"}\" (20 bytes); segundo "
                                  "download: proxy: o túnel foi recusado com HTTP "),
              std::string::npos)
        << outcome.detail;
    EXPECT_EQ(server.requests().size(), 1u) << "the query alone reaches the server";
    EXPECT_TRUE(folder.entries().empty());
    EXPECT_EQ(outcome.message.find("pa55"), std::string::npos) << outcome.message;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SquidRefusal,
    testing::Values(RefusalCase{"ARuleRefusesTheServer", SignIn::none, "", true, Cause::proxyRecusou,
                                "o proxy recusou o túnel até o servidor"},
                    RefusalCase{"AWrongDigestPassword", SignIn::digest, "joao:errada@", false,
                                Cause::proxyCredenciaisRecusadas, "o proxy recusou o usuário e a senha"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The check-up takes the download's road through Squid as documents do: behind TLS inspection it judges the
// inspection's certificate on the download's road, and the server's own on the query's, which goes straight.
TEST(SquidCheckup, JudgesWhatTheDownloadMeetsThroughTheProxy) {
    if (!Squid::installed()) GTEST_SKIP() << "Squid (squid-openssl) is not installed here";
    TestPki inspectionRoot("Squid inspection CA");
    const TestCertificate inspecting = inspectionRoot.issue({"localhost"}, {"127.0.0.1"});
    const Squid::Inspection inspection{inspecting.certificatePem, inspecting.keyPem, localhostIdentity().pki.caPem()};
    Squid squid(SignIn::none, false, &inspection);
    ASSERT_TRUE(squid.running()) << "Squid did not start:\n" << squid.log();
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(404, ""); });
    const std::string address = "http://" + squid.hostPort();
    ScopedEnvironment environment({{"https_proxy", address}, {"HTTPS_PROXY", address}, {"no_proxy", ""},
                                   {"NO_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}});
    TempDir folder;
    std::vector<retrieval::Check> checks =
        retrieval::runCheckup(settingsFor(server), folder.folderText(), {}, nullptr);
    const auto at = [&](const std::string& caminho, const std::string& etapa) -> const retrieval::Check* {
        for (const retrieval::Check& check : checks)
            if (check.caminho == caminho && check.etapa == etapa) return &check;
        return nullptr;
    };
    ASSERT_NE(at("download", "tunel"), nullptr);
    EXPECT_FALSE(at("download", "tunel")->failed()) << at("download", "tunel")->achado;
    ASSERT_NE(at("download", "certificado"), nullptr);
    EXPECT_TRUE(at("download", "certificado")->failed());
    EXPECT_EQ(at("download", "certificado")->causa, Cause::certificadoNaoConfiavel);
    EXPECT_NE(at("download", "certificado")->achado.find("emitido por /CN=Squid inspection CA"), std::string::npos)
        << at("download", "certificado")->achado;
    ASSERT_NE(at("consulta", "certificado"), nullptr);
    EXPECT_FALSE(at("consulta", "certificado")->failed()) << at("consulta", "certificado")->achado;
    EXPECT_NE(at("consulta", "certificado")->achado.find("emitido por /CN=baixar-xml test CA"), std::string::npos);
    EXPECT_EQ(at("download", "dns"), nullptr) << "the proxy resolves the name for the download";
}

} // namespace
