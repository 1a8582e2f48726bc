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

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// underWine copies this table afresh for each child, so the Kerberos and proxy variables a Domain
// has set by then go along to Wine.
extern char** environ;

using namespace testing_support;

namespace {

// One key runs through a whole test: it is asked for in the run, stands in the document's Id and
// names the saved file, key + ".xml".
const std::string key = "35261211222333000181550010000001241876543211";
// Built from key, so it has to stay below it: objects at namespace scope in one file are
// initialised in the order they are defined. The server sends exactly this text, and the rows that
// end in a saved document compare the file with it as a whole.
const std::string document =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";

// The proxy's name resolves to loopback for this process alone: a mount namespace of its own, made before any
// thread (the binary holds these tests only), whose /etc/hosts is the system's and one line more.
const TempDir hostsFolder;
// Worked out while the program's static objects are being initialised, before main. It needs
// hostsFolder, which is why that is defined just above. On failure it stays false and cannotRun
// turns that into a skip, so a machine without the privilege reports no failures.
const bool proxyNameResolves = [] {
    std::ifstream system("/etc/hosts");
    const std::string hosts{std::istreambuf_iterator<char>(system), std::istreambuf_iterator<char>()};
    // The newline in front keeps the added entry on a line of its own even where the system's file
    // does not end with one.
    writeFile(hostsFolder.path() / "hosts", hosts + "\n127.0.0.1 proxy.empresa.example\n");
    // The order counts. unshare moves only the calling thread, and later threads and child
    // processes inherit the new namespace from it. The mounts are then made private, recursively,
    // because a copied mount may still be shared with the system's namespace, and the bind over
    // /etc/hosts would show up there too. Only after that is the file bound; each step runs only
    // if the one before it succeeded.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount((hostsFolder.path() / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}();

using SignIn = Squid::SignIn;
using Cause = retrieval::Cause;

// The state Domain brings the credential cache into before Squid starts. With none, KRB5CCNAME
// still names the test's own cache path, so a ticket of whoever runs the tests is not picked up by
// way of that variable.
enum class Ticket { valid, none, expired };

// One row of the tables below, for the run made in this process and for the one under Wine. The
// causeClass picks the branch of the test: with Cause::none the document must be saved and words
// is not looked at, otherwise words must appear in the cause.
struct KerberosCase {
    const char* name;
    SignIn signIn;
    Ticket ticket;
    bool byName;             // the proxy reached by the name the domain knows it by, else by 127.0.0.1
    std::string credentials; // in the proxy's address, "user:password@", or none
    Cause causeClass;        // none: saved
    std::string words;       // in the cause, after the proxy's 407
};

// GoogleTest finds this by the argument's type and prints the row's name where it would otherwise
// dump the struct's bytes.
void PrintTo(const KerberosCase& row, std::ostream* out) {
    *out << row.name;
}

// The realm, Squid and a server for one test, and the environment that points at them.
struct Domain {
    // By the time this body runs, the members with initialisers are ready: the KDC, the cache path
    // and the KRB5 variables. The ticket is dealt with first, then Squid is started, and only then
    // is the proxy's address known, since its port comes from Squid.
    explicit Domain(SignIn signIn, Ticket ticket, bool byName, const std::string& credentials) {
        if (ticket == Ticket::valid) signedIn = kdc.signIn(cache);
        // A one-second ticket is asked for and then waited out, so the cache holds a ticket that
        // really was issued. If the sign-in fails, the wait is skipped and signedIn stays false.
        if (ticket == Ticket::expired) signedIn = kdc.signIn(cache, "1s") && kdc.waitForExpiry(cache);
        // Here signedIn means that the wanted state was reached, not that there is a ticket: with
        // none there is nothing to do, and the tests' ASSERT on it must pass.
        if (ticket == Ticket::none) signedIn = true;
        squid = std::make_unique<Squid>(signIn);
        address = "http://" + credentials +
                  (byName ? "proxy.empresa.example:" + std::to_string(squidPort()) : squid->hostPort());
        // Both spellings are set because programs differ in which one they read. The no_proxy and
        // all_proxy pairs are overridden too, so that a value inherited from the shell cannot lead
        // the request round Squid; the server is on loopback, which such exclusions often name.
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

    // The order of these members matters. The environment below reads the KDC's files and the
    // cache path while it is being initialised, so both must come before it. Destruction goes the
    // other way: the proxy variables go first, then Squid, then the Kerberos variables, and the
    // KDC last.
    Kdc kdc;
    TempDir caches;
    // "FILE:" is the MIT library's prefix for a cache kept in a file. The file sits in this
    // Domain's own folder, so no ticket is carried from one test to the next.
    const std::string cache = "FILE:" + (caches.path() / "ccache").string();
    // Read by the program's Kerberos, Squid's helper (started after them) and the tools.
    ScopedEnvironment kerberosEnvironment{{{"KRB5_CONFIG", kdc.configFile()},
                                           {"KRB5CCNAME", cache},
                                           {"KRB5_KTNAME", "FILE:" + kdc.keytab()},
                                           {"KRB5_CLIENT_KTNAME", ""}}};
    bool signedIn = false;
    // A pointer because Squid must start in the constructor's body, after the ticket is ready, and
    // not along with the other members.
    std::unique_ptr<Squid> squid;
    std::string address;
    std::unique_ptr<ScopedEnvironment> proxyEnvironment;
};

// Expects why to be empty on entry, since the result is read from it: text means skip. Only the
// first thing found missing is named.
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

// Runs the program's own code in this process against the domain of the row. The failing rows
// check the exact wording of the cause as well as its class, so a change to the messages has to be
// made in the tables too.
TEST_P(KerberosProxy, SignsInAsABrowserDoesOrSaysWhy) {
    const KerberosCase& row = GetParam();
    // GTEST_SKIP returns from the test, so neither the KDC nor Squid is started where they cannot
    // run.
    if (std::string why; cannotRun(why)) GTEST_SKIP() << why;
    Domain domain(row.signIn, row.ticket, row.byName, row.credentials);
    // These three stop the test at the first piece of the set-up that failed, the KDC first
    // because the ticket comes from it. Otherwise a broken set-up would look like a wrong sign-in.
    ASSERT_TRUE(domain.kdc.running()) << "the KDC did not start:\n" << domain.kdc.log();
    ASSERT_TRUE(domain.signedIn) << domain.kdc.log();
    ASSERT_TRUE(domain.squid->running()) << "Squid did not start:\n" << domain.squid->log();
    // The query path is answered with 500 and everything else with the document, so a saved
    // document must have come from the download and not from the query.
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
        // The classes are compared by their words, so that a mismatch prints something readable.
        EXPECT_EQ(retrieval::causeWord(outcome.causeClass), retrieval::causeWord(row.causeClass))
            << outcome.detail << "\n"
            << domain.log();
        EXPECT_EQ(outcome.kind, retrieval::RunOutcome::Kind::downloadFailed) << outcome.message;
        // The address expected in the cause is put together without the row's credentials: the
        // message must name the proxy but not the user and password written in its address.
        const std::string proxy = row.byName ? "http://proxy.empresa.example:" + std::to_string(domain.squidPort())
                                             : "http://" + domain.squid->hostPort();
        // The text is matched from "download: proxy:" through to "; consulta: ", with the row's
        // words in between. Anything added or left out among the reasons breaks the match, so a
        // sign-in that was tried but not expected shows up as well.
        EXPECT_NE(outcome.detail.find("download: proxy: o túnel foi recusado com HTTP 407 (" + proxy +
                                      ", de https_proxy)" + row.words + "; consulta: "),
                  std::string::npos)
            << outcome.detail;
        // A failed run must leave nothing behind, not even a partial or temporary file.
        EXPECT_TRUE(folder.entries().empty());
    }
    // Checked for saved and failed runs alike: "pa55" begins the right password, which must not
    // turn up in the detail.
    EXPECT_EQ(outcome.detail.find("pa55"), std::string::npos) << outcome.detail;
}

// The reason Negotiate gives without a ticket. It carries the scheme's name because a cause may
// list several reasons, as in this text followed by "; Basic: recusado".
const std::string noTicket = "Negotiate: sem ticket Kerberos neste computador (entre no domínio, ou `kinit`)";

// The words keep one order: what became of the password, what the proxy offers, then a reason for
// each sign-in tried. With no password, Basic is offered but gets no reason, as it was not tried.
// The class is proxyCredenciaisRecusadas only in the row where a password was sent and refused;
// the other failures are proxyAutenticacao. In BesideBasicATicketAndAPassword the password is
// wrong and the document is still saved, so the ticket must be what got through.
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
    // The end of the finding, added to the fixed sentence about the tunnel that the test holds.
    std::string words;
};

void PrintTo(const SignedInCase& row, std::ostream* out) {
    *out << row.name;
}

class KerberosCheckup : public testing::TestWithParam<SignedInCase> {};

// The proxy offers both schemes in each row, so the ticket and the credentials alone decide which
// of them the finding must name.
TEST_P(KerberosCheckup, TellsWhoSignedIn) {
    const SignedInCase& row = GetParam();
    if (std::string why; cannotRun(why)) GTEST_SKIP() << why;
    Domain domain(SignIn::negotiateAndBasic, row.ticket, true, row.credentials);
    ASSERT_TRUE(domain.kdc.running()) << "the KDC did not start:\n" << domain.kdc.log();
    ASSERT_TRUE(domain.signedIn) << domain.kdc.log();
    ASSERT_TRUE(domain.squid->running()) << "Squid did not start:\n" << domain.squid->log();
    // The server answers everything with 404: the tunnel's check has to pass on the proxy's
    // CONNECT and the server's TLS alone, whatever the HTTP answer is.
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(404, ""); });
    TempDir folder;
    // Kept in a variable because tunnel points into it; looping over the call's result directly
    // would leave that pointer dangling.
    const std::vector<retrieval::Check> checks =
        retrieval::runCheckup(settingsFor(server), folder.folderText(), {}, nullptr);
    const retrieval::Check* tunnel = nullptr;
    for (const retrieval::Check& check : checks)
        if (check.caminho == "download" && check.etapa == "tunel") tunnel = &check;
    // Stops here if the check-up gave no such step, since the lines below dereference the pointer.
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

