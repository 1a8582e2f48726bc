#include "Exchange.h"

#include "ProxySettings.h"

#include "CurlHandle.h"
#include "Stall.h"
#include "Text.h"
#include "Trace.h"
#include "TransferShare.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <cctype>
#include <exception>
#include <memory>
#include <system_error>

namespace retrieval {

namespace {

struct Progress {
    const ExchangeRequest& request;
    CURL* curl;
    bool headersDone = false; // of an answer handed to headersEnded
    bool headersWhole = false; // the last answer's headers ended (its empty line came)
    std::string location{};    // the last answer's Location
    bool stoppedAtHeaders = false;
    bool stoppedInBody = false;
    std::string statusLine{};
    long long bodyBytes = 0; // handed to bodyPiece, the piece it refused included
    // What a callback raised, raised again once libcurl has returned: nothing may be thrown through it.
    std::exception_ptr raised{};
    const TlsNotes* tls = nullptr;
    Stall stall{std::chrono::milliseconds(0), {}}; // see watchFrom
    bool requestSent = false;
    bool stalled = false; // the stall bound ended it
    const TraceOf* trace = nullptr; // where libcurl's account goes, when the run is traced
    CurlHandle* handle = nullptr;   // told what libcurl sends, for the proxy's sign-in

    // Each perform is watched afresh (the second, with a proxy's kept credentials, is a transfer of its own).
    void watchFrom(std::chrono::steady_clock::time_point start) {
        stall = Stall(std::chrono::seconds(request.limits.stallSeconds), start);
        requestSent = stalled = false;
    }
};

// Gives 0 as long as no status has arrived, which onHeader relies on to recognise a proxy's tunnel
// answer.
long statusOf(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t onHeader(char* data, size_t size, size_t count, void* userData) {
    auto* progress = static_cast<Progress*>(userData);
    const size_t length = size * count;
    // The headers end at an empty line, which libcurl also takes from a server that ends its lines with LF alone.
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        progress->headersWhole = false;
        progress->location.clear();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        progress->statusLine.assign(line.substr(0, 200));
    }
    progress->stall.heard(std::chrono::steady_clock::now());
    // Where a redirect sends, kept by the answer that said it: libcurl has begun the next request by the time a
    // redirect it could not follow ends the exchange.
    constexpr std::string_view locationName = "location:";
    if (line.size() > locationName.size() &&
        std::equal(locationName.begin(), locationName.end(), line.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        std::string_view value = line.substr(locationName.size());
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        progress->location.assign(value.substr(0, 2048));
    }
    if (line != "\r\n" && line != "\n") return length;
    progress->headersWhole = true;
    // No status yet is a proxy's answer to the tunnel (libcurl hands its headers over too); 1xx is informational.
    const long status = statusOf(progress->curl);
    if (status < 200) return length;
    curl_header* location = nullptr;
    if (progress->request.followRedirects && status >= 300 && status <= 399 &&
        curl_easy_header(progress->curl, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK)
        return length;
    progress->headersDone = true;
    try {
        if (!progress->request.headersEnded || progress->request.headersEnded(status)) return length;
    } catch (...) {
        progress->raised = std::current_exception();
    }
    progress->stoppedAtHeaders = true;
    return CURL_WRITEFUNC_ERROR; // libcurl closes the connection of a transfer cut short
}

size_t onBody(char* data, size_t size, size_t count, void* userData) {
    auto* progress = static_cast<Progress*>(userData);
    const size_t length = size * count;
    progress->stall.heard(std::chrono::steady_clock::now());
    progress->bodyBytes += static_cast<long long>(length);
    try {
        if (!progress->request.bodyPiece ||
            progress->request.bodyPiece(statusOf(progress->curl), std::string_view(data, length)))
            return length;
    } catch (...) {
        progress->raised = std::current_exception();
    }
    progress->stoppedInBody = true;
    return CURL_WRITEFUNC_ERROR;
}

// Called at least once a second, whatever comes: ends a transfer asked to end, or one the server has sent no byte for
// the stall bound (a TLS record of its counts, as a piece handed over does).
int onProgress(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* progress = static_cast<Progress*>(userData);
    const std::atomic<bool>* cancelled = progress->request.limits.cancelled;
    if (cancelled && cancelled->load()) return 1;
    const auto now = std::chrono::steady_clock::now();
    progress->stall.heard(progress->tls->heardAt);
    // The request has gone, over a new connection or one kept from before: its answer is waited for from here.
    curl_off_t sentAt = 0;
    if (!progress->requestSent && curl_easy_getinfo(progress->curl, CURLINFO_PRETRANSFER_TIME_T, &sentAt) == CURLE_OK &&
        sentAt > 0) {
        progress->requestSent = true;
        progress->stall.heard(now);
    }
    progress->stalled = progress->stall.stalledAt(now);
    return progress->stalled ? 1 : 0;
}

std::string stallText(long seconds) {
    return "No byte received in the last " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// A header line with its value left out where it is a secret.
std::string traced(std::string_view line) {
    // A line without a colon gives an empty name and so matches none of the secret ones.
    // "Set-Cookie: a=b" is compared as "set-cookie" and comes out as "Set-Cookie: (valor
    // omitido)".
    const size_t colon = line.find(':');
    std::string name(line.substr(0, colon == std::string_view::npos ? 0 : colon));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "authorization" || name == "proxy-authorization" || name == "cookie" || name == "set-cookie")
        return std::string(line.substr(0, colon + 1)) + " (valor omitido)";
    return withoutCredentials(excerpt(line));
}

// libcurl's own account of a sign-in names the user ("Proxy auth using Basic with user 'maria'"): not who.
std::string withoutUser(std::string_view line) {
    constexpr std::string_view withUser = " with user '";
    const size_t at = line.find(withUser);
    if (at == std::string_view::npos || line.find(" auth using ") == std::string_view::npos) return std::string(line);
    return std::string(line.substr(0, at)) + " with user (omitido)";
}

// libcurl's account of a transfer the program's callbacks stopped: the program tells its own reason.
bool isOwnStop(std::string_view line) {
    return line == "Failure writing output to destination" || line == "Failed writing header" ||
           line == "Failed writing body";
}

// What libcurl tells of the exchange as it goes (its connections, TLS, proxy) and the headers each way, a line each;
// what went to a proxy, for its sign-in, whether traced or not.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
    const Progress& progress = *static_cast<const Progress*>(userData);
    if (type == CURLINFO_HEADER_OUT) progress.handle->noteSent(std::string_view(data, size));
    if (!progress.trace) return 0;
    const TraceOf& trace = *progress.trace;
    const char* mark = type == CURLINFO_TEXT ? "* " : type == CURLINFO_HEADER_OUT ? "> " : type == CURLINFO_HEADER_IN ? "< " : nullptr;
    if (!mark) return 0; // bodies are told by their size, never their bytes
    std::string_view text(data, size);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || (type == CURLINFO_TEXT && isOwnStop(line))) {
        } else if (type == CURLINFO_TEXT) {
            trace(mark + traced(withoutUser(line)));
        } else {
            trace.header(mark + traced(line));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return 0;
}

// Bytes as they came, those that are no printable ASCII written \xNN: what a server sent instead of TLS.
std::string escapedBytes(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

// A record's first byte is its content type: 20 to 23 for the four kinds TLS has (a cipher change, an alert, a
// handshake, application data).
bool isTlsRecord(std::string_view header) {
    return !header.empty() && static_cast<unsigned char>(header[0]) >= 20 && static_cast<unsigned char>(header[0]) <= 23;
}

// Whether what came in place of a TLS handshake was something else altogether (a plain HTTP server's answer).
bool cameNoTls(const ExchangeResult& result) {
    return !result.firstBytes.empty() && !isTlsRecord(result.firstBytes);
}

// The certificate the verification refused (the server's own when none is named), or null.
const CertificateSeen* refusedCertificate(const ExchangeResult& result) {
    const auto refused = std::find_if(result.chain.begin(), result.chain.end(), [&](const CertificateSeen& one) {
        return one.depth == std::max(result.refusedDepth, 0);
    });
    return refused != result.chain.end() ? &*refused : nullptr;
}

// What the other end sent, as it was: an HTTP status, a proxy's answer to the tunnel, a TLS alert, bytes that are
// no TLS; "sem resposta" only when nothing came.
std::string whatCame(const ExchangeResult& result) {
    if (result.status != 0) return "HTTP " + std::to_string(result.status);
    if (result.headersCut)
        return "uma resposta cortada nos cabeçalhos (\"" + shown(result.statusLine, maxOutsidePieceBytes) + "\")";
    if (result.end == ExchangeEnd::complete && result.bodyBytes > 0) return "uma resposta sem linha de status";
    if (result.proxyStatus != 0) return "o proxy respondeu HTTP " + std::to_string(result.proxyStatus);
    if (result.end == ExchangeEnd::certificateRefused && !result.chain.empty())
        return "o certificado do servidor, recusado";
    if (!result.tlsAlert.empty()) return "alerta TLS do servidor: " + result.tlsAlert;
    if (cameNoTls(result))
        return "bytes que não são TLS: \"" + escapedBytes(result.firstBytes) + "\"";
    return "sem resposta";
}

std::string milliseconds(long long micro) {
    return std::to_string(micro / 1000) + " ms";
}

// After the exchange: how it ended, what came and how long each stage took, each told only where it happened.
void traceEnd(const TraceOf& trace, const ExchangeResult& result) {
    const bool connected = result.connectedAt > 0 || !result.address.empty();
    std::string line = "fim da troca: " + whatCame(result) + ", " + std::to_string(result.bodyBytes) +
                       " bytes de corpo, " +
                       (result.newConnection ? "conexão nova"
                        : connected          ? "conexão reaproveitada"
                                             : "nenhuma conexão");
    if (result.newConnection && result.connectedAt > 0) line += ", conexão em " + milliseconds(result.connectedAt);
    if (result.newConnection && result.tlsDoneAt > 0)
        line += ", TLS em " + milliseconds(result.tlsDoneAt);
    else if (result.newConnection && connected)
        line += ", TLS não concluído";
    if (result.firstByteAt > 0) line += ", primeiro byte em " + milliseconds(result.firstByteAt);
    line += ", total " + milliseconds(result.totalTime);
    for (const CertificateSeen& certificate : result.chain)
        trace("* certificado [" + std::to_string(certificate.depth) + "]: " + describe(certificate) + ", SHA-256 " +
              certificate.sha256 + (certificate.depth == result.refusedDepth ? " (recusado)" : ""));
    if (!result.issuerFetch.empty()) trace("* " + result.issuerFetch);
    if (const size_t leftOut = trace.headersLeftOut())
        trace("* " + std::to_string(leftOut) + " linhas de cabeçalho omitidas: mais de " +
              std::to_string(TraceOf::maxHeaderBytes / 1024) + " KiB de cabeçalhos neste documento");
    const std::string cause = causeOf(result);
    const std::string word = causeWord(causeClassOf(result));
    // An answer that is no failure of the road (a first download's 404: the document is not there yet) is told as
    // the step it is.
    if (!cause.empty() && word.empty()) line += "; resposta: " + cause + " (um passo do caminho, não uma falha)";
    else if (!cause.empty()) line += "; causa: " + cause + " [" + word + "]";
    trace(line);
}

ExchangeEnd endOf(CURLcode result, const Progress& progress, const std::string& errorText, long status) {
    switch (result) {
    case CURLE_OK:
        return ExchangeEnd::complete;
    case CURLE_WRITE_ERROR:
        if (progress.stoppedAtHeaders) return ExchangeEnd::stoppedAtHeaders;
        if (progress.stoppedInBody) return ExchangeEnd::stoppedInBody;
        return ExchangeEnd::receiveFailed;
    case CURLE_FILESIZE_EXCEEDED:
        return ExchangeEnd::tooLarge;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ExchangeEnd::unresolved;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ExchangeEnd::proxyUnresolved;
    case CURLE_COULDNT_CONNECT:
        return ExchangeEnd::notConnected;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
        return ExchangeEnd::handshakeFailed;
    case CURLE_SSL_CACERT_BADFILE:
        return ExchangeEnd::trustUnreadable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return ExchangeEnd::certificateRefused;
    case CURLE_OPERATION_TIMEDOUT:
        return ExchangeEnd::timedOut;
    case CURLE_SEND_ERROR:
        return ExchangeEnd::sendFailed;
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
        return errorText.find("chunk") != std::string::npos ? ExchangeEnd::badChunk : ExchangeEnd::receiveFailed;
    case CURLE_TOO_MANY_REDIRECTS:
        return ExchangeEnd::badRedirect;
    // The request's own address is https and parses: only a redirect's can be another scheme or none at all.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        if (status >= 300 && status <= 399) return ExchangeEnd::badRedirect;
        return result == CURLE_URL_MALFORMAT ? ExchangeEnd::other : ExchangeEnd::badReply;
    case CURLE_WEIRD_SERVER_REPLY:
        return ExchangeEnd::badReply;
    case CURLE_SSL_ENGINE_INITFAILED:
        return ExchangeEnd::notSetUp;
    case CURLE_OUT_OF_MEMORY:
        // libcurl reports a header line over its limit (100 KiB) as out of memory, with no text of its own.
        return progress.headersDone ? ExchangeEnd::outOfMemory : ExchangeEnd::headerTooLarge;
    case CURLE_GOT_NOTHING:
        return ExchangeEnd::nothing;
    case CURLE_PARTIAL_FILE:
        return ExchangeEnd::partial;
    default:
        return ExchangeEnd::other;
    }
}

} // namespace

ExchangeResult exchange(const ExchangeRequest& request) {
    ExchangeResult result;
    // A share's handle, with its connections and libcurl's machinery kept from one exchange to the next; else one
    // of the exchange's own.
    std::optional<TransferShare::Use> shared;
    std::optional<CurlHandle> own;
    CurlHandle* handle = nullptr;
    if (request.share) {
        handle = shared.emplace(*request.share).handle();
    } else if ((own = CurlHandle::create())) {
        handle = &*own;
    }
    if (!handle) {
        result.end = ExchangeEnd::notSetUp;
        return result;
    }
    CURL* c = handle->get();
    Progress progress{request, c};
    progress.tls = &handle->tlsNotes();
    const auto proxy = request.systemProxy ? CurlHandle::Proxy::system : CurlHandle::Proxy::none;
    // HTTP/1.1 for every exchange: the query speaks it, and may go on over a connection the download left.
    bool ready = handle->applyCommonOptions(request.url, request.caBundle, request.limits, proxy) &&
                 (!request.headers || handle->setHeaders(*request.headers)) &&
                 curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_HEADERDATA, &progress) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_WRITEDATA, &progress) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress) == CURLE_OK;
    if (request.followRedirects) ready = ready && curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK;
    if (request.acceptHttp09) ready = ready && curl_easy_setopt(c, CURLOPT_HTTP09_ALLOWED, 1L) == CURLE_OK;
    if (request.ipv4Only) ready = ready && curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4) == CURLE_OK;
    // A lookup still under way when the exchange gives up is left to end on its own: libcurl would otherwise wait
    // for its resolver at clean-up, past the exchange's bounds.
    ready = ready && curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    // Only a wish: libcurl refuses a new size while its handle still holds the buffer of an earlier transfer, which
    // some ends leave (a list's download then failed as set up badly, erro_interno); the piece is then smaller.
    if (request.pieceBytes > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, request.pieceBytes);
    if (request.connectOnly) ready = ready && curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> pinned(nullptr, curl_slist_free_all);
    if (!request.pinnedAddress.empty()) {
        pinned.reset(curl_slist_append(nullptr, request.pinnedAddress.c_str()));
        ready = ready && pinned && curl_easy_setopt(c, CURLOPT_RESOLVE, pinned.get()) == CURLE_OK;
    }
    const TraceOf* trace = request.limits.trace && request.limits.trace->on() ? request.limits.trace : nullptr;
    progress.trace = trace;
    progress.handle = handle;
    handle->tellWhoSignedIn(request.whoSignedIn);
    if (trace || !handle->proxyDescription().empty())
        ready = ready && curl_easy_setopt(c, CURLOPT_VERBOSE, 1L) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, onDebug) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_DEBUGDATA, &progress) == CURLE_OK;
    if (!ready) {
        result.end = ExchangeEnd::notSetUp;
        return result;
    }
    // libcurl keeps the system's last error on the handle from one transfer to the next, and a later step (the
    // close after a reset) may overwrite this one's: only a connection that failed is asked for its own.
    auto performed = std::chrono::steady_clock::now();
    const CURLcode code = handle->performSigningIn(
        request.limits.mayAskForSignIn, request.limits.totalMilliseconds,
        [&] {
            performed = std::chrono::steady_clock::now();
            progress.watchFrom(performed);
        },
        trace);
    if (progress.raised) std::rethrow_exception(progress.raised);
    result.status = statusOf(c);
    result.errorText = handle->errorText();
    if (code != CURLE_OK && result.errorText.empty()) result.errorText = curl_easy_strerror(code);
    result.end = endOf(code, progress, result.errorText, result.status);
    if (progress.stalled && code == CURLE_ABORTED_BY_CALLBACK) {
        result.end = ExchangeEnd::timedOut;
        result.errorText = stallText(request.limits.stallSeconds);
    }
    result.statusLine = std::move(progress.statusLine);
    // An answer whose headers never ended is no answer, whichever step libcurl was at: a close there came out as a
    // whole 200 without a body, a line folded onto the status line as a bad argument of libcurl's own.
    if (!result.statusLine.empty() && !progress.headersWhole) {
        result.headersCut = true;
        switch (result.end) {
        case ExchangeEnd::complete:
        case ExchangeEnd::partial:
        case ExchangeEnd::nothing:
        case ExchangeEnd::receiveFailed:
        case ExchangeEnd::sendFailed:
            result.end = ExchangeEnd::nothing;
            result.status = 0;
            break;
        case ExchangeEnd::other:
        case ExchangeEnd::badReply:
            result.end = ExchangeEnd::badHeaders;
            result.status = 0;
            break;
        case ExchangeEnd::timedOut:
            result.status = 0;
            break;
        default: // a bound met within the headers (a length past the limit, a line too long) keeps its own words
            result.headersCut = false;
            break;
        }
    }
    if (result.status >= 300 && result.status <= 399) result.location = std::move(progress.location);
    result.chain = handle->tlsNotes().chain;
    result.refusedDepth = handle->tlsNotes().refusedDepth;
    result.issuerFetch = handle->tlsNotes().issuerFetch;
    result.certificatesSent = handle->tlsNotes().certificatesSent;
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
        curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK)
        result.address = std::string(ip) + ":" + std::to_string(port);
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &result.proxyStatus);
    result.proxy = handle->proxyDescription();
    result.proxyCredentialsGiven = handle->proxyCredentialsGiven();
    result.proxyCredentialsFrom = handle->proxyCredentialsFrom();
    result.proxySignIn = handle->proxySignIn();
    long systemError = 0;
    if (result.end == ExchangeEnd::notConnected && curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &systemError) == CURLE_OK)
        result.systemError = static_cast<int>(systemError);
    curl_off_t connected = 0, tlsDone = 0, firstByte = 0, total = 0, body = 0;
    long connections = 0, verified = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &tlsDone);
    curl_easy_getinfo(c, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &body);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connections);
    curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verified);
    result.connectedAt = connected;
    // A transfer that failed after its connection was made has no connection time of libcurl's: its handshake's
    // start tells it.
    const auto handshakeBegun = handle->tlsNotes().handshakeBegunAt;
    result.handshakeBegun = handshakeBegun > performed || tlsDone > 0;
    if (connected == 0 && handshakeBegun > performed)
        result.connectedAt = std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(handshakeBegun - performed).count());
    result.tlsDoneAt = tlsDone;
    result.firstByteAt = result.status != 0 ? firstByte : 0;
    result.totalTime = total;
    result.bodyBytes = std::max<long long>(body, progress.bodyBytes);
    result.newConnection = connections > 0;
    result.verifyResult = verified;
    if (result.end == ExchangeEnd::stoppedInBody && request.whyStopped) {
        ExchangeRequest::Stopped stopped = request.whyStopped();
        result.stopReason = std::move(stopped.reason);
        result.stopClass = stopped.causeClass;
    }
    result.notFoundClass = request.limits.notFound;
    result.statusRefused = request.takes && result.status != 0 && !request.takes(result.status);
    // A stall is told by the stall's own bound, as its words are ("the last 30 seconds"); any other wait by the time
    // the exchange took.
    if (result.end == ExchangeEnd::timedOut)
        result.waitedSeconds =
            progress.stalled ? request.limits.stallSeconds : static_cast<long>((total + 500000) / 1000000);
    result.tlsAlert = handle->tlsNotes().alertReceived;
    if (result.end == ExchangeEnd::handshakeFailed) result.firstBytes = handle->tlsNotes().firstRecordHeader;
    result.serverSentTls = !handle->tlsNotes().firstRecordHeader.empty();
    result.tlsAlertSent = handle->tlsNotes().alertSent;
    result.tlsOffered = handle->tlsNotes().versionOffered;
    // A resolver's try waits at least a second for its answer: a lookup that failed sooner was answered "no".
    if (result.end == ExchangeEnd::unresolved) result.lookupUnanswered = total >= 900 * 1000;
    curl_header* retryAfter = nullptr;
    if (curl_easy_header(c, "Retry-After", 0, CURLH_HEADER, -1, &retryAfter) == CURLHE_OK)
        result.retryAfter = retryAfter->value;
    curl_header* date = nullptr;
    if (curl_easy_header(c, "Date", 0, CURLH_HEADER, -1, &date) == CURLHE_OK) result.date = date->value;
    if (result.tlsDoneAt > 0) {
        result.tlsVersion = handle->tlsNotes().version;
        result.tlsCipher = handle->tlsNotes().cipher;
    }
    if (trace) traceEnd(*trace, result);
    return result;
}

