// Behind a domain's proxy as it is: Debian's Squid signing in with Kerberos (negotiate_kerberos_auth and the keytab
// of HTTP/proxy.empresa.example), alone or with Basic beside it, and a real MIT KDC, both on loopback for each test.
// The user's ticket, none, one that has expired, a proxy reached by an address the domain does not know it by, and
// the address's user and password, right and wrong: each document is saved, or its cause says which sign-ins the
// proxy offered, which were tried and why each failed, its class whose problem it is.
#include "Checkup.h"
#include "ListRun.h"

#include "Environment.h"
#include "Kdc.h"
#include "LocalhostIdentity.h"
#include "Squid.h"
#include "TempDir.h"
#include "TestSettings.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/mount.h>

using namespace testing_support;

namespace {

const std::string key = "35261211222333000181550010000001241876543211";
const std::string document =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";

// The proxy's name resolves to loopback for this process alone: a mount namespace of its own, made before any
// thread (the binary holds these tests only), whose /etc/hosts is the system's and one line more.
const TempDir hostsFolder;
const bool proxyNameResolves = [] {
    std::ifstream system("/etc/hosts");
    const std::string hosts{std::istreambuf_iterator<char>(system), std::istreambuf_iterator<char>()};
    writeFile(hostsFolder.path() / "hosts", hosts + "\n127.0.0.1 proxy.empresa.example\n");
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount((hostsFolder.path() / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}();

using SignIn = Squid::SignIn;
using Cause = retrieval::Cause;

enum class Ticket { valid, none, expired };

struct KerberosCase {
    const char* name;
    SignIn signIn;
    Ticket ticket;
    bool byName;             // the proxy reached by the name the domain knows it by, else by 127.0.0.1
    std::string credentials; // in the proxy's address, "user:password@", or none
    Cause causeClass;        // none: saved
    std::string words;       // in the cause, after the proxy's 407
};

void PrintTo(const KerberosCase& row, std::ostream* out) {
    *out << row.name;
}

// The realm, Squid and a server for one test, and the environment that points at them.
struct Domain {
    explicit Domain(SignIn signIn, Ticket ticket, bool byName, const std::string& credentials) {
        if (ticket == Ticket::valid) signedIn = kdc.signIn(cache);
        if (ticket == Ticket::expired) signedIn = kdc.signIn(cache, "1s") && kdc.waitForExpiry(cache);
        if (ticket == Ticket::none) signedIn = true;
        squid = std::make_unique<Squid>(signIn);
        address = "http://" + credentials +
                  (byName ? "proxy.empresa.example:" + std::to_string(squidPort()) : squid->hostPort());
        proxyEnvironment =
            std::make_unique<ScopedEnvironment>(std::map<std::string, std::string>{{"https_proxy", address},
                                                                                   {"HTTPS_PROXY", address},
                                                                                   {"no_proxy", ""},
                                                                                   {"NO_PROXY", ""},
                                                                                   {"all_proxy", ""},
                                                                                   {"ALL_PROXY", ""}});
    }
    int squidPort() const { return std::stoi(squid->hostPort().substr(squid->hostPort().rfind(':') + 1)); }
    std::string log() const { return kdc.log() + squid->log(); }

    Kdc kdc;
    TempDir caches;
    const std::string cache = "FILE:" + (caches.path() / "ccache").string();
    // Read by the program's Kerberos, Squid's helper (started after them) and the tools.
    ScopedEnvironment kerberosEnvironment{{{"KRB5_CONFIG", kdc.configFile()},
                                           {"KRB5CCNAME", cache},
                                           {"KRB5_KTNAME", "FILE:" + kdc.keytab()},
                                           {"KRB5_CLIENT_KTNAME", ""}}};
    bool signedIn = false;
    std::unique_ptr<Squid> squid;
    std::string address;
    std::unique_ptr<ScopedEnvironment> proxyEnvironment;
};

bool cannotRun(std::string& why) {
    if (!Squid::installed())
        why = "Squid (squid-openssl) is not installed here";
    else if (!Kdc::installed())
        why = "the MIT KDC (krb5-kdc, krb5-admin-server, krb5-user) is not installed here";
    else if (!proxyNameResolves)
        why = "no mount namespace here for the proxy's name (needs root, or a user namespace)";
    return !why.empty();
}

class KerberosProxy : public testing::TestWithParam<KerberosCase> {};

TEST_P(KerberosProxy, SignsInAsABrowserDoesOrSaysWhy) {
    const KerberosCase& row = GetParam();
    if (std::string why; cannotRun(why)) GTEST_SKIP() << why;
    Domain domain(row.signIn, row.ticket, row.byName, row.credentials);
    ASSERT_TRUE(domain.kdc.running()) << "the KDC did not start:\n" << domain.kdc.log();
    ASSERT_TRUE(domain.signedIn) << domain.kdc.log();
    ASSERT_TRUE(domain.squid->running()) << "Squid did not start:\n" << domain.squid->log();
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply::http(500, "")
                                                                          : Reply::http(200, document);
    });
    TempDir folder;
    const retrieval::RunOutcome outcome =
        retrieval::runWithoutWindows({"1", key, folder.folderText()}, settingsFor(server));
    if (row.causeClass == Cause::none) {
        EXPECT_EQ(outcome.kind, retrieval::RunOutcome::Kind::saved) << outcome.detail << "\n" << domain.log();
        EXPECT_EQ(readFile(folder.path() / (key + ".xml")), document);
    } else {
        EXPECT_EQ(retrieval::causeWord(outcome.causeClass), retrieval::causeWord(row.causeClass))
            << outcome.detail << "\n"
            << domain.log();
        EXPECT_EQ(outcome.kind, retrieval::RunOutcome::Kind::downloadFailed) << outcome.message;
        const std::string proxy = row.byName ? "http://proxy.empresa.example:" + std::to_string(domain.squidPort())
                                             : "http://" + domain.squid->hostPort();
        EXPECT_NE(outcome.detail.find("download: proxy: o túnel foi recusado com HTTP 407 (" + proxy +
                                      ", de https_proxy)" + row.words + "; consulta: "),
                  std::string::npos)
            << outcome.detail;
        EXPECT_TRUE(folder.entries().empty());
    }
    EXPECT_EQ(outcome.detail.find("pa55"), std::string::npos) << outcome.detail;
}

const std::string noTicket = "Negotiate: sem ticket Kerberos neste computador (entre no domínio, ou `kinit`)";

INSTANTIATE_TEST_SUITE_P(
    Tickets, KerberosProxy,
    testing::Values(
        KerberosCase{"ATicket", SignIn::negotiate, Ticket::valid, true, "", Cause::none, ""},
        KerberosCase{"NoTicket", SignIn::negotiate, Ticket::none, true, "", Cause::proxyAutenticacao,
                     "; usuário e senha não configurados; o proxy oferece Negotiate; " + noTicket},
        KerberosCase{"AnExpiredTicket", SignIn::negotiate, Ticket::expired, true, "", Cause::proxyAutenticacao,
                     "; usuário e senha não configurados; o proxy oferece Negotiate; Negotiate: o ticket Kerberos "
                     "expirou (entre no domínio de novo, ou `kinit`)"},
        KerberosCase{"AProxyReachedByItsAddress", SignIn::negotiate, Ticket::valid, false, "", Cause::proxyAutenticacao,
                     "; usuário e senha não configurados; o proxy oferece Negotiate; Negotiate: o domínio não conhece "
                     "o serviço HTTP/127.0.0.1 do proxy (chegue ao proxy pelo nome, não pelo endereço)"},
        // A password the proxy never asks for goes nowhere.
        KerberosCase{"OnlyNegotiateNoTicketAPassword", SignIn::negotiate, Ticket::none, true, "joao:pa55-squid@",
                     Cause::proxyAutenticacao,
                     "; usuário e senha do endereço do proxy, não enviados: o proxy não os pede; o proxy oferece "
                     "Negotiate; " +
                         noTicket},
        KerberosCase{"BesideBasicATicket", SignIn::negotiateAndBasic, Ticket::valid, true, "", Cause::none, ""},
        KerberosCase{"BesideBasicATicketAndAPassword", SignIn::negotiateAndBasic, Ticket::valid, true, "joao:errada@",
                     Cause::none, ""},
        KerberosCase{"BesideBasicNoTicketTheRightPassword", SignIn::negotiateAndBasic, Ticket::none, true,
                     "joao:pa55-squid@", Cause::none, ""},
        KerberosCase{"BesideBasicNoTicketAWrongPassword", SignIn::negotiateAndBasic, Ticket::none, true, "joao:errada@",
                     Cause::proxyCredenciaisRecusadas,
                     "; usuário e senha do endereço do proxy, recusados; o proxy oferece Negotiate e Basic; " +
                         noTicket + "; Basic: recusado"},
        KerberosCase{"BesideBasicNoTicketNoPassword", SignIn::negotiateAndBasic, Ticket::none, true, "",
                     Cause::proxyAutenticacao,
                     "; usuário e senha não configurados; o proxy oferece Negotiate e Basic; " + noTicket},
        KerberosCase{"BesideBasicAnExpiredTicketTheRightPassword", SignIn::negotiateAndBasic, Ticket::expired, true,
                     "joao:pa55-squid@", Cause::none, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The check-up's tunnel line says which sign-in the proxy took, and whose it was.
struct SignedInCase {
    const char* name;
    Ticket ticket;
    std::string credentials;
    std::string words;
};

void PrintTo(const SignedInCase& row, std::ostream* out) {
    *out << row.name;
}

class KerberosCheckup : public testing::TestWithParam<SignedInCase> {};

TEST_P(KerberosCheckup, TellsWhoSignedIn) {
    const SignedInCase& row = GetParam();
    if (std::string why; cannotRun(why)) GTEST_SKIP() << why;
    Domain domain(SignIn::negotiateAndBasic, row.ticket, true, row.credentials);
    ASSERT_TRUE(domain.kdc.running()) << "the KDC did not start:\n" << domain.kdc.log();
    ASSERT_TRUE(domain.signedIn) << domain.kdc.log();
    ASSERT_TRUE(domain.squid->running()) << "Squid did not start:\n" << domain.squid->log();
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(404, ""); });
    TempDir folder;
    const std::vector<retrieval::Check> checks =
        retrieval::runCheckup(settingsFor(server), folder.folderText(), {}, nullptr);
    const retrieval::Check* tunnel = nullptr;
    for (const retrieval::Check& check : checks)
        if (check.caminho == "download" && check.etapa == "tunel") tunnel = &check;
    ASSERT_NE(tunnel, nullptr);
    EXPECT_FALSE(tunnel->failed()) << tunnel->achado << "\n" << domain.log();
    EXPECT_EQ(tunnel->achado, "o proxy abriu o túnel até o servidor, e o TLS do servidor veio por ele" + row.words);
}

INSTANTIATE_TEST_SUITE_P(SignIns, KerberosCheckup,
                         testing::Values(SignedInCase{"ATicket", Ticket::valid, "",
                                                      "; entrou com Negotiate (Kerberos) como joao@EMPRESA.EXAMPLE"},
                                         SignedInCase{"APasswordWithoutATicket", Ticket::none, "joao:pa55-squid@",
                                                      "; entrou com Basic como joao"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
