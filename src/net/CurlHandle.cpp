/*
 * Brings libcurl up once for the process, then runs HTTPS transfers on reusable handles, asking
 * again for the tunnel when a proxy answers it with 407. The set-up runs on a detached thread, and
 * a shared future tells waiters when it is over. A handle is created, given its options,
 * performed, and reset before the next exchange. During a perform libcurl reports the headers it
 * sends to noteSent; performSigningIn then reads that record to learn which sign-in was refused
 * and has signInNext choose another.
 */
#include "CurlHandle.h"

#include "Trace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace retrieval {

namespace {

// Not valid until prepareTransfers has stored a future in it, so in a process that never prepared,
// both waits below return at once.
std::shared_future<void>& prepared() {
    static std::shared_future<void> done;
    return done;
}

} // namespace

// The platform's set-up (setUpTransfers) on a thread of its own, once, after what must be done before any other
// thread of the process runs (setUpTransfersFirst) is done on the caller's. The thread is detached: no exit handler may
// wait for it (on Windows the C runtime holds its exit lock while it runs them, and the set-up's libraries take that
// lock to register their own; a run that ended at once deadlocked so). The faces wait for it before they return.
void prepareTransfers() {
    static std::once_flag once;
    std::call_once(once, [] {
        setUpTransfersFirst();
        // Owned by both the thread and this call: if the thread cannot start, its copy is gone but
        // the catch can still fulfil the promise, and no waiter is left hanging.
        auto done = std::make_shared<std::promise<void>>();
        prepared() = done->get_future().share();
        try {
            std::thread([done] {
                setUpTransfers();
                done->set_value();
            }).detach();
        } catch (const std::system_error&) {
            done->set_value(); // each transfer then does its own set-up
        }
    });
}

// Gives up after the bound even if the set-up is still running, unlike awaitTransferSetUp.
void awaitTransferPreparation() {
    constexpr auto bound = std::chrono::seconds(10); // the chain engine and libcurl take about 60 ms under Wine
    if (prepared().valid()) prepared().wait_for(bound);
}

// Has no bound. Nothing that setUpTransfers calls may wait here, because the promise is fulfilled
// only after setUpTransfers returns.
void awaitTransferSetUp() {
    if (prepared().valid()) prepared().wait();
}

bool curlLibraryReady() {
    // The static's initialisation runs once; threads arriving meanwhile block until it ends. A
    // failure is remembered too, so create keeps returning nullopt for the rest of the process.
    static const bool ok = [] {
        prepareOpenSsl();
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return ok;
}

std::optional<CurlHandle> CurlHandle::create() {
    if (!curlLibraryReady()) return std::nullopt;
    CurlHandle handle;
    handle.m_curl.reset(curl_easy_init());
    if (!handle.m_curl) return std::nullopt;
    // On the heap because libcurl keeps the buffer's address: it stays the same when the
    // CurlHandle is moved out of here.
    handle.m_error = std::make_unique<char[]>(CURL_ERROR_SIZE);
    handle.m_error[0] = '\0';
    if (curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, handle.m_error.get()) != CURLE_OK) return std::nullopt;
    return handle;
}

bool CurlHandle::reset() {
    curl_easy_reset(get());
    m_headers.reset(); // no longer named by the handle
    m_error[0] = '\0';
    m_proxy.clear();
    m_proxyAddress.clear();
    m_noProxy.clear();
    m_proxyCredentials = false;
    m_proxyCredentialsFrom.clear();
    // A password typed in the system's prompt but not yet confirmed is settled as not taken, so it
    // cannot be confirmed by a later exchange's result.
    keptProxyCredentialsTaken(false);
    m_proxyHost.clear();
    m_proxyUser.clear();
    m_proxyAuth = 0;
    m_tellWho = false;
    m_signIn = {};
    *m_sent = {};
    m_tls->clearSeen();
    m_tls->road = {};
    m_tls->cancelled = nullptr;
    m_tls->deadline = std::chrono::steady_clock::time_point::max();
    // curl_easy_reset also forgot the error buffer, so it is named again. Debug options set by
    // watchSignIn are gone as well and must be set anew.
    return curl_easy_setopt(get(), CURLOPT_ERRORBUFFER, m_error.get()) == CURLE_OK;
}