bool unanswered(const ExchangeResult& result) {
    switch (result.end) {
    case ExchangeEnd::unresolved:
        return result.lookupUnanswered;
    case ExchangeEnd::notConnected:
    case ExchangeEnd::handshakeFailed:
    case ExchangeEnd::timedOut:
    case ExchangeEnd::nothing:
    case ExchangeEnd::sendFailed:
    case ExchangeEnd::receiveFailed:
        return result.status == 0;
    default:
        return false;
    }
}

namespace {

// Where a time-out waited: for the name, the connection, the TLS handshake, the answer's first byte, the rest of its
// headers, or in the body. libcurl's own words tell the first three apart; a status line tells the others.
enum class Stage { name, connection, proxy, tls, firstByte, headers, body };

Stage stageOf(const ExchangeResult& result) {
    if (result.errorText.find("Resolving") != std::string::npos) return Stage::name;
    // Connected to the proxy, which never answered the tunnel (an https: proxy that never ends its own handshake):
    // the proxy's silence, not the server's.
    if (result.proxy.starts_with("https://") && result.proxyStatus == 0 && result.status == 0 &&
        result.tlsDoneAt == 0 && (result.newConnection || result.connectedAt > 0))
        return Stage::proxy;
    if (result.errorText.find("SSL connection timeout") != std::string::npos) return Stage::tls;
    if (result.errorText.find("Connection timed out") != std::string::npos ||
        result.errorText.find("CONNECT") != std::string::npos || result.address.empty())
        return Stage::connection;
    if (result.tlsDoneAt == 0 && result.newConnection) return Stage::tls;
    if (result.headersCut) return Stage::headers;
    return result.status == 0 ? Stage::firstByte : Stage::body;
}

std::string waitedIn(const ExchangeResult& result) {
    const std::string waited = " (" + std::to_string(result.waitedSeconds) + " s)";
    switch (stageOf(result)) {
    case Stage::name:
        return "na resolução do nome" + waited;
    case Stage::connection:
        return "esperando a conexão" + waited;
    case Stage::proxy:
        return "esperando o proxy responder" + waited;
    case Stage::tls:
        return "esperando o TLS" + waited;
    case Stage::firstByte:
        return "esperando o primeiro byte da resposta" + waited;
    case Stage::headers:
        return "esperando o resto dos cabeçalhos da resposta" + waited;
    case Stage::body:
        break;
    }
    return "esperando o corpo" + waited;
}

bool mentions(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text.find(word) != std::string::npos) return true;
    return false;
}

