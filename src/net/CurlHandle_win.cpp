#include "CurlHandle.h"

#include "Bounded.h"
#include "ProxySettings.h"
#include "SystemTrust_win.h"
#include "TrustStore.h"
#include "Trace.h"
#include "WideText_win.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>

#include <wincrypt.h>
#include <windows.h>
#include <wincred.h>
#include <winhttp.h>

namespace retrieval {

// A configuration file is read from a place a user can make (OPENSSL_CONF, or a folder compiled in, which Windows
// takes on the current drive): it could lower the program's TLS or load a library into whatever account runs it.
// OpenSSL is built to read none and load no module (no-autoload-config, no-dso), libcurl not to ask it; this says
// so again before either starts, whatever library a later build links.
void prepareOpenSsl() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

namespace {

// The root store, opened once; it stays open for the rest of the process.
HCERTSTORE systemRoots() {
    static const HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    return roots;
}

} // namespace

// The root store's first opening in a process, on the face's own thread before it starts any other. Under Wine
// (8.0) it imports the host's roots (about 300 ms here), and that import closes the file it read them from twice
// (fclose, then close): whatever another thread of the process was given that descriptor's number in between, a
// thread's channel to the Wine server as the thread starts, a socket or a file, is closed under it. A thread that
// then speaks to the server ends with "wine client error: sendmsg: Bad file descriptor", and whoever waits for it
// waits for good.
void setUpTransfersFirst() {
    systemRoots();
}

// While the program's windows are being made, each before the first handshake needs it: the chain engine's first
// chain (35 ms under Wine) and libcurl's set-up, which loads the security packages for proxy sign-in (20 ms under
// Wine, which probes for its NTLM helper).
void setUpTransfers() {
    if (HCERTSTORE roots = systemRoots()) prepareChainEngine(roots);
    curlLibraryReady();
}

// The system's own verifier judges the server's chain (SystemTrust_win), as it does for the system's
// downloads: it fetches a root or an intermediate Windows does not hold yet, honours what a company's policy
// trusts and distrusts, and checks revocation. The set-up begun ahead (prepareTransfers) is waited for rather
// than done a second time beside it.
bool CurlHandle::trustSystemRoots() {
    awaitTransferSetUp();
    return curl_easy_setopt(get(), CURLOPT_SSL_CTX_FUNCTION, useSystemVerifier) == CURLE_OK &&
           curl_easy_setopt(get(), CURLOPT_SSL_CTX_DATA, m_tls.get()) == CURLE_OK;
}

namespace {

// Automatic configuration (WPAD, a configuration script) answers within this, or the manual proxy applies.
constexpr int automaticProxyMilliseconds = 5000;

InternetSettings userInternetSettings() {
    InternetSettings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return settings;
    settings.autoDetect = config.fAutoDetect;
    std::string text;
    if (config.lpszAutoConfigUrl && utf8FromWide(config.lpszAutoConfigUrl, text)) settings.autoConfigUrl = text;
    if (config.lpszProxy && utf8FromWide(config.lpszProxy, text)) settings.proxyList = text;
    if (config.lpszProxyBypass && utf8FromWide(config.lpszProxyBypass, text)) settings.bypassList = text;
    for (LPWSTR owned : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl})
        if (owned) GlobalFree(owned);
    return settings;
}

struct InternetClose {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};

// What one way of automatic configuration says for url: the proxies named, empty for DIRECT, nullopt when it
// found no script or the script gave no answer.
std::optional<std::string> askAutomaticConfiguration(HINTERNET session, const std::wstring& url,
                                                     WINHTTP_AUTOPROXY_OPTIONS options) {
    options.fAutoLogonIfChallenged = TRUE; // a script behind the company's sign-in, as the system fetches it
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) return std::nullopt;
    std::string proxies;
    const bool named =
        info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy && utf8FromWide(info.lpszProxy, proxies);
    for (LPWSTR owned : {info.lpszProxy, info.lpszProxyBypass})
        if (owned) GlobalFree(owned);
    return named ? proxies : std::string();
}

