#include "ChainCompletion.h"

#include "TlsNotes.h"
#include "Text.h"

#include <curl/curl.h>

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace retrieval {

namespace {

struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateFree>;

// What one address gave: its certificates, or why none; keep: that is the address's own answer, kept for the process.
struct Fetched {
    std::vector<Certificate> certificates;
    std::string failure;
    bool keep = true;
    bool timedOut = false; // ended by its time: the bound it had is spent
};

size_t collect(char* data, size_t size, size_t count, void* body) {
    auto& text = *static_cast<std::string*>(body);
    if (text.size() + size * count > static_cast<size_t>(issuerFetchMaxBytes)) return 0;
    text.append(data, size * count);
    return size * count;
}

// One certificate in DER, or a PKCS#7 bundle of them (".p7c"), as caIssuers addresses serve them; nothing else.
std::vector<Certificate> decoded(const std::string& body) {
    std::vector<Certificate> found;
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    const unsigned char* at = bytes;
    if (Certificate one{d2i_X509(nullptr, &at, static_cast<long>(body.size()))}; one && at == bytes + body.size())
        found.push_back(std::move(one));
    if (!found.empty()) return found;
    at = bytes;
    struct BundleFree {
        void operator()(PKCS7* bundle) const { PKCS7_free(bundle); }
    };
    std::unique_ptr<PKCS7, BundleFree> bundle(d2i_PKCS7(nullptr, &at, static_cast<long>(body.size())));
    if (!bundle || !PKCS7_type_is_signed(bundle.get()) || !bundle->d.sign) return found;
    STACK_OF(X509)* certificates = bundle->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        if (X509* one = sk_X509_value(certificates, i); X509_up_ref(one) == 1) found.emplace_back(one);
    return found;
}

std::vector<Certificate> certificatesIn(const std::string& body) {
    // A body that is neither leaves the decoders' errors, which libcurl would take for the handshake's.
    ERR_set_mark();
    std::vector<Certificate> found = decoded(body);
    ERR_pop_to_mark();
    return found;
}

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

using Clock = std::chrono::steady_clock;

// What one completion's fetches may take together, and what ends them early.
struct FetchBound {
    Clock::time_point deadline;
    const std::atomic<bool>* cancelled = nullptr;
    // The first fetch made under the bound, not cut by the transfer's own: it is given the whole bound, so that
    // what it finds of its address (a silence) is the address's and is kept; a later one gets what is left.
    bool whole = false;
    bool spent = false; // a fetch ran out of it: none after it is asked, whatever a clock's grain leaves
    bool cancelledNow() const { return cancelled && cancelled->load(); }
};

// Called at least once a second, the name's look-up too: ends a fetch the run was asked to end.
int onFetchProgress(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

bool takeRoad(CURL* curl, const FetchRoad& road) {
    if (road.proxy.empty()) return curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
    const bool signIn = road.credentials
                            ? curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, road.user.c_str()) == CURLE_OK &&
                                  curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, road.password.c_str()) == CURLE_OK &&
                                  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY) == CURLE_OK
                            : curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":") == CURLE_OK &&
                                  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE) == CURLE_OK;
    return signIn && curl_easy_setopt(curl, CURLOPT_PROXY, road.proxy.c_str()) == CURLE_OK;
}