bool isResetErrno(int error) {
    return error == ECONNRESET || error == 10054; // errno's, Winsock's WSAECONNRESET
}

// The server's first bytes were no TLS: an HTTP server's answer, an SSH banner. OpenSSL's words for them are the
// bytes' own, whenever they came.
bool answeredWithoutTls(const ExchangeResult& result) {
    return cameNoTls(result) || mentions(result.errorText, {"wrong version number", "packet length too long",
                                                            "unknown protocol", "record layer failure", "http request"});
}

// The connection ended, closed or reset by the other end, before a whole answer came: at whichever step libcurl
// noticed it (its look at a connection just accepted, the hello's send, a read in the handshake, the wait for the
// status line, the headers). The rows before it have taken the alerts and the bytes that are no TLS.
bool endedBeforeAnAnswer(const ExchangeResult& result) {
    if (result.status != 0) return false;
    switch (result.end) {
    case ExchangeEnd::notConnected:
        return isResetErrno(result.systemError); // accepted, then reset before libcurl looked at it
    case ExchangeEnd::handshakeFailed:
    case ExchangeEnd::sendFailed:
    case ExchangeEnd::receiveFailed:
    case ExchangeEnd::nothing:
        return true;
    default:
        return false;
    }
}

// Versions no server is to offer any more: OpenSSL refuses their signatures, if not the versions themselves.
bool isOldVersion(const std::string& version) {
    return version == "SSLv3" || version == "TLSv1.0" || version == "TLSv1.1";
}

