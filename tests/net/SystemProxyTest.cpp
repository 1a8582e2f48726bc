/*
 * Runs real HTTPS transfers against loopback servers while the current user's Internet settings in
 * the registry are replaced, then compares what the proxies, the server, the trace file and the
 * reported fault recorded. The servers and proxies are built first, because their ports go into
 * the settings; the settings are written next, and the transfer starts only after that. Guard
 * objects put the registry value back and delete the stored credential when their scope ends. Both
 * belong to the whole user account rather than to this process, so these tests must not run at the
 * same time as one another.
 */
#include "DistQuery.h"
#include "Download.h"

#include "ConnectProxy.h"
#include "HttpServer.h"
#include "InternetSettingsBlob.h"
#include "LocalhostIdentity.h"
#include "Sockets.h"
#include "TempDir.h"
#include "Trace.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>
#include <wincred.h>
#define SECURITY_WIN32
#include <security.h>

using namespace retrieval;
using namespace testing_support;

// The download finds its proxy as the system's own downloads do, from the user's Internet settings: automatic
// configuration first (detection, a configuration script), then the manual proxy; the distribution query never
// uses one. Two CONNECT proxies on loopback tell which one a download took.
namespace {

// Body the server gives for a path under /doc/. The tests check whether a download was saved and
// by which route, not the saved text.
const std::string document = "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe/></nfeProc>";

// The user's Internet settings for one test, written where the system reads them (the registry value behind
// the Internet Options dialog), and put back afterwards.
class UserInternetSettings {
public:
    // Bits of the flags field in the stored settings, combined with OR: script | manualProxy is 6,
    // a script with the manual proxy to fall back on.
    static constexpr DWORD direct = 1, manualProxy = 2, script = 4, autoDetect = 8;

