#include "DistQuery.h"

#include "Exchange.h"
#include "Retry.h"
#include "Text.h"
#include "Trace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace retrieval {

namespace {

// A 4xx counts as an answer, so its body reaches the caller. A 500 does not, and without a
// waited-out Retry-After it becomes "Unexpected response status code: 500".
bool accepted(long status) {
    return status == 200 || status == 201 || (status >= 400 && status <= 499);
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
    // The colons inside a bracketed IPv6 address do not start a port, so the host there runs to
    // the bracket. With no colon at all, find() returns npos and the next line cuts it to the
    // length.
    size_t hostEnd = rest.starts_with('[') ? rest.find(']') + 1 : rest.find(':');
    hostEnd = std::min(hostEnd, rest.size());
    Authority authority;
    authority.host = std::string(rest.substr(0, hostEnd));
    std::string_view port = rest.substr(hostEnd);
    // A lone ":" counts as no port, hence the test for more than one character.
    authority.hostAndPort = authority.host + (port.size() > 1 ? std::string(port) : std::string(":443"));
    return authority;
}

std::string upperCased(std::string text) {
    // The unsigned char parameter keeps bytes above 127 from reaching toupper() as negative
    // values, which is undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string tooLargeText(long long maxBytes) {
    return "Response too large: more than " + std::to_string(maxBytes) + " bytes";
}

// The words of the HTTP client the service was first spoken to with, which the messages keep.
std::string errorText(const ExchangeResult& result, long long maxBytes, const Authority& authority) {
    // A connection the server ended before answering reads alike whether libcurl was sending the request or reading
    // the answer when it noticed: a reset's timing decides that, not the server.
    const bool ended = (result.end == ExchangeEnd::sendFailed || result.end == ExchangeEnd::receiveFailed) &&
                       result.status == 0;
    if (ended && result.tlsDoneAt == 0 && result.newConnection) return "Connect to " + authority.hostAndPort + " failed.";
    if (ended) return "Error reading data from socket";
    switch (result.end) {
    case ExchangeEnd::stoppedAtHeaders:
        return "Unexpected response status code: " + std::to_string(result.status);
    case ExchangeEnd::stoppedInBody:
    case ExchangeEnd::tooLarge:
        return tooLargeText(maxBytes);
    case ExchangeEnd::unresolved:
        return "Host name resolution for \"" + authority.host + "\" failed.";
    case ExchangeEnd::notConnected:
    case ExchangeEnd::handshakeFailed:
    case ExchangeEnd::certificateRefused:
        return "Connect to " + authority.hostAndPort + " failed.";
    case ExchangeEnd::timedOut:
        return "Connection to " + authority.hostAndPort + " timed out.";
    case ExchangeEnd::sendFailed:
        return "Stream write error";
    case ExchangeEnd::receiveFailed:
        return "Error reading data from socket";
    case ExchangeEnd::badChunk:
        return "Chunk line end missing";
    case ExchangeEnd::badReply:
        return "Invalid response status code: " + result.errorText;
    case ExchangeEnd::badHeaders:
        return "Invalid response header";
    case ExchangeEnd::notSetUp:
        return "Could not initialize OpenSSL library";
    case ExchangeEnd::outOfMemory:
        return "Out of memory";
    case ExchangeEnd::headerTooLarge:
        return "Response header too large";
    default:
        return result.errorText;
    }
}

} // namespace

std::string startOf(std::string_view body) {
    return "\"" + shown(body, 120) + "\" (" + std::to_string(body.size()) + " bytes)";
}