// Which step the connection ended at, as the client saw it: before any byte came, within the handshake, or once
// TLS stood (then with or without a status line).
std::string endedWords(const ExchangeResult& result) {
    const bool inHandshake = result.tlsDoneAt == 0 && (result.newConnection || result.handshakeBegun ||
                                                       result.end == ExchangeEnd::notConnected);
    if (inHandshake && !result.serverSentTls) return "o servidor encerrou a conexão antes de enviar um byte";
    if (inHandshake) return "TLS: o servidor encerrou a conexão no meio do handshake";
    if (result.headersCut)
        return "o servidor encerrou a conexão no meio dos cabeçalhos da resposta (\"" +
               shown(result.statusLine, maxOutsidePieceBytes) + "\")";
    return "o servidor encerrou a conexão sem responder";
}

// The host of an address, for a portal's page: its path and query may carry what the portal put there.
std::string hostOf(const std::string& address) {
    std::string_view rest(address);
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return shown(rest, maxOutsidePieceBytes);
}

// A redirect to a plain http: page, which no document server sends: a portal's sign-in page, or a proxy's.
bool redirectsToAPage(const ExchangeResult& result) {
    if (result.status < 300 || result.status > 399) return false;
    std::string scheme = result.location.substr(0, 7);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http://";
}

