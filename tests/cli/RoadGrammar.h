#pragma once

// Answers drawn, not listed: what a server can send at each exchange of a document's road (the download, the
// query, the second download), drawn from a grammar by a numbered generator, and a server on 127.0.0.1 that plays them.
#include "HandshakeCut.h"
#include "LoopbackAcceptor.h"
#include "TestPki.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

// What happens to a connection before any request is read on it.
enum class Before {
    none,
    closeAtAccept,
    resetAtAccept,
    stallAtAccept,
    closeInTls, // once the client's hello has come
    resetInTls,
    stallInTls,
    notTls, // an HTTP server's refusal in place of the handshake
};

// How the body is framed, truly or not.
enum class Framing {
    length,
    lengthLonger,  // a Content-Length past the body's end
    lengthShorter, // bytes past the Content-Length
    closeDelimited,
    chunked,
    chunkedBadSize,
    chunkedNoLineEnd,
    lengthAndChunked,
    twoLengths,
};

// Where the answer stops short, and how.
enum class Cut {
    none,
    stallBeforeHeaders,
    closeInHeaders, // a TCP close without TLS's close_notify
    resetInHeaders,
    stallInHeaders,
    closeInBody,
    closeNotifyInBody, // TLS's own close, in order
    resetInBody,
    stallInBody,
};

struct Answer {
    std::string statusLine; // "HTTP/1.1 200 OK"
    int status = 200;
    std::vector<std::string> headers; // beyond the framing's own
    std::string body;
    Framing framing = Framing::length;
    Cut cut = Cut::none;
    bool keepAlive = true;
};

// One exchange of the road: its first request's answer, and the answer to any later request of the same step
// (a Retry-After waited out, a connection libcurl retried).
struct Step {
    Answer first;
    Answer again;
};

struct Script {
    std::vector<Before> connections; // the first connections', in the order they come; any later one: none
    // For each of them, the moment a close or a reset falls in: at accept or once the hello came (the AtAccept
    // ones), once it was read, inside the server's hello or after its Finished (the InTls ones).
    std::vector<CutMoment> moments;
    Step download, query, secondDownload;
};

// The document of a key, as a server has it (it names its key).
std::string documentOf(const std::string& key);

// Draws scripts, the same for the same case number. lone: a single document's road, whose connections may fail before any request;
// else a list's document, whose faults come only after its request (the connections are the list's).
class RoadGrammar {
public:
    // The moments come from a generator of their own, so that a case number draws the same answers it drew before
    // the moments were told apart.
    explicit RoadGrammar(std::uint64_t caseNumber) : m_random(caseNumber), m_moments(caseNumber ^ 0x6d6f6d656e746fULL) {}
    Script draw(const std::string& key, bool lone);

private:
    int pick(std::initializer_list<int> weights);
    int between(int low, int high);
    Answer answer(const std::string& key, bool isQuery, bool isAgain, bool lone);
    std::string body(const std::string& key, bool isQuery);
    Before before();

    std::mt19937_64 m_random;
    std::mt19937_64 m_moments;
};

// Whether a connection is closed or reset before any request, and so no answer: the class is the same at any moment.
bool isCut(Before before);

// A readable account of a script, for a failure's message.
std::string describe(const Script& script);

// An HTTPS server on 127.0.0.1 that plays each key's script. The documents' paths and the query's name the key;
// a redirect's targets are its own ("/laco" redirects to itself, "/final/<key>.xml" serves the document).
class ScriptedServer {
public:
    ScriptedServer(const TestCertificate& certificate, std::map<std::string, Script> scripts);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    // By its address: "localhost" is also ::1, where nothing listens, and a connection reset as libcurl looked at it
    // would then be told by the other address's refusal, as the race went.
    std::string host() const { return "127.0.0.1:" + std::to_string(m_acceptor->port()); }

private:
    struct Tls;
    struct Progress {
        bool queried = false;
        int downloads = 0, queries = 0, secondDownloads = 0;
    };
    void serve(Socket connection, const WakePair& stopping);
    const Answer& answerFor(const std::string& request);

    std::unique_ptr<Tls> m_tls;
    std::map<std::string, Script> m_scripts;
    std::mutex m_mutex;
    std::map<std::string, Progress> m_progress;
    int m_connections = 0;
    Answer m_loop, m_notMine;
    std::map<std::string, Answer> m_finals;
    std::unique_ptr<LoopbackAcceptor> m_acceptor; // last: stopped first
};

} // namespace testing_support