bool isHttp(const std::string& url) {
    return url.size() > 7 && std::equal(url.begin(), url.begin() + 7, "http://", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// "2 s" for the whole bound, else what was left of it.
std::string boundWords(long milliseconds) {
    if (milliseconds == issuerFetchMilliseconds) return std::to_string(issuerFetchMilliseconds / 1000) + " s";
    return std::to_string(milliseconds) + " ms, o que restava do prazo";
}

// The address's answer: only http:, within what is left of the bound, a 200 with certificates in it. A look-up the
// fetch gives up on is left to end on its own, as the download's are: libcurl would otherwise wait for its resolver
// at clean-up, past every bound.
std::shared_ptr<Fetched> fetch(const std::string& url, const FetchRoad& road, const FetchBound& bound) {
    auto fetched = std::make_shared<Fetched>();
    const long milliseconds =
        bound.whole ? issuerFetchMilliseconds
                    : static_cast<long>(std::min<long long>(
                          issuerFetchMilliseconds,
                          std::chrono::ceil<std::chrono::milliseconds>(bound.deadline - Clock::now()).count()));
    if (milliseconds <= 0 || bound.spent) {
        fetched->failure = "não buscado: o prazo acabou";
        fetched->keep = false;
        return fetched;
    }
    char error[CURL_ERROR_SIZE] = ""; // outlives the handle, which may write to it until its clean-up
    std::string body;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    bool ready = curl && curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str()) == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, milliseconds) == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE,
                                  static_cast<curl_off_t>(issuerFetchMaxBytes)) == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
                 curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body) == CURLE_OK && takeRoad(curl.get(), road);
    if (bound.cancelled)
        ready = ready && curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
                curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, onFetchProgress) == CURLE_OK &&
                curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(bound.cancelled)) ==
                    CURLE_OK;
    if (!ready) {
        fetched->failure = "a busca não pôde ser preparada";
        fetched->keep = false;
        return fetched;
    }
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // What was cut by this fetch's own bound or the run's cancel is not the address's answer: the next asks again.
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        fetched->failure = "interrompida: a execução foi cancelada";
        fetched->keep = false;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        fetched->failure =
            (std::string_view(error).starts_with("Resolving") ? "o nome não resolveu em " : "sem resposta em ") +
            boundWords(milliseconds);
        fetched->keep = bound.whole;
        fetched->timedOut = true;
    } else if (code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR) {
        fetched->failure = "resposta de mais de " + std::to_string(issuerFetchMaxBytes / 1024) + " KiB";
    } else if (code != CURLE_OK) {
        fetched->failure = std::string("a busca falhou (") + curl_easy_strerror(code) + ")";
    } else if (status != 200) {
        fetched->failure = "HTTP " + std::to_string(status);
    } else if (fetched->certificates = certificatesIn(body); fetched->certificates.empty()) {
        fetched->failure = "a resposta não é um certificado (DER ou PKCS#7)";
    }
    return fetched;
}

// What each address gave in this process, its failure too: a list's next documents neither wait for a dead address
// again nor fetch a good one again. Bounded: past it, an address is fetched each time. One fetch at a time, so that
// the same address is asked once; waiting for another's within this one's bound, and its cancel.
std::shared_ptr<const Fetched> issuersFrom(const std::string& url, const FetchRoad& road, FetchBound& bound) {
    constexpr size_t addressesKept = 64;
    static std::timed_mutex mutex;
    static std::map<std::string, std::shared_ptr<const Fetched>> kept;
    std::unique_lock lock(mutex, std::defer_lock);
    // Time spent waiting for another's fetch is this bound's.
    if (!lock.try_lock()) bound.whole = false;
    while (!lock.owns_lock() && !lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (bound.cancelledNow() || Clock::now() >= bound.deadline) {
            auto waited = std::make_shared<Fetched>();
            waited->failure = bound.cancelledNow() ? "interrompida: a execução foi cancelada"
                                                   : "não buscado: o prazo acabou à espera de outra busca";
            waited->keep = false;
            return waited;
        }
    }
    if (const auto found = kept.find(url); found != kept.end()) return found->second;
    auto fetched = fetch(url, road, bound);
    bound.whole = false;
    bound.spent = bound.spent || fetched->timedOut;
    if (fetched->keep && kept.size() < addressesKept) kept.emplace(url, fetched);
    return fetched;
}