bool CurlHandle::setHeaders(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const auto& line : lines) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        // On failure curl_slist_append leaves the old list untouched, so it is still ours to free.
        if (!longer) {
            curl_slist_free_all(list);
            return false;
        }
        list = longer;
    }
    // libcurl does not copy the list, so m_headers must hold it until the transfer ends. With no
    // lines the list is null, which removes the custom headers.
    m_headers.reset(list);
    return curl_easy_setopt(get(), CURLOPT_HTTPHEADER, list) == CURLE_OK;
}

bool CurlHandle::applyCommonOptions(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                                    Proxy proxy) {
    CURL* c = get();
    // The chain stops at the first option refused, and the caller gets false. An empty
    // CURLOPT_PROXY turns proxies off outright, those of the environment variables included.
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              (proxy == Proxy::system ? useSystemProxy(url, limits.trace) : curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK) &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes)) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.totalMilliseconds) == CURLE_OK;
    m_tls->caBundle = caBundle;
    m_tls->cancelled = limits.cancelled;
    // Counted from here, not from the perform, so the retries of performSigningIn share this one
    // deadline. With 30000 it lies 30 seconds ahead; with 0 there is none.
    m_tls->deadline = limits.totalMilliseconds > 0
                          ? std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.totalMilliseconds)
                          : std::chrono::steady_clock::time_point::max();
    return ok && trustSystemRoots();
}

void CurlHandle::noteSent(std::string_view headers) {
    Sent& sent = *m_sent;
    while (!headers.empty()) {
        const size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end);
        // A new tunnel request starts without a sign-in, so one that carries none leaves last
        // empty, while schemes keeps what earlier requests of the same perform sent.
        if (line.starts_with("CONNECT ")) sent.last.clear();
        constexpr std::string_view name = "proxy-authorization:";
        // The length test keeps std::equal from reading past a short line. Only the line's
        // characters are lowered, as name is already in lower case.
        if (line.size() > name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            sent.last = schemeOf(line.substr(name.size()));
            if (!hasScheme(sent.schemes, sent.last)) sent.schemes.push_back(sent.last);
        }
        // Needed for a last line without a newline: npos + 1 wraps to 0, so nothing would be
        // removed and the loop would never end.
        if (end == std::string_view::npos) break;
        headers.remove_prefix(end + 1);
    }
}

namespace {

int noteSentOnly(CURL*, curl_infotype type, char* data, size_t size, void* handle) {
    if (type == CURLINFO_HEADER_OUT) static_cast<CurlHandle*>(handle)->noteSent(std::string_view(data, size));
    return 0;
}

} // namespace

// libcurl calls the debug function only while verbose is on. It keeps this object's address, so
// the handle must not be moved between this call and the transfer.
bool CurlHandle::watchSignIn() {
    return curl_easy_setopt(get(), CURLOPT_VERBOSE, 1L) == CURLE_OK &&
           curl_easy_setopt(get(), CURLOPT_DEBUGFUNCTION, noteSentOnly) == CURLE_OK &&
           curl_easy_setopt(get(), CURLOPT_DEBUGDATA, this) == CURLE_OK;
}