// The Windows program behind the same domain: kerberos_child (the windows preset's build) under Wine, whose SSPI
// signs in through the host's GSS-API with the ticket KRB5CCNAME names, in a Wine prefix of its own (WINEPREFIX, else
// one in this build), its manual proxy in the prefix's Internet settings. The proxy's name resolves as here: Wine
// runs in this process's mount namespace.
const std::string windowsChild = WINDOWS_TESTS "/kerberos_child.exe";

// Wine maps drive Z: to the root of the file system by default, so "/tmp/x/ca.pem" becomes
// "Z:\tmp\x\ca.pem". The path must be absolute: without the leading slash the result would be
// relative to the drive's current folder.
std::string windowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

// The defaults stand for a child that could not be started or was ended by a signal: exited stays
// false and status -1, and the tests then fail showing the log.
struct WineRun {
    bool exited = false;
    int status = -1;
    // For a run, the outcome's kind, class and detail in that order; for the check-up, the
    // tunnel's mark and finding.
    std::vector<std::string> lines; // what the child wrote of its run
    std::string log;                // Wine's and the child's own output
};

// Starts the child, waits for it to end and gathers its result file and output. The arguments are
// taken by value because the launcher, the program and the result path are added to them here. A
// run passes six, which with the program and the result path makes the argc of 8 that the child
// insists on; a check-up passes five, for 7.
WineRun underWine(std::vector<std::string> arguments, const TempDir& work) {
    const std::string result = (work.path() / "result.txt").string();
    const std::string output = (work.path() / "wine.log").string();
    arguments.insert(arguments.begin(), {WINE_RUN, windowsChild});
    // Has to come last, as the child takes its final argument for the result file.
    arguments.push_back(windowsPath(result));
    std::vector<char*> argv;
    // The pointers are taken only once the list is complete: a later insertion could move the
    // strings and leave argv pointing at freed memory. The same goes for variables and envp below.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** at = environ; *at; ++at)
        variables.emplace_back(*at);
    // Added only when the variable is not set, so a prefix chosen by the caller wins and the table
    // never holds two entries for it.
    if (!std::getenv("WINEPREFIX")) variables.push_back("WINEPREFIX=" WINE_PREFIX);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added, so standard error is duplicated after standard
    // output has been opened on the log, and both end up in one file. Standard input is /dev/null
    // so that nothing can wait for a terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    WineRun run;
    pid_t pid = -1;
    // posix_spawn does not search PATH, so WINE_RUN has to be a path to the launcher.
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // WEXITSTATUS means something only after a normal exit, hence the WIFEXITED test before it.
    if (spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    }
    run.log = readFile(output);
    // A child that stopped before writing leaves no lines here; the tests check how many there are
    // before they index them.
    std::ifstream lines(result, std::ios::binary);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

// Whatever the native tests need is needed here too, so those reasons come first; then Wine itself
// and the child built for Windows.
bool cannotRunUnderWine(std::string& why) {
    if (cannotRun(why)) return true;
    if (::access("/usr/bin/wine", X_OK) != 0)
        why = "Wine is not installed here";
    else if (::access(windowsChild.c_str(), R_OK) != 0)
        why = windowsChild + " is not built (cmake --build --preset windows)";
    return !why.empty();
}

class KerberosProxyUnderWine : public testing::TestWithParam<KerberosCase> {};

// The same domain and server as in the native test, but the outcome comes back through the result
// file, as text, from another process.
TEST_P(KerberosProxyUnderWine, SignsInAsABrowserDoesOrSaysWhy) {
    const KerberosCase& row = GetParam();
    if (std::string why; cannotRunUnderWine(why)) GTEST_SKIP() << why;
    Domain domain(row.signIn, row.ticket, row.byName, row.credentials);
    ASSERT_TRUE(domain.kdc.running()) << "the KDC did not start:\n" << domain.kdc.log();
    ASSERT_TRUE(domain.signedIn) << domain.kdc.log();
    ASSERT_TRUE(domain.squid->running()) << "Squid did not start:\n" << domain.squid->log();
    TlsServer server(localhostIdentity().certificate, [](const std::string& request) {
        return requestTarget(request).starts_with("/ConsultaDistDFe.php") ? Reply::http(500, "")
                                                                          : Reply::http(200, document);
    });
    TempDir folder, work;
    const WineRun run = underWine({"run", domain.address.substr(7), server.host(),
                                   windowsPath(localhostIdentity().caFile), windowsPath(folder.folderText()), key},
                                  work);
    // Guards the indexing below as well: lines[2] exists only if the child wrote all three parts.
    ASSERT_TRUE(run.exited && run.status == 0 && run.lines.size() >= 3) << run.log;
    const std::string& detail = run.lines[2];
    if (row.causeClass == Cause::none) {
        // The child writes the kind as a number, so the expected enumerator is converted the same
        // way.
        EXPECT_EQ(run.lines[0], std::to_string(static_cast<int>(retrieval::RunOutcome::Kind::saved))) << detail << "\n"
                                                                                                      << domain.log();
        EXPECT_EQ(readFile(folder.path() / (key + ".xml")), document);
    } else {
        EXPECT_EQ(run.lines[1], retrieval::causeWord(row.causeClass)) << detail << "\n" << domain.log();
        EXPECT_EQ(run.lines[0], std::to_string(static_cast<int>(retrieval::RunOutcome::Kind::downloadFailed)));
        const std::string proxy = row.byName ? "http://proxy.empresa.example:" + std::to_string(domain.squidPort())
                                             : "http://" + domain.squid->hostPort();
        // The source named here is the manual proxy of the Internet settings, not https_proxy,
        // although underWine passes that variable on too: the match shows that the address was
        // taken from the settings the child wrote.
        EXPECT_NE(detail.find("download: proxy: o túnel foi recusado com HTTP 407 (" + proxy +
                              ", do proxy manual das configurações de Internet)" + row.words + "; consulta: "),
                  std::string::npos)
            << detail;
        EXPECT_TRUE(folder.entries().empty());
    }
    EXPECT_EQ(detail.find("pa55"), std::string::npos) << detail;
}

// SEC_E_INTERNAL_ERROR, in the only words Wine has for it.
const std::string wineInternalError = "Negotiate: Kerberos falhou: error 2148074244";

// Fewer rows than in the native table, and two causes share one text, whose number 2148074244 is
// 0x80090304 in decimal.
INSTANTIATE_TEST_SUITE_P(
    Tickets, KerberosProxyUnderWine,
    testing::Values(
        KerberosCase{"ATicket", SignIn::negotiate, Ticket::valid, true, "", Cause::none, ""},
        KerberosCase{"NoTicket", SignIn::negotiate, Ticket::none, true, "", Cause::proxyAutenticacao,
                     "; usuário e senha não configurados; o proxy oferece Negotiate; " + noTicket},
        // Wine's SSPI does not tell an expired ticket or a service the domain does not know from other failures
        // (SEC_E_INTERNAL_ERROR for both); what the program makes of the statuses Windows gives is SspiStatus's.
        KerberosCase{"AnExpiredTicket", SignIn::negotiate, Ticket::expired, true, "", Cause::proxyAutenticacao,
                     "; usuário e senha não configurados; o proxy oferece Negotiate; " + wineInternalError},
        KerberosCase{"AProxyReachedByItsAddress", SignIn::negotiate, Ticket::valid, false, "", Cause::proxyAutenticacao,
                     "; usuário e senha não configurados; o proxy oferece Negotiate; " + wineInternalError},
        KerberosCase{"OnlyNegotiateNoTicketAPassword", SignIn::negotiate, Ticket::none, true, "joao:pa55-squid@",
                     Cause::proxyAutenticacao,
                     "; usuário e senha do endereço do proxy, não enviados: o proxy não os pede; o proxy oferece "
                     "Negotiate; " +
                         noTicket},
        KerberosCase{"BesideBasicATicket", SignIn::negotiateAndBasic, Ticket::valid, true, "", Cause::none, ""},
        KerberosCase{"BesideBasicNoTicketTheRightPassword", SignIn::negotiateAndBasic, Ticket::none, true,
                     "joao:pa55-squid@", Cause::none, ""},
        KerberosCase{"BesideBasicNoTicketAWrongPassword", SignIn::negotiateAndBasic, Ticket::none, true, "joao:errada@",
                     Cause::proxyCredenciaisRecusadas,
                     "; usuário e senha do endereço do proxy, recusados; o proxy oferece Negotiate e Basic; " +
                         noTicket + "; Basic: recusado"}),
    [](const auto& info) { return std::string(info.param.name); });

class KerberosCheckupUnderWine : public testing::TestWithParam<SignedInCase> {};

// As in the native check-up, but the child picks out the tunnel's step itself. If it found none,
// the result file would be empty and the ASSERT on two lines would stop the test.
TEST_P(KerberosCheckupUnderWine, TellsWhoSignedIn) {
    const SignedInCase& row = GetParam();
    if (std::string why; cannotRunUnderWine(why)) GTEST_SKIP() << why;
    Domain domain(SignIn::negotiateAndBasic, row.ticket, true, row.credentials);
    ASSERT_TRUE(domain.kdc.running()) << "the KDC did not start:\n" << domain.kdc.log();
    ASSERT_TRUE(domain.signedIn) << domain.kdc.log();
    ASSERT_TRUE(domain.squid->running()) << "Squid did not start:\n" << domain.squid->log();
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(404, ""); });
    TempDir folder, work;
    const WineRun run = underWine({"checkup", domain.address.substr(7), server.host(),
                                   windowsPath(localhostIdentity().caFile), windowsPath(folder.folderText())},
                                  work);
    ASSERT_TRUE(run.exited && run.status == 0 && run.lines.size() >= 2) << run.log;
    // Both sides are the word markOf gives, as the child writes the mark in that form.
    EXPECT_EQ(run.lines[0], retrieval::markOf(retrieval::Check::Mark::passed)) << run.lines[1] << "\n" << domain.log();
    EXPECT_EQ(run.lines[1], "o proxy abriu o túnel até o servidor, e o TLS do servidor veio por ele" + row.words);
}

// Wine's SSPI does not name the user of the Kerberos credentials (SECPKG_CRED_ATTR_NAMES): the line says only how.
INSTANTIATE_TEST_SUITE_P(SignIns, KerberosCheckupUnderWine,
                         testing::Values(SignedInCase{"ATicket", Ticket::valid, "",
                                                      "; entrou com Negotiate (Kerberos)"},
                                         SignedInCase{"APasswordWithoutATicket", Ticket::none, "joao:pa55-squid@",
                                                      "; entrou com Basic como joao"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