std::string statusLineErrorOf(std::string_view reply) {
    std::string_view line = reply.substr(0, reply.find_first_of("\r\n"));
    size_t wordStart = line.find_first_not_of(' ');
    line.remove_prefix(std::min(wordStart, line.size()));
    std::string_view first = line.substr(0, line.find(' '));
    if (upperCased(std::string(first.substr(0, 5))) != "HTTP/")
        return "Invalid protocol version in response: \"" + shown(upperCased(std::string(first)), maxOutsidePieceBytes) +
               "\"";
    std::string_view rest = line.substr(first.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    return "Invalid response status code: " + shown(rest.substr(0, rest.find(' ')), maxOutsidePieceBytes);
}

namespace {

// One request: its answer, or nullopt when the server asked to come back later and has been waited out.
std::optional<QueryAnswer> askOnce(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                                   const TransferShare* share) {
    ExchangeRequest request(url, caBundle, limits, share);
    request.systemProxy = false;
    // "Accept:" removes the header libcurl would add; the service is spoken to with exactly these.
    request.headers = {"User-Agent: Mozilla/5.0 (compatible; fpweb)", "Content-Type: application/json",
                       "Content-Length: 0", "Connection: close", "Accept:"};
    request.acceptHttp09 = true;
    request.takes = accepted;
    request.ipv4Only = true;
    // Any other status is refused; the start of its body is kept for the cause, the rest never read.
    constexpr size_t keptOfARefusal = 1024;
    std::string body;
    request.bodyPiece = [&](long status, std::string_view piece) {
        if (status != 0 && !accepted(status)) {
            body.append(piece.substr(0, keptOfARefusal - std::min(keptOfARefusal, body.size())));
            return body.size() < keptOfARefusal;
        }
        if (static_cast<long long>(body.size() + piece.size()) > limits.maxBytes) return false;
        body.append(piece);
        return true;
    };
    bool refusal = false; // the body stopped is a refusal's, kept only in part
    request.whyStopped = [&]() -> ExchangeRequest::Stopped {
        if (refusal) return {"o resto da resposta de erro não é lido"};
        return {"corpo grande demais: mais de " + std::to_string(limits.maxBytes) + " bytes", Cause::grandeDemais};
    };
    request.headersEnded = [&](long status) {
        refusal = status != 0 && !accepted(status);
        return true;
    };
    const ExchangeResult result = exchange(request);
    if (waitedOutRetryAfter(result.retryAfter, result.status, limits.retryBudget, limits.cancelled)) {
        if (limits.trace)
            (*limits.trace)("consulta: Retry-After " + excerpt(result.retryAfter.value_or(""), maxOutsidePieceBytes) +
                            " esperado; de novo");
        return std::nullopt;
    }
    if (result.end == ExchangeEnd::nothing) return QueryAnswer{0, {}, {}, result.headersCut ? causeOf(result) : ""};
    // A status the query does not take: its words as the service's first client had them, its start in the cause.
    const bool bodyTaken = result.end == ExchangeEnd::complete || result.end == ExchangeEnd::partial ||
                           result.end == ExchangeEnd::stoppedInBody;
    if (refusal && bodyTaken) {
        const std::string status = result.statusLine.empty() ? "HTTP " + std::to_string(result.status)
                                                             : shown(result.statusLine, maxOutsidePieceBytes);
        std::string retryAfter =
            result.retryAfter ? ", Retry-After: " + shown(*result.retryAfter, maxOutsidePieceBytes) : "";
        if (const std::string portal = redirectWordsOf(result); !portal.empty()) retryAfter += ", " + portal;
        throw QueryError("Unexpected response status code: " + std::to_string(result.status),
                         status + retryAfter + ": " + startOf(body), false, causeClassOf(result), true);
    }
    // A body shorter than its Content-Length is taken as it came.
    if (result.end != ExchangeEnd::complete && !(result.end == ExchangeEnd::partial && result.status != 0))
        throw QueryError(shown(errorText(result, limits.maxBytes, authorityOf(url)), maxOutsidePieceBytes),
                         causeOf(result), unanswered(result),
                         result.end == ExchangeEnd::stoppedInBody ? Cause::grandeDemais : causeClassOf(result),
                         result.status != 0);
    // libcurl hands over a reply without an HTTP status line as an HTTP/0.9 body.
    if (result.status == 0)
        throw QueryError(statusLineErrorOf(body), "resposta que não é HTTP: " + startOf(body), false,
                         Cause::respostaInvalida);
    return QueryAnswer{result.status, std::move(body), result.statusLine, {}};
}

} // namespace

QueryAnswer consultaDistDFe(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                            const TransferShare* share) {
    // Without a retry budget nothing is waited out, so the loop runs once. QueryError passes
    // straight through to the caller.
    for (;;)
        if (std::optional<QueryAnswer> answer = askOnce(url, caBundle, limits, share)) return std::move(*answer);
}

} // namespace retrieval