// Automatic detection first, then the named script, as the system's own stack tries them. WinHTTP bounds its
// own fetches by the session's time-outs on Windows; Wine's does not, hence the bound around the whole.
std::optional<std::string> automaticProxyFor(const InternetSettings& settings, const std::string& url) {
    std::wstring wideUrl, scriptUrl;
    if (!wideFromUtf8(url, wideUrl) ||
        (!settings.autoConfigUrl.empty() && !wideFromUtf8(settings.autoConfigUrl, scriptUrl)))
        return std::nullopt;
    const bool detect = settings.autoDetect;
    auto answer = finishedWithin(std::chrono::milliseconds(automaticProxyMilliseconds), [=] {
        std::unique_ptr<void, InternetClose> session(WinHttpOpen(L"baixar-xml", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) return std::optional<std::string>();
        WinHttpSetTimeouts(session.get(), automaticProxyMilliseconds, automaticProxyMilliseconds,
                           automaticProxyMilliseconds, automaticProxyMilliseconds);
        std::optional<std::string> found;
        if (detect) {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            found = askAutomaticConfiguration(session.get(), wideUrl, options);
        }
        if (!found && !scriptUrl.empty()) {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = scriptUrl.c_str();
            found = askAutomaticConfiguration(session.get(), wideUrl, options);
        }
        return found;
    });
    return answer ? *answer : std::nullopt;
}

} // namespace

// The download goes through the proxy the user's Internet settings give for its address, as the system's own
// downloads do: automatic configuration's answer, else the manual proxy and its bypass list; without one it goes
// straight, whatever the environment says. A proxy that asks for sign-in gets the signed-in user's Windows
// credentials (Negotiate or NTLM through SSPI: the empty user name and password mean the current user); one that
// asks for a password (Basic, Digest) gets what Windows keeps for it (takeKeptProxyCredentials).
bool CurlHandle::useSystemProxy(const std::string& url, const TraceOf* trace) {
    const InternetSettings settings = userInternetSettings();
    const std::optional<std::string> automatic =
        wantsAutomaticConfiguration(settings) ? automaticProxyFor(settings, url) : std::nullopt;
    const ProxyChoice choice = proxyChoice(settings, automatic);
    const std::string source = automatic ? "da configuração automática (" +
                                               std::string(settings.autoDetect ? "WPAD" : "") +
                                               (settings.autoDetect && !settings.autoConfigUrl.empty() ? ", " : "") +
                                               withoutCredentials(settings.autoConfigUrl) + ")"
                               : !settings.proxyList.empty() ? "do proxy manual das configurações de Internet"
                               : wantsAutomaticConfiguration(settings) ? "sem resposta da configuração automática"
                                                                       : "das configurações de Internet, sem proxy";
    // Credentials written into the settings' address go to libcurl apart, as they went before from the address;
    // no output shows them.
    const ProxyAddress proxy = splitProxyAddress(choice.proxy);
    if (!choice.proxy.empty()) {
        m_proxy = proxy.address + ", " + source;
        m_proxyAddress = proxy.address;
        m_noProxy = choice.noProxy;
    }
    m_proxyCredentials = !choice.proxy.empty() && proxy.credentials;
    if (m_proxyCredentials) m_proxyCredentialsFrom = "do endereço do proxy";
    if (trace && trace->on())
        (*trace)("proxy: " + (choice.proxy.empty() ? std::string("direto") : proxy.address) + ", " + source +
                 (proxy.credentials ? " (com usuário e senha, omitidos)" : "") +
                 (choice.noProxy.empty() ? "" : "; exceções: " + excerpt(choice.noProxy)));
    m_proxyHost = proxyHostOf(proxy.address);
    m_proxyUser = proxy.user;
    m_proxyAuth = CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
    const bool signIn =
        proxy.credentials ? curl_easy_setopt(get(), CURLOPT_PROXYUSERNAME, proxy.user.c_str()) == CURLE_OK &&
                                curl_easy_setopt(get(), CURLOPT_PROXYPASSWORD, proxy.password.c_str()) == CURLE_OK
                          : curl_easy_setopt(get(), CURLOPT_PROXYUSERPWD, ":") == CURLE_OK;
    return curl_easy_setopt(get(), CURLOPT_PROXY, proxy.address.c_str()) == CURLE_OK &&
           curl_easy_setopt(get(), CURLOPT_NOPROXY, choice.noProxy.c_str()) == CURLE_OK &&
           curl_easy_setopt(get(), CURLOPT_PROXYAUTH, m_proxyAuth) == CURLE_OK && signIn;
}