std::string wordsOf(const ExchangeResult& result) {
    if (endedBeforeAnAnswer(result) && result.end != ExchangeEnd::handshakeFailed) return endedWords(result);
    switch (result.end) {
    case ExchangeEnd::complete:
    case ExchangeEnd::stoppedAtHeaders:
        return {};
    case ExchangeEnd::stoppedInBody: // the caller's own reason
        return result.stopReason.empty() ? "o programa interrompeu o corpo" : result.stopReason;
    case ExchangeEnd::tooLarge:
        return "corpo grande demais";
    case ExchangeEnd::notSetUp:
        return "libcurl não pôde ser preparada";
    case ExchangeEnd::unresolved:
        return result.lookupUnanswered ? "resolução de nome falhou: o resolvedor não respondeu"
                                       : "resolução de nome falhou";
    case ExchangeEnd::proxyUnresolved:
        return "proxy: o nome do proxy não resolveu";
    case ExchangeEnd::notConnected:
        return result.proxy.empty() ? "conexão falhou" : "proxy: a conexão ao proxy falhou";
    case ExchangeEnd::handshakeFailed:
        if (!result.tlsAlert.empty()) return "TLS: handshake recusado pelo servidor (alerta \"" + result.tlsAlert + "\")";
        if (cameNoTls(result))
            return "TLS: o servidor não fala TLS (respondeu \"" + escapedBytes(result.firstBytes) + "\")";
        if (answeredWithoutTls(result)) return "TLS: o servidor não fala TLS";
        if (!result.tlsAlertSent.empty() && isOldVersion(result.tlsOffered))
            return "TLS: o servidor só ofereceu " + result.tlsOffered + ", versão antiga que este programa recusa " +
                   "(alerta \"" + result.tlsAlertSent + "\" deste computador)";
        if (!result.tlsAlertSent.empty())
            return "TLS: este computador recusou o que o servidor ofereceu" +
                   (result.tlsOffered.empty() ? std::string() : " em " + result.tlsOffered) + " (alerta \"" +
                   result.tlsAlertSent + "\")";
        return endedWords(result);
    case ExchangeEnd::certificateRefused:
        if (const CertificateSeen* refused = refusedCertificate(result); refused && refused->endsBeforeItBegins)
            return "TLS: o certificado do servidor termina antes de começar (válido de " + refused->notBefore + " a " +
                   refused->notAfter + "): emitido com datas erradas";
        return "TLS: certificado do servidor recusado";
    case ExchangeEnd::trustUnreadable:
        return "TLS: as raízes confiáveis deste computador não puderam ser lidas";
    case ExchangeEnd::timedOut:
        return "tempo esgotado " + waitedIn(result);
    case ExchangeEnd::sendFailed:
        return "envio falhou";
    case ExchangeEnd::receiveFailed:
        return "recebimento falhou";
    case ExchangeEnd::badChunk:
        return "corpo em partes mal formado";
    case ExchangeEnd::badReply:
        return "resposta que não é HTTP";
    case ExchangeEnd::badHeaders:
        return "cabeçalhos da resposta mal formados (\"" + shown(result.statusLine, maxOutsidePieceBytes) + "\")";
    case ExchangeEnd::badRedirect:
        if (redirectsToAPage(result))
            return "redirecionado para uma página http em " + hostOf(result.location) +
                   " (um portal de acesso ou a página de um proxy, no lugar do servidor)";
        return "redirecionamento que não pode ser seguido";
    case ExchangeEnd::headerTooLarge:
        return "cabeçalho grande demais";
    case ExchangeEnd::outOfMemory:
        return "memória esgotada";
    case ExchangeEnd::nothing:
        return "o servidor encerrou a conexão sem responder";
    case ExchangeEnd::partial:
        return "corpo mais curto que seu Content-Length";
    case ExchangeEnd::other:
        break;
    }
    return "falhou";
}