    // Saves the present value before overwriting it. The order matters: what is read here is all
    // the destructor has to restore from.
    UserInternetSettings(DWORD flags, const std::string& proxy, const std::string& bypass, const std::string& url) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key,
                            nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("Internet settings: key");
        DWORD size = 0;
        // Asked without a buffer, the registry gives only the size in bytes; the second read fills
        // a vector of that size. If the value does not exist, m_before stays empty, which is
        // different from holding a value of zero bytes.
        if (RegQueryValueExW(m_key, valueName, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            m_before.emplace(size);
            RegQueryValueExW(m_key, valueName, nullptr, nullptr, m_before->data(), &size);
        }
        const std::vector<BYTE> blob = internetSettingsBlob(flags, proxy, bypass, url);
        if (RegSetValueExW(m_key, valueName, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) !=
            ERROR_SUCCESS)
            throw std::runtime_error("Internet settings: value");
    }
    // A value that did not exist is deleted rather than written back empty, so the system finds no
    // settings there again. The key closes last because both branches still use it.
    ~UserInternetSettings() {
        if (m_before)
            RegSetValueExW(m_key, valueName, 0, REG_BINARY, m_before->data(), static_cast<DWORD>(m_before->size()));
        else
            RegDeleteValueW(m_key, valueName);
        RegCloseKey(m_key);
    }
    // A copy would restore the value a second time and close the same key twice.
    UserInternetSettings(const UserInternetSettings&) = delete;
    UserInternetSettings& operator=(const UserInternetSettings&) = delete;

private:
    static constexpr const wchar_t* keyPath =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* valueName = L"DefaultConnectionSettings";
    HKEY m_key = nullptr;
    // Empty when the user had no such value before the test.
    std::optional<std::vector<BYTE>> m_before;
};

// What stands behind the script's address in a row: no address at all, a script that answers with
// the second proxy or with DIRECT, or a server that gives no script.
enum class Script { none, namesTheProxy, saysDirect, serverSilent, serverClosed };
// The route the download is expected to take, not an input to it.
enum class Through { straight, manualProxy, scriptsProxy };

// One row of settings and the route they should lead to. A bypass that isn't empty also changes
// the trace text the test looks for, since the decision then names the manual proxy although the
// route is straight.
struct ProxyCase {
    const char* name;
    DWORD flags;
    std::string bypass;
    Script script;
    Through through;
    bool needsIsolation = false; // detection asks the network's DHCP and DNS servers
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in
// messages instead of the raw bytes of the struct.
void PrintTo(const ProxyCase& row, std::ostream* out) {
    *out << row.name;
}

class SystemProxyTest : public testing::TestWithParam<ProxyCase> {
protected:
    const LocalhostIdentity& identity = localhostIdentity();
    TempDir folder;
    ConnectProxy manual, scripts;
    // Tells the two transfers apart by path: the download asks under /doc/ and gets the document,
    // the distribution query asks elsewhere and gets a short text.
    TlsServer server{identity.certificate, [](const std::string& request) {
                         return Reply::http(200, requestTarget(request).starts_with("/doc/") ? document : "success");
                     }};
    // Builds the script anew for each request from the current answer, so the test must set answer
    // before the download starts. FindProxyForURL gets the host without its port, hence the
    // comparison with plain localhost. Another host name is sent to port 9, so a lookup under the
    // wrong name does not pass for the expected route.
    HttpServer scriptServer{[this](const std::string&) {
        const std::string script = "function FindProxyForURL(url, host) {\n"
                                   "  if (host == \"localhost\") return \"" +
                                   answer + "\";\n  return \"PROXY 127.0.0.1:9\";\n}\n";
        return Reply::http(200, script, "Content-Type: application/x-ns-proxy-autoconfig\r\n");
    }};
    std::string answer; // what the script returns for the server's host
    SilentListener silent;
};

TEST_P(SystemProxyTest, TheDownloadTakesTheProxyTheSettingsGiveTheQueryNone) {
    const ProxyCase& row = GetParam();
    if (row.needsIsolation && !networkIsIsolated())
        GTEST_SKIP() << "automatic detection would ask the network; run inside a network namespace of its own";
    std::string scriptUrl;
    // The two rows whose server gives no script leave answer empty, because nothing will read it.
    switch (row.script) {
    case Script::none:
        break;
    case Script::namesTheProxy:
        answer = "PROXY " + scripts.hostPort();
        scriptUrl = scriptServer.url("/proxy.pac");
        break;
    case Script::saysDirect:
        answer = "DIRECT";
        scriptUrl = scriptServer.url("/proxy.pac");
        break;
    case Script::serverSilent:
        scriptUrl = "http://" + silent.host() + "/proxy.pac";
        break;
    case Script::serverClosed:
        scriptUrl = "http://127.0.0.1:" + std::to_string(closedPort()) + "/proxy.pac";
        break;
    }
    // The manual proxy's address is written in every row, even where its flag is off. Only the
    // flag may bring it into use: ScriptsServerClosedNoManualProxy has the address in place and
    // must still go straight.
    UserInternetSettings settings(row.flags, manual.hostPort(), row.bypass, scriptUrl);

    // The trace names the proxy taken, and where the decision came from.
    Trace trace(folder.folderText() + "trace.log", nullptr);
    // The tag given here is what the trace puts in brackets before the line searched for below.
    const TraceOf traced(&trace, "K");
    TransferLimits limits{10, 10, 1024 * 1024};
    limits.trace = &traced;
    ASSERT_TRUE(
        BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml", identity.caFile, limits));
    // A bypassed host is the manual proxy's exception: the decision names both.
    const std::string proxyTaken = !row.bypass.empty() ? "http://" + manual.hostPort() +
                                                             ", do proxy manual das configurações de Internet; exceções: "
                                   : row.through == Through::straight    ? "direto, "
                                   : row.through == Through::manualProxy ? "http://" + manual.hostPort() + ", "
                                                                         : "http://" + scripts.hostPort() + ", ";
    // The text after the address is part of the search: the comma keeps a port such as 5000 from
    // matching 50001. For ManualProxyBypassed the expected text starts with the manual proxy's
    // address and goes on to its exceptions, even though no tunnel was opened.
    EXPECT_NE(readFile(folder.folderText() + "trace.log").find("[K] proxy: " + proxyTaken), std::string::npos)
        << readFile(folder.folderText() + "trace.log");
    const std::vector<std::string> tunnel{"CONNECT " + server.host() + " HTTP/1.1"};
    // Comparing whole lists checks more than the route: the chosen proxy got exactly one CONNECT,
    // and the other was not even tried first.
    EXPECT_EQ(manual.connects(), row.through == Through::manualProxy ? tunnel : std::vector<std::string>{});
    EXPECT_EQ(scripts.connects(), row.through == Through::scriptsProxy ? tunnel : std::vector<std::string>{});
    // Rows with a working script must really have fetched it; otherwise a right route could come
    // from elsewhere. The assertion on emptiness has to stop the test before the first element is
    // read.
    if (row.script == Script::namesTheProxy || row.script == Script::saysDirect) {
        ASSERT_FALSE(scriptServer.requests().empty());
        EXPECT_EQ(requestTarget(scriptServer.requests()[0]), "/proxy.pac");
    }

    // Runs while the same settings are still in force, so a query that honoured them would show up
    // in the proxies' lists.
    const QueryAnswer query = consultaDistDFe("https://" + server.host() + "/ConsultaDistDFe.php?cnpj=1&chave=2",
                                              identity.caFile, {10, 10, 64 * 1024});
    EXPECT_EQ(query.status, 200);
    // The lists are cumulative. A row through a proxy still counts 1, from the download alone, and
    // a straight row 0; a query through a proxy would make that 2 or 1.
    EXPECT_EQ(manual.connects().size() + scripts.connects().size(), row.through == Through::straight ? 0u : 1u);
    // One request from the download and one from the query reach the server whatever the route
    // was.
    EXPECT_EQ(server.requests().size(), 2u);
}

using S = UserInternetSettings;

// A script that gives no answer in time (its server silent or closed) counts as failed automatic configuration.
INSTANTIATE_TEST_SUITE_P(
    Settings, SystemProxyTest,
    testing::Values(
        ProxyCase{"Direct", S::direct, "", Script::none, Through::straight},
        ProxyCase{"ManualProxy", S::manualProxy, "", Script::none, Through::manualProxy},
        ProxyCase{"ManualProxyBypassed", S::manualProxy, "intranet;localhost", Script::none, Through::straight},
        ProxyCase{"ScriptNamesAProxy", S::script, "", Script::namesTheProxy, Through::scriptsProxy},
        ProxyCase{"ScriptBeforeTheManualProxy", S::script | S::manualProxy, "", Script::namesTheProxy,
                  Through::scriptsProxy},
        ProxyCase{"ScriptSaysDirect", S::script | S::manualProxy, "", Script::saysDirect, Through::straight},
        ProxyCase{"ScriptsServerSilent", S::script | S::manualProxy, "", Script::serverSilent, Through::manualProxy},
        ProxyCase{"ScriptsServerClosed", S::script | S::manualProxy, "", Script::serverClosed, Through::manualProxy},
        ProxyCase{"ScriptsServerClosedNoManualProxy", S::script, "", Script::serverClosed, Through::straight},
        ProxyCase{"DetectionFindsNothingThenTheScript", S::autoDetect | S::script | S::manualProxy, "",
                  Script::namesTheProxy, Through::scriptsProxy, true},
        ProxyCase{"DetectionFindsNothingThenTheManualProxy", S::autoDetect | S::manualProxy, "", Script::none,
                  Through::manualProxy, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A proxy that asks for sign-in gets the signed-in user's Windows credentials, through the system's security
// packages, and nothing that would carry a password.
class ProxySignInTest : public testing::Test {
protected:
    // The settings last only for this call: they are restored on return, before the caller checks
    // anything. Callers that need the cause or a trace set up the transfer themselves.
    bool download(const ConnectProxy& proxy) {
        UserInternetSettings settings(UserInternetSettings::manualProxy, proxy.hostPort(), "", "");
        return BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml",
                             identity.caFile, {10, 10, 1024 * 1024});
    }

    const LocalhostIdentity& identity = localhostIdentity();
    TempDir folder;
    TlsServer server{identity.certificate, [](const std::string&) { return Reply::http(200, document); }};
};

// On Windows the security package answers the challenge as the signed-in user and the tunnel opens. Wine's has
// no credentials of the signed-in user to offer (its NTLM asks winbind's cached sign-in, which a machine outside
// a domain lacks): the download then fails as any refused connection does, nothing saved and nothing else sent.
TEST_F(ProxySignInTest, AnswersWithTheSignedInUserOrNothing) {
    // Offers both schemes, and the client may choose either; the checks below accept both names.
    ConnectProxy proxy({"Negotiate", "NTLM"});
    const bool saved = download(proxy);
    const auto authorizations = proxy.authorizations();
    for (const std::string& authorization : authorizations) {
        // The scheme is the text before the first space, so "NTLM abc" gives "NTLM". Without a
        // space, find returns npos and the whole header is taken.
        const std::string scheme = authorization.substr(0, authorization.find(' '));
        EXPECT_TRUE(scheme == "Negotiate" || scheme == "NTLM") << authorization;
    }
    if (saved) {
        // An NTLM sign-in has three messages: the client's opening one (type 1), the proxy's
        // challenge (type 2) and the client's answer (type 3). The client therefore sends two
        // headers, and only the second carries the user name. The assertion guards both indexes
        // used below.
        ASSERT_EQ(authorizations.size(), 2u);
        const std::string& answer = authorizations[1];
        EXPECT_EQ(ntlmMessageType(authorizations[0].substr(authorizations[0].find(' ') + 1)), 1);
        wchar_t user[256];
        DWORD length = 256;
        ASSERT_TRUE(GetUserNameW(user, &length));
        std::string name;
        // GetUserNameW counts the terminating null in length, so a name of four letters gives 5
        // and the loop copies 4.
        for (DWORD i = 0; i + 1 < length; ++i)
            name += static_cast<char>(user[i]);
        EXPECT_EQ(ntlmUserName(answer.substr(answer.find(' ') + 1)), name);
        EXPECT_EQ(server.requests().size(), 1u);
    } else {
        // Goes into the test report, so a pass by this branch can be told from a real sign-in.
        RecordProperty("signIn", "the security package had no credentials to offer");
        EXPECT_TRUE(authorizations.empty());
        EXPECT_TRUE(folder.entries().empty());
        EXPECT_TRUE(server.requests().empty());
    }
}

// Credentials written into the manual proxy's address go to the proxy alone: no trace line or cause names them.
TEST_F(ProxySignInTest, CredentialsInTheSettingsReachNoOutput) {
    ConnectProxy proxy({"Basic realm=\"corp\""});
    // User and password stand before the @, as in a URL, with one character of the password
    // percent-encoded.
    UserInternetSettings settings(UserInternetSettings::manualProxy, "maria-do-proxy:s3gr3do%2Ddo@" + proxy.hostPort(),
                                  "", "");
    Trace trace(folder.folderText() + "trace.log", nullptr);
    const TraceOf traced(&trace, "K");
    TransferLimits limits{10, 10, 1024 * 1024};
    limits.trace = &traced;
    DownloadFault fault;
    EXPECT_FALSE(BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml",
                               identity.caFile, limits, nullptr, &fault));
    // Both places where the address could surface are searched as one text: the trace file and the
    // cause handed to the caller.
    const std::string told = readFile(folder.folderText() + "trace.log") + "\n" + fault.cause;
    // The second word stops just before the encoded character, so it is found whether the password
    // leaks as written or decoded.
    for (const char* secret : {"maria-do-proxy", "s3gr3do"})
        EXPECT_EQ(told.find(secret), std::string::npos) << secret << " in:\n" << told;
    // Shows that the proxy was named at all; without this, an empty trace and cause would pass the
    // search above.
    EXPECT_NE(told.find(proxy.hostPort()), std::string::npos) << told;
    EXPECT_FALSE(proxy.connects().empty());
}

// A password the proxy asks for comes from what Windows keeps for it (a generic credential under its host and port,
// or its host), and nowhere else: unattended, nobody is asked.
class KeptCredential {
public:
    // Stores a generic credential for as long as the object lives. The Windows structure takes
    // non-const pointers, hence the casts; user and password need to last only until CredWriteW
    // returns, while the target is kept for the deletion.
    KeptCredential(const std::wstring& target, const std::wstring& user, const std::wstring& password)
        : m_target(target) {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = m_target.data();
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.data()));
        // The size is in bytes and leaves out the terminating null: five characters of two bytes
        // each give 10.
        credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
        // This kind of credential outlives the process and the logon session, so the destructor
        // has to remove it.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0)) throw std::runtime_error("CredWriteW: " + std::to_string(GetLastError()));
    }
    // Windows identifies a credential by target and type together, so the type must be the one it
    // was written with.
    ~KeptCredential() { CredDeleteW(m_target.c_str(), CRED_TYPE_GENERIC, 0); }
    KeptCredential(const KeptCredential&) = delete;
    KeptCredential& operator=(const KeptCredential&) = delete;

private:
    std::wstring m_target;
};

// Where the credential is stored and whether its password is the one the proxy accepts. The wrong
// one lies under host and port.
enum class Kept { none, rightUnderHostAndPort, rightUnderHost, wrong };

// An empty causeClass marks a row that must succeed; otherwise it is the expected class of the
// failure, and says is a piece of the message that must appear.
struct PasswordCase {
    const char* name;
    const char* scheme; // what the proxy asks for
    Kept kept;
    const char* causeClass; // empty: saved
    const char* says = "";  // of the refusal
};

void PrintTo(const PasswordCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxyPasswordTest : public testing::TestWithParam<PasswordCase> {};

// Widens character by character, which is right only for ASCII; a host and port is nothing else.
std::wstring wideOf(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// libcurl answers Digest through the system's Digest package (WDigest), which Windows has and Wine does not.
bool systemAnswersDigest() {
    // Only the package's presence matters, but the call allocates its description, which has to go
    // back through FreeContextBuffer.
    PSecPkgInfoW package = nullptr;
    if (QuerySecurityPackageInfoW(const_cast<wchar_t*>(L"WDigest"), &package) != SEC_E_OK) return false;
    FreeContextBuffer(package);
    return true;
}

TEST_P(ProxyPasswordTest, TheCredentialWindowsKeepsOrNone) {
    const PasswordCase& row = GetParam();
    // Skips only the Digest row that must succeed. DigestKeptWrong still runs without the package
    // and is judged by the middle branch below.
    if (std::string(row.scheme) == "Digest" && *row.causeClass == '\0' && !systemAnswersDigest())
        GTEST_SKIP() << "no Digest package (WDigest) here to answer the proxy with: Wine has none";
    const LocalhostIdentity& identity = localhostIdentity();
    TempDir folder;
    TlsServer server{identity.certificate, [](const std::string&) { return Reply::http(200, document); }};
    // Digest needs a nonce to compute its response from, so that challenge carries more than the
    // realm. The last two arguments are the user and password the proxy accepts.
    ConnectProxy proxy({std::string(row.scheme) + " realm=\"corp\"" +
                        (std::string(row.scheme) == "Digest" ? ", nonce=\"6a1f0c\", qop=\"auth\"" : "")},
                       "joao", "senha");
    // Held in an optional so that a credential made in one of the branches lasts until the test
    // ends. The proxy must exist first, because its port is part of the target name.
    std::optional<KeptCredential> kept;
    if (row.kept == Kept::rightUnderHostAndPort) kept.emplace(wideOf(proxy.hostPort()), L"joao", L"senha");
    if (row.kept == Kept::rightUnderHost) kept.emplace(L"127.0.0.1", L"joao", L"senha");
    if (row.kept == Kept::wrong) kept.emplace(wideOf(proxy.hostPort()), L"joao", L"errada");
    // The address carries no user or password here, so whatever reaches the proxy has to come from
    // the credential store.
    UserInternetSettings settings(UserInternetSettings::manualProxy, proxy.hostPort(), "", "");
    DownloadFault fault;
    const bool saved = BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml",
                                     identity.caFile, {10, 10, 1024 * 1024}, nullptr, &fault);
    if (*row.causeClass == '\0') {
        EXPECT_TRUE(saved) << fault.cause;
        EXPECT_EQ(server.requests().size(), 1u);
    } else if (std::string(row.scheme) == "Digest" && !systemAnswersDigest()) {
        // Nothing went: no password refused, and the words say what this computer could not answer.
        EXPECT_FALSE(saved);
        EXPECT_EQ(causeWord(fault.causeClass), "proxy_autenticacao") << fault.cause;
        EXPECT_NE(fault.cause.find(", não enviados: este computador não conseguiu responder ao Digest do proxy"),
                  std::string::npos)
            << fault.cause;
        EXPECT_TRUE(proxy.authorizations().empty());
    } else {
        EXPECT_FALSE(saved);
        // The class separates a password that was sent and refused from none being available:
        // BasicKeptWrong and BasicNoneKept both fail, under different words.
        EXPECT_EQ(causeWord(fault.causeClass), row.causeClass) << fault.cause;
        EXPECT_NE(fault.cause.find(row.says), std::string::npos) << fault.cause;
        EXPECT_TRUE(server.requests().empty());
    }
    // Only to a proxy that asks, and never in the clear but where it asks for Basic.
    for (const std::string& authorization : proxy.authorizations())
        EXPECT_TRUE(authorization.starts_with(std::string(row.scheme) + " ") || authorization.starts_with("NTLM") ||
                    authorization.starts_with("Negotiate"))
            << authorization;
    // The proxy did ask in this row, so an empty list means the client had nothing to send and
    // made nothing up.
    if (row.kept == Kept::none) EXPECT_TRUE(proxy.authorizations().empty());
    // The wrong password must stay out of the message even when the message is about its refusal.
    EXPECT_EQ(fault.cause.find("errada"), std::string::npos) << fault.cause;
}

// The text expected for BasicKeptWrong ends at the colon because the port differs from run to run.
INSTANTIATE_TEST_SUITE_P(
    Kept, ProxyPasswordTest,
    testing::Values(PasswordCase{"BasicKeptUnderHostAndPort", "Basic", Kept::rightUnderHostAndPort, ""},
                    PasswordCase{"DigestKeptUnderHostAndPort", "Digest", Kept::rightUnderHostAndPort, ""},
                    PasswordCase{"BasicKeptUnderTheHost", "Basic", Kept::rightUnderHost, ""},
                    PasswordCase{"BasicKeptWrong", "Basic", Kept::wrong, "proxy_credenciais_recusadas",
                                 "usuário e senha guardados no Windows para 127.0.0.1:"},
                    PasswordCase{"DigestKeptWrong", "Digest", Kept::wrong, "proxy_credenciais_recusadas",
                                 ", recusados"},
                    PasswordCase{"BasicNoneKept", "Basic", Kept::none, "proxy_autenticacao",
                                 "usuário e senha não configurados"}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither the settings nor the test supplies a password here. The single CONNECT shows that the
// client gives up after the challenge instead of trying again, and the empty folder that a failed
// download leaves no partial file.
TEST_F(ProxySignInTest, NeverSendsAPasswordForBasic) {
    ConnectProxy proxy({"Basic realm=\"corp\""});
    EXPECT_FALSE(download(proxy));
    EXPECT_TRUE(proxy.authorizations().empty());
    EXPECT_EQ(proxy.connects().size(), 1u);
    EXPECT_TRUE(folder.entries().empty());
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