// Round 0 is the transfer as configured, and at most four retries follow. m_signIn gathers the
// schemes tried over the rounds, while m_sent is emptied before each perform and so describes that
// one alone.
CURLcode CurlHandle::performSigningIn(bool mayAsk, long totalMilliseconds, const std::function<void()>& before,
                                      const TraceOf* trace) {
    m_signIn = {};
    const auto began = std::chrono::steady_clock::now();
    CURLcode code = CURLE_OK;
    long tunnel = 0;
    // At most one more perform for each sign-in offered: each is tried once.
    for (int round = 0; round < 5; ++round) {
        *m_sent = {};
        if (before) before();
        code = curl_easy_perform(get());
        tunnel = 0;
        curl_easy_getinfo(get(), CURLINFO_HTTP_CONNECTCODE, &tunnel);
        if (round > 0) keptProxyCredentialsTaken(tunnel != 407);
        if (tunnel != 407) {
            if (tunnel >= 200 && tunnel <= 299 && !m_sent->last.empty()) {
                m_signIn.signedInWith = m_sent->last;
                // m_proxyUser names who signed in unless Negotiate went without a password; then
                // the name is the ticket's, looked up only when m_tellWho asks for it and
                // otherwise left empty.
                m_signIn.signedInAs = m_sent->last != "Negotiate" || passwordGoesWith(m_sent->last) ? m_proxyUser
                                      : m_tellWho ? kerberosTicketFor(m_proxyHost, false).principal
                                                  : std::string();
            }
            break;
        }
        std::vector<std::string> values;
        curl_header* header = nullptr;
        // Each Proxy-Authenticate header is fetched by its index, and -1 picks the last request's
        // answer, so earlier steps of a sign-in with several exchanges are not mixed in.
        for (size_t i = 0; curl_easy_header(get(), "Proxy-Authenticate", i, CURLH_CONNECT, -1, &header) == CURLHE_OK;
             ++i)
            values.emplace_back(header->value);
        m_signIn.offered = schemesOffered(values);
        std::vector<std::string> tried;
        for (const ProxySignIn::Try& one : m_signIn.tried)
            tried.push_back(one.scheme);
        // libcurl answers Negotiate first whenever it is offered and allowed; without a Proxy-Authorization of it,
        // this computer could not sign in with Kerberos.
        if (hasScheme(m_signIn.offered, "Negotiate") && (m_proxyAuth & CURLAUTH_NEGOTIATE) &&
            !hasScheme(m_sent->schemes, "Negotiate") && !hasScheme(tried, "Negotiate")) {
            // Recorded as not sent, which keeps it apart from a Negotiate the proxy refused; the
            // ticket query at the end passes that difference on.
            m_signIn.tried.push_back({"Negotiate", false, std::nullopt});
            tried.push_back("Negotiate");
        }
        for (const std::string& scheme : m_sent->schemes) {
            if (!hasScheme(tried, scheme)) {
                m_signIn.tried.push_back({scheme, true, std::nullopt});
                tried.push_back(scheme);
            }
            m_signIn.passwordSent = m_signIn.passwordSent || passwordGoesWith(scheme);
        }
        // A password refused is refused again: nothing more is sent.
        if (m_signIn.passwordSent) break;
        const long long spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        const long left = static_cast<long>(totalMilliseconds - spent);
        // CURLOPT_TIMEOUT_MS counts each perform afresh, so a retry gets only the remainder: of
        // 30000 with 12000 spent, 18000. Stopping at 0 matters, since libcurl reads a timeout of 0
        // as no limit.
        if (totalMilliseconds > 0 && left <= 0) break;
        // Comes before the trace because it may take a kept password, changing m_proxyCredentials
        // and m_proxyCredentialsFrom, which the message reads.
        if (!signInNext(m_signIn.offered, tried, mayAsk)) break;
        if (totalMilliseconds > 0 && curl_easy_setopt(get(), CURLOPT_TIMEOUT_MS, left) != CURLE_OK) break;
        if (trace && trace->on()) {
            std::string offered;
            for (const std::string& scheme : m_signIn.offered)
                offered += (offered.empty() ? "" : ", ") + scheme;
            (*trace)("proxy: pede entrada (" + offered + "); mais uma vez, com " +
                     (m_proxyCredentials ? "o usuário e a senha " + m_proxyCredentialsFrom + " (omitidos)"
                                         : std::string("o usuário do Windows")));
        }
    }
    // Why Negotiate did not sign in, only where the proxy still refused: asked within what is left of the bound.
    if (tunnel != 407) return code;
    std::chrono::milliseconds left = std::chrono::milliseconds::max();
    if (totalMilliseconds > 0)
        left = std::chrono::milliseconds(totalMilliseconds) -
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // With the time used up, the reason stays unset in the Negotiate entry, and the transfer's own
    // result is returned unchanged.
    if (left <= std::chrono::milliseconds(0)) return code;
    for (ProxySignIn::Try& one : m_signIn.tried)
        if (one.scheme == "Negotiate") one.kerberos = kerberosTicketFor(m_proxyHost, !one.sent, left);
    return code;
}

} // namespace retrieval