// OpenSSL's verify errors a person reads as a class (x509_vfy.h's numbers, kept here so that the class does not
// depend on which TLS library's header is at hand).
constexpr long issuerNotFound = 2, certificateNotYetValid = 9, certificateHasExpired = 10, issuerNotFoundHere = 20,
               leafNotVerifiable = 21, certificateRevoked = 23, pathTooLong = 25, invalidPurpose = 26,
               noCertificateSigning = 32, invalidNonCa = 37, caKeyTooSmall = 67, invalidCa = 79,
               caWithoutKeyUsage = 92, hostnameMismatch = 62;

// An issuer missing from the chain, where the last certificate judged names the address of its issuer: one of a
// public hierarchy, which the server is to send whole. A certificate that names none (an inspecting antivirus's, a
// private authority's) is of an authority this computer does not trust.
bool chainIncomplete(const ExchangeResult& result) {
    if (result.verifyResult != issuerNotFound && result.verifyResult != issuerNotFoundHere &&
        result.verifyResult != leafNotVerifiable)
        return false;
    const auto last = std::max_element(result.chain.begin(), result.chain.end(),
                                       [](const CertificateSeen& a, const CertificateSeen& b) { return a.depth < b.depth; });
    return last != result.chain.end() && !last->caIssuers.empty();
}

// An issuer fetched from an address the server's certificate names, which then was no CA fit to issue it: the
// server's hierarchy is broken, not this computer's trust.
bool fetchedIssuerUnfit(const ExchangeResult& result) {
    const long error = result.verifyResult;
    const bool unfit = error == invalidCa || error == invalidNonCa || error == pathTooLong || error == invalidPurpose ||
                       error == noCertificateSigning || error == caKeyTooSmall || error == caWithoutKeyUsage;
    return unfit && result.issuerFetch.find("veio, e a cadeia completada foi recusada") != std::string::npos;
}

Cause certificateClassOf(const ExchangeResult& result) {
    // A certificate whose end comes before its start is never valid, whichever date the check met first and
    // whatever this computer's clock says: the server's operator's, not the clock's.
    const CertificateSeen* refused = refusedCertificate(result);
    if (refused && refused->endsBeforeItBegins) return Cause::certificadoMalEmitido;
    // libcurl checks the name itself, once the chain is trusted.
    if (mentions(result.errorText, {"subject name", "host name", "hostname mismatch"})) return Cause::certificadoOutroNome;
    switch (result.verifyResult) {
    case certificateHasExpired:
        return Cause::certificadoExpirado;
    case certificateNotYetValid:
        return Cause::certificadoAindaNaoValido;
    case certificateRevoked:
        return Cause::certificadoRevogado;
    case hostnameMismatch:
        return Cause::certificadoOutroNome;
    default:
        return chainIncomplete(result) || fetchedIssuerUnfit(result) ? Cause::cadeiaIncompleta
                                                                      : Cause::certificadoNaoConfiavel;
    }
}

Cause connectionClassOf(const ExchangeResult& result) {
    // The system's numbers, errno's or Winsock's (WSAETIMEDOUT, WSAENETUNREACH, WSAENETDOWN).
    const int error = result.systemError;
    if (error == ETIMEDOUT || error == 10060) return Cause::conexaoSemResposta;
    if (error == ENETUNREACH || error == ENETDOWN || error == EHOSTUNREACH || error == 10051 || error == 10050 ||
        error == 10065)
        return Cause::semConexao;
    return Cause::conexaoRecusada;
}

Cause timedOutClassOf(const ExchangeResult& result) {
    switch (stageOf(result)) {
    case Stage::name:
        return Cause::dns;
    case Stage::connection:
    case Stage::proxy:
        return Cause::conexaoSemResposta;
    default:
        return Cause::servidorSemResposta;
    }
}