// After the first 407: NTLM, where the proxy offers it beside a Negotiate this computer could not use (SSPI's
// Negotiate needs a domain's ticket, or a server that takes NTLM inside it); then a password for Digest or Basic, the
// address's, else the one Windows keeps (takeKeptProxyCredentials).
bool CurlHandle::signInNext(const std::vector<std::string>& offered, const std::vector<std::string>& tried,
                            bool mayAsk) {
    if (m_proxyAddress.empty()) return false;
    unsigned long next = 0;
    if (hasScheme(offered, "NTLM") && !hasScheme(tried, "NTLM") && hasScheme(tried, "Negotiate"))
        next = CURLAUTH_NTLM;
    else if (m_proxyCredentials && hasScheme(offered, "Digest") && !hasScheme(tried, "Digest"))
        next = CURLAUTH_DIGEST;
    else if (m_proxyCredentials && hasScheme(offered, "Basic") && !hasScheme(tried, "Basic"))
        next = CURLAUTH_BASIC;
    else
        return !m_proxyCredentials && takeKeptProxyCredentials(offered, mayAsk);
    m_proxyAuth = next;
    return curl_easy_setopt(get(), CURLOPT_PROXYAUTH, m_proxyAuth) == CURLE_OK;
}

// SSPI signs in with the password it is given for every scheme, Negotiate and NTLM too; without one, as the user.
bool CurlHandle::passwordGoesWith(const std::string&) const {
    return m_proxyCredentials;
}

namespace {

// The proxy's host and port in libcurl's address: "http://proxy.corp:3128" gives "proxy.corp:3128".
std::string hostPortOf(const std::string& address) {
    const size_t scheme = address.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = address.find('/', start);
    return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether a sign-in the proxy offers takes a password: Basic or Digest.
bool asksForAPassword(const std::vector<std::string>& offered) {
    for (const std::string& challenge : offered) {
        std::string scheme = challenge.substr(0, challenge.find(' '));
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme == "basic" || scheme == "digest") return true;
    }
    return false;
}

struct ProxyPassword {
    std::string user, password;
};

// A generic credential of Windows' Credential Manager for the proxy, as IT keeps one for a program
// (`cmdkey /generic:proxy.corp:3128 /user:… /pass:…`, or "Adicionar uma credencial genérica"): first under its host
// and port, then under its host alone.
std::optional<ProxyPassword> keptFor(const std::string& hostPort) {
    const std::string host = hostPort.substr(0, hostPort.rfind(':'));
    for (const std::string& target : {hostPort, host}) {
        std::wstring wide;
        PCREDENTIALW credential = nullptr;
        if (!wideFromUtf8(target, wide) || !CredReadW(wide.c_str(), CRED_TYPE_GENERIC, 0, &credential)) continue;
        ProxyPassword kept;
        const std::wstring password(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                                    credential->CredentialBlobSize / sizeof(wchar_t));
        const bool read = credential->UserName && utf8FromWide(credential->UserName, kept.user) &&
                          utf8FromWide(password, kept.password);
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        if (read) return kept;
    }
    return std::nullopt;
}

std::atomic<bool> promptShown{false};

// The system's own credential prompt, once a process; its "Lembrar" keeps what was typed under the proxy's host and
// port, as keptFor reads it, once the proxy has taken it (CredUIConfirmCredentialsW).
std::optional<ProxyPassword> askedFor(const std::string& hostPort) {
    std::wstring target, message;
    if (promptShown.exchange(true) || !wideFromUtf8(hostPort, target) ||
        !wideFromUtf8("O proxy " + hostPort + " pede usuário e senha para baixar o XML.", message))
        return std::nullopt;
    CREDUI_INFOW info{};
    info.cbSize = sizeof info;
    info.pszMessageText = message.c_str();
    info.pszCaptionText = L"baixar-xml";
    wchar_t user[CREDUI_MAX_USERNAME_LENGTH + 1] = L"";
    wchar_t password[CREDUI_MAX_PASSWORD_LENGTH + 1] = L"";
    BOOL remember = FALSE;
    const DWORD answer = CredUIPromptForCredentialsW(
        &info, target.c_str(), nullptr, 0, user, CREDUI_MAX_USERNAME_LENGTH + 1, password,
        CREDUI_MAX_PASSWORD_LENGTH + 1, &remember,
        CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX | CREDUI_FLAGS_EXPECT_CONFIRMATION |
            CREDUI_FLAGS_ALWAYS_SHOW_UI);
    ProxyPassword typed;
    const bool read = answer == NO_ERROR && utf8FromWide(user, typed.user) && utf8FromWide(password, typed.password);
    SecureZeroMemory(password, sizeof password);
    if (!read) return std::nullopt;
    return typed;
}

} // namespace