bool lacksIssuer(int error) {
    return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); } // the certificates stay their owners'
};
struct ContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// The same verification as the first, with the fetched certificates beside those the server sent; its verdict is
// then the context's.
int verifyAgainWith(X509_STORE_CTX* context, const std::vector<Certificate>& fetched) {
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sent ? sk_X509_dup(sent) : sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, ContextFree> again(X509_STORE_CTX_new());
    if (!untrusted || !again) return 0;
    for (const Certificate& one : fetched)
        if (!sk_X509_push(untrusted.get(), one.get())) return 0;
    const int sslIndex = SSL_get_ex_data_X509_STORE_CTX_idx();
    if (X509_STORE_CTX_init(again.get(), X509_STORE_CTX_get0_store(context), X509_STORE_CTX_get0_cert(context),
                            untrusted.get()) != 1 ||
        X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(again.get()), X509_STORE_CTX_get0_param(context)) != 1 ||
        X509_STORE_CTX_set_ex_data(again.get(), sslIndex, X509_STORE_CTX_get_ex_data(context, sslIndex)) != 1)
        return 0;
    X509_STORE_CTX_set_verify_cb(again.get(), X509_STORE_CTX_get_verify_cb(context));
    const int verified = X509_verify_cert(again.get());
    X509_STORE_CTX_set_error(context, X509_STORE_CTX_get_error(again.get()));
    X509_STORE_CTX_set_error_depth(context, X509_STORE_CTX_get_error_depth(again.get()));
    X509_STORE_CTX_set_current_cert(context, X509_STORE_CTX_get_current_cert(again.get()));
    if (verified == 1) X509_STORE_CTX_set0_verified_chain(context, X509_STORE_CTX_get1_chain(again.get()));
    return verified;
}

} // namespace

int verifyCompletingChain(X509_STORE_CTX* context, void*) {
    const int verified = X509_verify_cert(context);
    if (verified == 1 || !lacksIssuer(X509_STORE_CTX_get_error(context))) return verified;
    X509* lacking = X509_STORE_CTX_get_current_cert(context);
    std::vector<std::string> urls = lacking ? caIssuersAddressesOf(lacking) : std::vector<std::string>();
    TlsNotes* notes = notesOf(context);
    if (urls.empty() || !notes) return verified;
    // A certificate is the server's text: only its first few addresses are asked, as none costs more than the bound.
    const size_t leftOut = urls.size() > maxIssuerAddresses ? urls.size() - maxIssuerAddresses : 0;
    urls.resize(urls.size() - leftOut);
    // One bound for the addresses together, each asked within what is left of it, and of the transfer's own.
    const Clock::time_point wholeBound = Clock::now() + std::chrono::milliseconds(issuerFetchMilliseconds);
    FetchBound bound{std::min(wholeBound, notes->deadline), notes->cancelled, wholeBound <= notes->deadline};
    int verdict = verified;
    std::string failed; // what each address did, in order
    for (const std::string& url : urls) {
        const std::string where = shown(url, maxOutsidePieceBytes);
        std::string failure = "só endereços http: são buscados";
        std::shared_ptr<const Fetched> fetched;
        if (isHttp(url)) {
            fetched = issuersFrom(url, notes->road, bound);
            failure = fetched->failure;
        }
        if (fetched && !fetched->certificates.empty()) {
            // The earlier verification's notes were of another chain; what the server sent stays counted.
            notes->chain.clear();
            notes->refusedDepth = -1;
            verdict = verifyAgainWith(context, fetched->certificates);
            if (verdict == 1) {
                notes->issuerFetch =
                    "cadeia completada pelo AIA: " + where + (failed.empty() ? "" : " (antes, buscado " + failed + ")");
                return verdict;
            }
            failure = "veio, e a cadeia completada foi recusada";
        }
        failed += (failed.empty() ? "em " : "; em ") + where + ": " + failure;
        if (bound.cancelledNow()) break;
    }
    if (leftOut > 0) failed += "; mais " + std::to_string(leftOut) + " endereços, não buscados";
    notes->issuerFetch = "o emissor que o servidor não enviou, buscado pelo AIA " + failed;
    return verdict;
}

} // namespace retrieval