// A whole answer, by its status.
Cause statusClassOf(const ExchangeResult& result) {
    const long status = result.status;
    if (result.end == ExchangeEnd::partial && status >= 200 && status <= 299) return Cause::respostaInvalida;
    if (status == 404) return result.notFoundClass;
    if (status == 429 || (status == 503 && result.retryAfter)) return Cause::limiteDeRequisicoes;
    if (status >= 600) return Cause::respostaInvalida; // no status HTTP has
    if (status >= 500) return Cause::erroDoServidor;
    if (status >= 400) return Cause::servidorRecusou;
    // A redirect that was not followed (none asked, no Location, a 304) is an answer the road cannot take, and so
    // is an informational status as the last answer.
    if (status >= 300 || (status > 0 && status < 200) || result.statusRefused) return Cause::respostaInvalida;
    if (status == 0 && result.end == ExchangeEnd::complete) return Cause::respostaInvalida; // an HTTP/0.9 reply
    return Cause::none;
}

template <Cause cause>
Cause always(const ExchangeResult&) {
    return cause;
}

bool endsIn(const ExchangeResult& result, std::initializer_list<ExchangeEnd> ends) {
    return std::find(ends.begin(), ends.end(), result.end) != ends.end();
}

} // namespace

// Whether the proxy itself failed: not there (its name, nothing listening), or closed before any answer to the
// tunnel; a time-out keeps its own classes, as a firewall's.
bool proxyFailed(const ExchangeResult& result) {
    if (result.proxy.empty() || result.proxyStatus != 0 || result.handshakeBegun) return false;
    switch (result.end) {
    case ExchangeEnd::proxyUnresolved:
        return true;
    case ExchangeEnd::notConnected:
        return result.systemError != ETIMEDOUT && result.systemError != 10060;
    case ExchangeEnd::nothing:
    case ExchangeEnd::receiveFailed:
    case ExchangeEnd::sendFailed:
        return result.status == 0;
    default:
        return false;
    }
}

namespace {

using Result = ExchangeResult;

// Which class an exchange's end has: the first row whose facts hold. The facts are what happened (what the proxy
// answered, whether the server sent a byte, an alert either way, a status line and whole headers, this transfer's
// system error), never which step libcurl was at when it noticed: the same answer gets the same word at any
// timing. The README's table of classes is this one's mirror.
struct ClassRow {
    bool (*holds)(const Result&);
    Cause (*classOf)(const Result&);
};

const ClassRow classRows[] = {
    // The proxy: its answer to the tunnel, or the proxy itself failing, before the server was reached.
    {[](const Result& r) { return r.proxyStatus == 407 && r.proxySignIn.passwordSent; },
     always<Cause::proxyCredenciaisRecusadas>},
    {[](const Result& r) { return r.proxyStatus == 407; }, always<Cause::proxyAutenticacao>},
    {[](const Result& r) { return r.proxyStatus >= 300; }, always<Cause::proxyRecusou>},
    {proxyFailed, always<Cause::proxyInacessivel>},
    // The program's own bounds and stops, and what it could not set up.
    {[](const Result& r) { return r.end == ExchangeEnd::tooLarge; }, always<Cause::grandeDemais>},
    {[](const Result& r) { return r.end == ExchangeEnd::stoppedInBody && r.stopClass != Cause::none; },
     [](const Result& r) { return r.stopClass; }},
    {[](const Result& r) { return endsIn(r, {ExchangeEnd::notSetUp, ExchangeEnd::outOfMemory}); },
     always<Cause::erroInterno>},
    {[](const Result& r) { return r.end == ExchangeEnd::trustUnreadable; }, always<Cause::raizesIndisponiveis>},
    // No connection: the name, the connection refused or unanswered, a wait that ran out.
    {[](const Result& r) { return r.end == ExchangeEnd::unresolved; }, always<Cause::dns>},
    {[](const Result& r) { return r.end == ExchangeEnd::proxyUnresolved; }, always<Cause::proxyInacessivel>},
    {[](const Result& r) { return r.end == ExchangeEnd::timedOut; }, timedOutClassOf},
    {[](const Result& r) { return r.end == ExchangeEnd::notConnected && !isResetErrno(r.systemError); },
     connectionClassOf},
    // The handshake: a certificate refused, the server's alert, bytes that are no TLS, this end's own refusal of
    // what the server offered.
    {[](const Result& r) { return r.end == ExchangeEnd::certificateRefused; }, certificateClassOf},
    {[](const Result& r) { return r.end == ExchangeEnd::handshakeFailed && !r.tlsAlert.empty(); },
     always<Cause::tlsRecusado>},
    {[](const Result& r) { return r.end == ExchangeEnd::handshakeFailed && answeredWithoutTls(r); },
     always<Cause::naoETls>},
    {[](const Result& r) { return r.end == ExchangeEnd::handshakeFailed && !r.tlsAlertSent.empty(); },
     always<Cause::tlsRecusado>},
    // Closed or reset before a whole answer, at any step: no answer.
    {endedBeforeAnAnswer, always<Cause::conexaoEncerrada>},
    // An answer the road cannot read: a portal's page, a framing, a redirect, headers it cannot take.
    {redirectsToAPage, always<Cause::paginaHtml>},
    {[](const Result& r) {
         return endsIn(r, {ExchangeEnd::badChunk, ExchangeEnd::badReply, ExchangeEnd::badHeaders,
                           ExchangeEnd::badRedirect, ExchangeEnd::headerTooLarge, ExchangeEnd::sendFailed,
                           ExchangeEnd::receiveFailed, ExchangeEnd::nothing});
     },
     always<Cause::respostaInvalida>},
    {[](const Result& r) { return r.end == ExchangeEnd::other; }, always<Cause::erroInterno>},
    // A whole answer: its status.
    {[](const Result&) { return true; }, statusClassOf},
};

} // namespace

std::string redirectWordsOf(const ExchangeResult& result) {
    return redirectsToAPage(result) ? "para uma página http em " + hostOf(result.location) +
                                          " (um portal de acesso ou um proxy)"
                                    : std::string();
}

namespace {

bool isAddress(const std::string& host) {
    return !host.empty() &&
           (host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos);
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " e " : ", ") + names[i];
    return text;
}

