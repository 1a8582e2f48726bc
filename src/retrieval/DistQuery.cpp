#include "DistQuery.h"

#include "CurlHandle.h"
#include "Retry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace retrieval {

namespace {

struct Exchange {
    CURL* curl = nullptr;
    long long maxBytes = 0;
    std::string body;
    long unexpectedStatus = 0;
    bool tooLarge = false;
    bool headersDone = false;
};

bool accepted(long status) {
    return status == 200 || status == 201 || (status >= 400 && status <= 499);
}

size_t onHeader(char* data, size_t size, size_t count, void* userData) {
    auto* exchange = static_cast<Exchange*>(userData);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status <= 199) return length;
        exchange->headersDone = true;
        if (!accepted(status)) {
            exchange->unexpectedStatus = status;
            return CURL_WRITEFUNC_ERROR; // before the body is read
        }
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* userData) {
    auto* exchange = static_cast<Exchange*>(userData);
    const size_t length = size * count;
    if (static_cast<long long>(exchange->body.size() + length) > exchange->maxBytes) {
        exchange->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    exchange->body.append(data, length);
    return length;
}

// "host:port" and "host" of an https address, for the messages.
struct Authority {
    std::string host;
    std::string hostAndPort;
};

Authority authorityOf(const std::string& url) {
    std::string_view rest(url);
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    size_t hostEnd = rest.starts_with('[') ? rest.find(']') + 1 : rest.find(':');
    hostEnd = std::min(hostEnd, rest.size());
    Authority authority;
    authority.host = std::string(rest.substr(0, hostEnd));
    std::string_view port = rest.substr(hostEnd);
    authority.hostAndPort = authority.host + (port.size() > 1 ? std::string(port) : std::string(":443"));
    return authority;
}

std::string upperCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string errorText(CURLcode result, const Exchange& exchange, const Authority& authority, const CurlHandle& handle) {
    switch (result) {
    case CURLE_WRITE_ERROR:
        if (exchange.unexpectedStatus != 0)
            return "Unexpected response status code: " + std::to_string(exchange.unexpectedStatus);
        if (exchange.tooLarge) return "Response too large: more than " + std::to_string(exchange.maxBytes) + " bytes";
        return "Error reading data from socket";
    case CURLE_FILESIZE_EXCEEDED:
        return "Response too large: more than " + std::to_string(exchange.maxBytes) + " bytes";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Host name resolution for \"" + authority.host + "\" failed.";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return "Connect to " + authority.hostAndPort + " failed.";
    case CURLE_OPERATION_TIMEDOUT:
        return "Connection to " + authority.hostAndPort + " timed out.";
    case CURLE_SEND_ERROR:
        return "Stream write error";
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
        if (handle.errorText().find("chunk") != std::string::npos) return "Chunk line end missing";
        return "Error reading data from socket";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return "Invalid response status code: " + handle.errorText();
    case CURLE_SSL_ENGINE_INITFAILED:
        return "Could not initialize OpenSSL library";
    case CURLE_OUT_OF_MEMORY:
        // libcurl reports a header line over its limit (100 KiB) as out of memory, with no text of its own.
        return exchange.headersDone ? "Out of memory" : "Response header too large";
    default:
        return handle.errorText().empty() ? curl_easy_strerror(result) : handle.errorText();
    }
}

} // namespace

std::string statusLineErrorOf(std::string_view reply) {
    std::string_view line = reply.substr(0, reply.find_first_of("\r\n"));
    size_t wordStart = line.find_first_not_of(' ');
    line.remove_prefix(std::min(wordStart, line.size()));
    std::string_view first = line.substr(0, line.find(' '));
    if (upperCased(std::string(first.substr(0, 5))) != "HTTP/")
        return "Invalid protocol version in response: \"" + upperCased(std::string(first)) + "\"";
    std::string_view rest = line.substr(first.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    return "Invalid response status code: " + std::string(rest.substr(0, rest.find(' ')));
}

namespace {

// One request: its answer, or nullopt when the server asked to come back later and has been waited out.
std::optional<QueryAnswer> askOnce(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                                   const TransferShare* share) {
    auto handle = CurlHandle::create();
    if (!handle) throw QueryError("Could not initialize OpenSSL library");
    Exchange exchange;
    exchange.curl = handle->get();
    exchange.maxBytes = limits.maxBytes;
    CURL* c = handle->get();
    // "Accept:" removes the header libcurl would add; the service is spoken to with exactly these.
    bool ready = handle->applyCommonOptions(url, caBundle, limits, CurlHandle::Proxy::none, share) &&
                 handle->setHeaders({"User-Agent: Mozilla/5.0 (compatible; fpweb)", "Content-Type: application/json",
                                     "Content-Length: 0", "Connection: close", "Accept:"}) &&
                 curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_HTTP09_ALLOWED, 1L) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
                 curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    if (!ready) throw QueryError("Could not initialize OpenSSL library");

    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (waitedOutRetryAfter(c, status, limits.retryBudget, limits.cancelled)) return std::nullopt;
    if (result == CURLE_GOT_NOTHING) return QueryAnswer{};
    // A body shorter than its Content-Length is taken as it came.
    if (result != CURLE_OK && !(result == CURLE_PARTIAL_FILE && status != 0))
        throw QueryError(errorText(result, exchange, authorityOf(url), *handle));
    // libcurl hands over a reply without an HTTP status line as an HTTP/0.9 body.
    if (status == 0) throw QueryError(statusLineErrorOf(exchange.body));
    return QueryAnswer{status, std::move(exchange.body)};
}

} // namespace

QueryAnswer consultaDistDFe(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                            const TransferShare* share) {
    for (;;)
        if (std::optional<QueryAnswer> answer = askOnce(url, caBundle, limits, share)) return std::move(*answer);
}

} // namespace retrieval