bool CurlHandle::takeKeptProxyCredentials(const std::vector<std::string>& offered, bool mayAsk) {
    if (m_proxyAddress.empty() || m_proxyCredentials || !asksForAPassword(offered)) return false;
    const std::string hostPort = hostPortOf(m_proxyAddress);
    std::optional<ProxyPassword> kept = keptFor(hostPort);
    const bool asked = !kept && mayAsk && (kept = askedFor(hostPort));
    if (!kept) return false;
    // Digest before Basic, as libcurl ranks them; the signed-in user's Negotiate and NTLM were refused already.
    if (curl_easy_setopt(get(), CURLOPT_PROXYUSERNAME, kept->user.c_str()) != CURLE_OK ||
        curl_easy_setopt(get(), CURLOPT_PROXYPASSWORD, kept->password.c_str()) != CURLE_OK ||
        curl_easy_setopt(get(), CURLOPT_PROXYAUTH, CURLAUTH_DIGEST | CURLAUTH_BASIC) != CURLE_OK)
        return false;
    m_proxyAuth = CURLAUTH_DIGEST | CURLAUTH_BASIC;
    m_proxyUser = kept->user;
    m_proxyCredentials = true;
    m_proxyCredentialsFrom = asked ? "dados agora na janela do Windows" : "guardados no Windows para " + hostPort;
    if (asked) m_promptedFor = hostPort;
    return true;
}

bool CurlHandle::proxyCredentialsKept() const {
    return !m_proxyAddress.empty() && keptFor(hostPortOf(m_proxyAddress)).has_value();
}

void CurlHandle::keptProxyCredentialsTaken(bool taken) {
    std::wstring target;
    if (!m_promptedFor.empty() && wideFromUtf8(m_promptedFor, target)) CredUIConfirmCredentialsW(target.c_str(), taken);
    m_promptedFor.clear();
}

TrustStoreInfo systemTrustStore() {
    TrustStoreInfo info;
    info.where = "repositório ROOT do sistema";
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) {
        info.failure = systemErrorText(GetLastError());
        return info;
    }
    for (PCCERT_CONTEXT certificate = nullptr; (certificate = CertEnumCertificatesInStore(store, certificate));)
        ++info.roots;
    CertCloseStore(store, 0);
    info.readable = info.roots > 0;
    if (!info.readable) info.failure = "nenhuma raiz no repositório";
    return info;
}

TrustStoreInfo extraRoots(const std::string& caBundle) {
    TrustStoreInfo info;
    info.where = caBundle;
    std::wstring wide;
    FILE* file = wideFromUtf8(caBundle, wide) ? _wfopen(wide.c_str(), L"rb") : nullptr;
    if (!file) {
        info.failure = "o arquivo não pode ser aberto";
        return info;
    }
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    for (size_t at = 0; (at = text.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; ++at) ++info.roots;
    info.readable = info.roots > 0;
    if (!info.readable) info.failure = "nenhum certificado no arquivo";
    return info;
}

} // namespace retrieval