// Why Negotiate did not let the download through: what this computer's Kerberos had for the proxy.
std::string kerberosWords(const ProxySignIn::Try& one) {
    if (!one.kerberos) return one.sent ? "recusado" : "não usado";
    const KerberosTicket& ticket = *one.kerberos;
    const std::string whose = ticket.principal.empty() ? "" : " de " + ticket.principal;
    if (one.sent) return "o ticket Kerberos" + whose + ", recusado pelo proxy";
    switch (ticket.state) {
    case KerberosTicket::State::none:
        return "sem ticket Kerberos neste computador (entre no domínio, ou `kinit`)";
    case KerberosTicket::State::expired:
        return "o ticket Kerberos" + whose + " expirou (entre no domínio de novo, ou `kinit`)";
    case KerberosTicket::State::serviceUnknown: {
        const std::string host = ticket.service.substr(ticket.service.find('/') + 1);
        return "o domínio não conhece o serviço " + ticket.service + " do proxy" +
               (isAddress(host) ? " (chegue ao proxy pelo nome, não pelo endereço)"
                                : " (chegue ao proxy pelo nome com que o domínio o conhece)");
    }
    case KerberosTicket::State::usable:
        return "o ticket Kerberos" + whose + " não foi enviado";
    case KerberosTicket::State::failed:
        break;
    }
    return "Kerberos falhou: " + shown(ticket.failure, maxOutsidePieceBytes);
}

} // namespace

// A proxy's 407: whether a password went and was refused, which sign-ins the proxy offered, and why each tried
// failed.
std::string proxySignInWords(const ExchangeResult& result) {
    const ProxySignIn& signIn = result.proxySignIn;
    // A proxy that asks for a sign-in a password answers, where this computer could not answer it (Wine has no
    // Digest package), did ask for them: only what it asks for says which.
    std::vector<std::string> unanswered;
    for (const std::string& scheme : signIn.offered)
        if (scheme == "Basic" || scheme == "Digest" || scheme == "NTLM") unanswered.push_back(scheme);
    std::string words = signIn.passwordSent ? "; usuário e senha " + result.proxyCredentialsFrom + ", recusados"
                        : !result.proxyCredentialsGiven ? "; usuário e senha não configurados"
                        : unanswered.empty()
                            ? "; usuário e senha " + result.proxyCredentialsFrom + ", não enviados: o proxy não os pede"
                            : "; usuário e senha " + result.proxyCredentialsFrom +
                                  ", não enviados: este computador não conseguiu responder ao " +
                                  shown(listed(unanswered), maxOutsidePieceBytes) + " do proxy";
    if (!signIn.offered.empty()) words += "; o proxy oferece " + shown(listed(signIn.offered), maxOutsidePieceBytes);
    for (const ProxySignIn::Try& one : signIn.tried)
        words += "; " + one.scheme + ": " + (one.scheme == "Negotiate" ? kerberosWords(one) : "recusado");
    return words;
}

std::string causeOf(const ExchangeResult& result) {
    std::string cause;
    if (result.proxyStatus >= 300)
        cause = "proxy: o túnel foi recusado com HTTP " + std::to_string(result.proxyStatus) +
                (result.proxy.empty() ? "" : " (" + shown(result.proxy, maxOutsidePieceBytes) + ")");
    // Whether it had a user and password to refuse: the person who typed them acts, or whoever is to give them.
    if (result.proxyStatus == 407) cause += proxySignInWords(result);
    // libcurl's end of a tunnel the proxy refused is a failed receive: the proxy's answer is what came.
    const std::string words =
        result.proxyStatus >= 300 && result.end == ExchangeEnd::receiveFailed ? std::string() : wordsOf(result);
    if (!words.empty()) {
        if (!cause.empty()) cause += "; ";
        cause += words;
        if (result.systemError != 0) cause += ": " + std::system_category().message(result.systemError);
        if (!result.address.empty() && result.status == 0) cause += " em " + result.address;
        // A body the program stopped has its own reason: libcurl's words would only say that it was stopped.
        if (!result.errorText.empty() && result.end != ExchangeEnd::stoppedInBody)
            cause += " (" + shown(result.errorText, maxOutsidePieceBytes) + ")";
        // Which certificate, with what a person checks of it: its dates, its names, its issuer.
        if (result.end == ExchangeEnd::certificateRefused && !result.chain.empty()) {
            const CertificateSeen* refused = refusedCertificate(result);
            cause += "; certificado: " + describe(refused ? *refused : result.chain.front());
            if (!result.issuerFetch.empty()) cause += "; " + result.issuerFetch;
        }
    }
    const bool success = result.status >= 200 && result.status <= 299;
    if (result.status != 0 && (!success || !words.empty())) {
        if (!cause.empty()) cause += "; ";
        cause += result.statusLine.empty() ? "HTTP " + std::to_string(result.status)
                                           : shown(result.statusLine, maxOutsidePieceBytes);
        if (result.retryAfter) cause += ", Retry-After: " + shown(*result.retryAfter, maxOutsidePieceBytes);
        // A redirect the road did not follow names where it sent: the page of a portal, by its host.
        if (redirectsToAPage(result) && result.end != ExchangeEnd::badRedirect) cause += ", " + redirectWordsOf(result);
    }
    return cause;
}

Cause causeClassOf(const ExchangeResult& result) {
    for (const ClassRow& row : classRows)
        if (row.holds(result)) return row.classOf(result);
    return Cause::none;
}

ProxyFor systemProxyFor(const std::string& url) {
    auto handle = CurlHandle::create();
    if (!handle) return {};
    handle->applyCommonOptions(url, {}, TransferLimits{}, CurlHandle::Proxy::system);
    ProxyFor found{handle->proxyDescription(), handle->proxyCredentialsGiven(), handle->proxyCredentialsKept(), {}};
    char* host = nullptr;
    CURLU* parts = curl_url();
    if (parts && curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK && !found.proxy.empty() &&
        noProxyMatches(host, handle->noProxyList())) {
        found = {};
        found.bypassedBy = handle->noProxyList();
    }
    curl_free(host);
    curl_url_cleanup(parts);
    return found;
}

} // namespace retrieval
