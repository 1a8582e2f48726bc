#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "Cause.h"
#include "TransferLimits.h"

namespace retrieval {

class TransferShare;

// Raised by the query with the text the user is shown.
class QueryError : public std::runtime_error {
public:
    explicit QueryError(const std::string& text, std::string cause = {}, bool unanswered = false,
                        Cause causeClass = Cause::erroInterno, bool statusCame = false)
        : std::runtime_error(text), m_cause(std::move(cause)), m_unanswered(unanswered), m_causeClass(causeClass),
          m_statusCame(statusCame) {}
    // What failed, in the words of the layer that failed (see causeOf).
    const std::string& cause() const { return m_cause; }
    // The server gave no answer at all (no connection, no TLS session, no status line).
    bool unanswered() const { return m_unanswered; }
    Cause causeClass() const { return m_causeClass; }
    // The service answered with an HTTP status, one the query does not take: the server was reached.
    bool statusCame() const { return m_statusCame; }

private:
    std::string m_cause;
    bool m_unanswered;
    Cause m_causeClass;
    bool m_statusCame;
};

struct QueryAnswer {
    long status = 0; // 0 when the server closed before any status line: no answer at all
    std::string body;
    std::string statusLine; // as it came ("HTTP/1.1 404 Not Found")
    std::string closedCause; // with status 0: how the connection ended, in the words of causeOf
};

// One GET of the distribution query service: exactly the headers the service expects, no proxy, no redirects,
// IPv4, HTTP/1.1. Returns the answer for statuses 200, 201 and 400 to 499; raises QueryError otherwise. With a
// share, it may go on over a connection an earlier transfer of the run left open.
QueryAnswer consultaDistDFe(const std::string& url, const std::string& caBundle, const TransferLimits& limits,
                            const TransferShare* share = nullptr);

// The first bytes of a body, control characters blanked, quoted, with its size: for the causes.
std::string startOf(std::string_view body);

// The error text of a reply whose first line is no HTTP status line with a numeric code.
std::string statusLineErrorOf(std::string_view reply);

} // namespace retrieval
