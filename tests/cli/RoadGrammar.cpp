/*
 * Draws random answers, sound and broken, for the requests one document causes, and plays them
 * from a TLS server on the loopback. A Script holds the faults of the first connections and, for
 * the download, the query and the download after it, a first answer and one for repeats;
 * describe() turns it into text. ScriptedServer keeps the scripts by key: serve() runs for each
 * accepted connection, applies its fault or shakes hands, and asks answerFor() what to send.
 * Progress is kept by key under m_mutex, so a request repeated on another connection still counts
 * as a repeat.
 */
#include "RoadGrammar.h"

#include "Sockets.h"
#include "TlsServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

// The key stands in it twice, in the Id behind the prefix NFe and in chNFe, and both come from the
// same argument, so the document agrees with itself.
std::string documentOf(const std::string& key) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe" +
           key + "\" versao=\"4.00\"/></NFe><protNFe versao=\"4.00\"><infProt><chNFe>" + key +
           "</chNFe></infProt></protNFe></nfeProc>";
}

// Gives index i with a chance of its weight over the sum, which need not be 100. With {50, 30, 20}
// a draw of 60 is not below 50, becomes 10, is below 30 and gives 1. A weight of 0 is never
// chosen, since nothing drawn is below it; the sum must be at least 1, or between() gets an empty
// range.
int RoadGrammar::pick(std::initializer_list<int> weights) {
    int total = 0;
    for (int weight : weights)
        total += weight;
    int drawn = between(0, total - 1), index = 0;
    for (int weight : weights) {
        if (drawn < weight) return index;
        drawn -= weight;
        ++index;
    }
    return index - 1;
}

// Both ends are included, and low must not exceed high. The standard leaves the distribution's
// algorithm to the library, so one seed may give other draws under another standard library.
int RoadGrammar::between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(m_random);
}

Before RoadGrammar::before() {
    // The weights stand in the order of the enumerators, as the drawn index is cast straight to
    // one. They add up to 100, so 72 connections in 100 get the first value.
    return static_cast<Before>(pick({72, 4, 4, 4, 4, 4, 4, 4}));
}

std::string RoadGrammar::body(const std::string& key, bool isQuery) {
    // One MiB and 4096 spaces between seven characters of tags: 1,052,679 bytes of well-formed
    // XML, refusable for its size alone.
    const std::string tooLarge = "<a>" + std::string(1024 * 1024 + 4096, ' ') + "</a>";
    std::string garbage;
    // Drawn on every call, whichever body is then picked, so these draws always take their share
    // of the random sequence; moving them into the cases would change everything a seed gives
    // afterwards.
    for (int i = between(1, 300); i > 0; --i)
        garbage += static_cast<char>(between(0, 255));
    if (isQuery) {
        switch (pick({35, 5, 20, 10, 5, 10, 3, 5})) {
        case 0: return "{\"status\":\"success\"}";
        case 1: return "SUCCESS";
        case 2: return "{\"status\":\"pending\"}";
        case 3: return "<!DOCTYPE html><html><body>Entrar</body></html>";
        case 4: return garbage;
        case 5: return "";
        case 6: return tooLarge;
        // The word comes only after 102,400 other bytes, so a reader that looks at the beginning
        // alone does not see it.
        default: return std::string(100 * 1024, 'x') + "success";
        }
    }
    switch (pick({50, 10, 8, 8, 8, 4, 4, 4, 4, 4})) {
    case 0: return documentOf(key);
    // Keeps the first 40 characters and replaces what follows with 9999, so a 44-character key
    // keeps its length; the result is a sound document that names a different key, unless the key
    // itself ended in 9999.
    case 8: return documentOf(key.substr(0, 40) + "9999"); // another key's
    case 9: return "<retorno><erro>Documento inexistente</erro></retorno>";
    case 1: return "<html><body><h1>Erro</h1></body></html>";
    case 2: return garbage;
    case 3: return "";
    // The tags a and b cross, so this begins like a document but is not well-formed XML.
    case 4: return "<nfeProc>\n<a></b></nfeProc>";
    case 5: return tooLarge;
    case 6: return "{\"erro\":\"chave\"}";
    // The right document behind a UTF-8 byte order mark and with a line end after it.
    default: return "\xEF\xBB\xBF" + documentOf(key) + "\r\n";
    }
}

// Builds one whole answer in a fixed order of draws: status, reason, status line, headers, body,
// framing, cut, keep-alive. The later steps look at the status drawn before them, and a draw added
// or moved shifts all that follow for the same seed.
Answer RoadGrammar::answer(const std::string& key, bool isQuery, bool isAgain, bool lone) {
    Answer answer;
    static const int redirects[] = {301, 302, 303, 307, 308};
    static const int informational[] = {100, 102, 199};
    switch (pick({30, 15, 3, 5, 4, 4, 3, 8, 3, 2, 2, 2, 8, 2})) {
    case 0: answer.status = 200; break;
    case 1: answer.status = 404; break;
    case 2: answer.status = 201; break;
    case 3: answer.status = 500; break;
    case 4: answer.status = 503; break;
    case 5: answer.status = 429; break;
    case 6: answer.status = 403; break;
    case 7: answer.status = redirects[between(0, 4)]; break;
    case 8: answer.status = 304; break;
    case 9: answer.status = informational[between(0, 2)]; break;
    case 10: answer.status = 204; break;
    case 11: answer.status = between(0, 1) ? 418 : 451; break;
    // May land on any status of the cases above, 302 or 429 included, so the headers below are
    // chosen by answer.status and not by the case that was picked.
    case 12: answer.status = between(100, 599); break;
    default: answer.status = between(600, 999); break;
    }
    std::string reason;
    switch (pick({50, 10, 5, 5, 5, 5})) {
    case 0: reason = "Status"; break;
    case 1: reason = ""; break;
    case 2: reason = std::string(300, 'r'); break;
    case 3: reason = "Erro\x01\x1b[31m\x7f"; break;
    case 4: reason = "\xff\xfe bytes"; break;
    default: reason = "N\xc3\xa3o Encontrado"; break;
    }
    const std::string code = std::to_string(answer.status);
    switch (pick({90, 5, 3, 2})) {
    // With an empty reason this form ends right after the code, as in HTTP/1.1 200, while the two
    // below keep the space behind it.
    case 0: answer.statusLine = "HTTP/1.1 " + code + (reason.empty() ? "" : " " + reason); break;
    case 1: answer.statusLine = "HTTP/1.0 " + code + " " + reason; break;
    case 2: answer.statusLine = "http/1.1 " + code + " " + reason; break;
    default:
        answer.statusLine = "SSH-2.0-OpenSSH_9.2";
        // The line carries no HTTP status, so none is kept: with 0 the answer counts neither as a
        // redirect nor as a limit below.
        answer.status = 0;
        break;
    }
    const bool redirect = answer.status >= 300 && answer.status <= 399;
    // A redirect always comes in here, and any other status one time in 20. Case 0 adds nothing,
    // so a redirect can also arrive with no Location at all.
    if (redirect || between(0, 19) == 0) {
        switch (pick({20, 20, 20, 10, 10, 10, 5, 5})) {
        case 0: break;
        // The server answers /laco with a redirect to /laco, so a client that follows it goes
        // round until its own limit stops it.
        case 1: answer.headers.push_back("Location: /laco"); break;
        case 2: answer.headers.push_back("Location: /final/" + key + ".xml"); break;
        // Relative to the path of the request, unlike the one above. answerFor() looks for /final/
        // anywhere in the target, so both forms reach the same document.
        case 3: answer.headers.push_back("Location: final/" + key + ".xml"); break;
        case 4: answer.headers.push_back("Location: http://localhost:1/final/" + key + ".xml"); break;
        // The bracket of the IPv6 address is never closed, so this is no valid URL.
        case 5: answer.headers.push_back("Location: https://[::1"); break;
        case 6: answer.headers.push_back("Location: "); break;
        default: answer.headers.push_back("Location: /" + std::string(5000, 'l')); break;
        }
    }
    const bool limit = answer.status == 429 || answer.status == 503;
    if (limit || between(0, 19) == 0) {
        // A wait the road would take only on a first request: a second costs its seconds again.
        switch (pick({40, 15, 10, 10, 5, 5, isAgain ? 0 : 5, isAgain ? 0 : 5, 5})) {
        case 0: break;
        case 1: answer.headers.push_back("Retry-After: 3600"); break;
        case 2: answer.headers.push_back("Retry-After: Wed, 21 Oct 2099 07:28:00 GMT"); break;
        case 3: answer.headers.push_back("Retry-After: logo"); break;
        case 4: answer.headers.push_back("Retry-After: -1"); break;
        case 5: answer.headers.push_back("Retry-After: 99999999999999999999999"); break;
        case 6: answer.headers.push_back("Retry-After: 1"); break;
        case 7: answer.headers.push_back("Retry-After: 0"); break;
        default: answer.headers.push_back("Retry-After: " + std::string(10000, '9')); break;
        }
    }
    switch (pick({50, 30, 20})) {
    case 0: break;
    case 1: answer.headers.push_back("Date: Sun, 03 Jan 2027 12:00:00 GMT"); break;
    default: answer.headers.push_back("Date: ontem à tarde"); break;
    }
    if (between(0, 9) == 0) answer.headers.push_back("Set-Cookie: sessao=segredo-do-servidor");
    // One answer in 50 gets 200 headers of more than 115 bytes each, over 23,000 bytes of head in
    // all.
    if (between(0, 49) == 0)
        for (int i = 0; i < 200; ++i)
            answer.headers.push_back("X-Enchimento-" + std::to_string(i) + ": " + std::string(100, 'e'));
    answer.body = body(key, isQuery);
    answer.framing = static_cast<Framing>(pick({55, 8, 6, 8, 12, 4, 3, 2, 2}));
    answer.cut = static_cast<Cut>(pick({70, 4, 4, 4, 4, 4, 3, 4, 3}));
    // A body broken twice (its framing, and a close or a reset in it) fails by whichever libcurl reads first: one
    // fault a body, so that its outcome is one.
    const bool brokenFraming = answer.framing == Framing::chunkedBadSize || answer.framing == Framing::chunkedNoLineEnd;
    // The comparison relies on the order of the enumerators: the cuts inside a body are those from
    // closeInBody on. A cut in the headers may stay, as the broken body is then never reached.
    if (brokenFraming && answer.cut >= Cut::closeInBody) answer.cut = Cut::none;
    answer.keepAlive = between(0, 9) < 7;
    // A list's connections pass from one document to another as its runs take turns, at their neighbours' pace: a
    // connection that a cut left dead, or an answer left bytes on, would make a document's outcome depend on which
    // connection it had (libcurl sends a request again on a fresh one). A list's answers are whole and each closes
    // its connection; their cuts are the single document's.
    if (!lone) {
        answer.cut = Cut::none;
        answer.keepAlive = false;
    }
    return answer;
}

Script RoadGrammar::draw(const std::string& key, bool lone) {
    Script script;
    // Only a single document gets faults per connection. A list's script leaves both vectors
    // empty, and serve() treats a connection without an entry as sound.
    if (lone)
        for (int i = 0; i < 4; ++i) {
            script.connections.push_back(before());
            const bool atAccept = script.connections.back() == Before::closeAtAccept ||
                                  script.connections.back() == Before::resetAtAccept;
            // Taken from m_moments and not from the generator behind between(), so choosing a
            // moment does not shift the answers drawn after it. A cut at accept has the first two
            // moments to choose from, a later one the three from helloRead on. A moment is stored
            // for each connection, cut or not, because the two vectors share their index.
            const int moment = static_cast<int>(m_moments() % (atAccept ? 2 : 3));
            script.moments.push_back(atAccept ? static_cast<CutMoment>(moment)
                                              : static_cast<CutMoment>(static_cast<int>(CutMoment::helloRead) + moment));
        }
    // The elements of a braced list are evaluated from left to right, so the first answer is
    // always drawn before its repeat; arguments of an ordinary call would have no such order.
    script.download = {answer(key, false, false, lone), answer(key, false, true, lone)};
    script.query = {answer(key, true, false, lone), answer(key, true, true, lone)};
    script.secondDownload = {answer(key, false, false, lone), answer(key, false, true, lone)};
    return script;
}

// Says whether the connection's end is left to cutConnection() at a drawn moment; stalls and
// notTls are played by serve() itself. describe() asks the same question before it prints a
// moment.
bool isCut(Before before) {
    return before == Before::closeAtAccept || before == Before::resetAtAccept || before == Before::closeInTls ||
           before == Before::resetInTls;
}

namespace {

const char* nameOf(Before before) {
    // Indexed by the enumerator's value: the names must follow the order of the enum, and a new
    // enumerator needs its name here, or the lookup reads past the array. The two tables below
    // work alike.
    static const char* names[] = {"-",          "closeAtAccept", "resetAtAccept", "stallAtAccept",
                                  "closeInTls", "resetInTls",    "stallInTls",    "notTls"};
    return names[static_cast<int>(before)];
}

const char* nameOf(Framing framing) {
    static const char* names[] = {"length",  "lengthLonger",   "lengthShorter",    "closeDelimited", "chunked",
                                  "chunkedBadSize", "chunkedNoLineEnd", "lengthAndChunked", "twoLengths"};
    return names[static_cast<int>(framing)];
}

const char* nameOf(Cut cut) {
    static const char* names[] = {"-",          "stallBeforeHeaders", "closeInHeaders", "resetInHeaders",
                                  "stallInHeaders", "closeInBody",    "closeNotifyInBody", "resetInBody",
                                  "stallInBody"};
    return names[static_cast<int>(cut)];
}

std::string describe(const Answer& answer) {
    std::ostringstream out;
    out << "\"" << answer.statusLine.substr(0, 40) << "\"";
    // Of the 200 filler headers only number 0 is printed, so that they do not bury the rest. The
    // colon in the prefix ends the number.
    for (const std::string& header : answer.headers)
        if (!header.starts_with("X-Enchimento-") || header.starts_with("X-Enchimento-0:"))
            out << " [" << header.substr(0, 60) << "]";
    // The size is the whole body's while only its first 24 bytes are shown, so a body over a MiB
    // still takes one short line.
    out << " corpo " << answer.body.size() << " bytes \"" << answer.body.substr(0, 24) << "\" " << nameOf(answer.framing)
        << " corte " << nameOf(answer.cut) << (answer.keepAlive ? " keep-alive" : " close");
    return out.str();
}

} // namespace

std::string describe(const Script& script) {
    std::ostringstream out;
    out << "conexões:";
    for (size_t i = 0; i < script.connections.size(); ++i) {
        out << " " << nameOf(script.connections[i]);
        if (isCut(script.connections[i])) out << "(" << nameOf(script.moments[i]) << ")";
    }
    const auto step = [&](const char* name, const Step& step) {
        out << "\n  " << name << ": " << describe(step.first) << "\n    de novo: " << describe(step.again);
    };
    step("download", script.download);
    step("consulta", script.query);
    step("segundo download", script.secondDownload);
    return out.str();
}

struct ScriptedServer::Tls {
    // Members are initialized in the order they are declared, so owned has to stay above context,
    // which only borrows its pointer.
    explicit Tls(const TestCertificate& certificate) : owned(serverContextOf(certificate)), context(owned.get()) {}
    std::shared_ptr<SSL_CTX> owned;
    SSL_CTX* context;
};

ScriptedServer::ScriptedServer(const TestCertificate& certificate, std::map<std::string, Script> scripts)
    : m_tls(std::make_unique<Tls>(certificate)), m_scripts(std::move(scripts)) {
    m_loop.statusLine = "HTTP/1.1 302 Found";
    m_loop.status = 302;
    m_loop.headers = {"Location: /laco"};
    m_notMine.statusLine = "HTTP/1.1 404 Not Found";
    m_notMine.status = 404;
    for (const auto& [key, script] : m_scripts) {
        // The document a followed redirect ends at. Each key gets one here, so /final/ works
        // whatever its script drew.
        Answer& final = m_finals[key];
        final.statusLine = "HTTP/1.1 200 OK";
        final.body = documentOf(key);
    }
    // Comes last because a connection may be served as soon as the acceptor exists, and serve()
    // reads all that is filled in above.
    m_acceptor = std::make_unique<LoopbackAcceptor>(
        [this](Socket connection, const WakePair& stopping) { serve(connection, stopping); });
}

ScriptedServer::~ScriptedServer() {
    // The acceptor's callback uses the other members through this, so it goes first, while they
    // still exist.
    m_acceptor.reset();
}

namespace {

// The key a request names: the query's "chave", else the document's file name.
std::string keyOf(const std::string& target) {
    // The six skipped characters are chave= itself: chave=3526&x=1 gives 3526, and without an
    // ampersand the value runs to the end of the target.
    if (const size_t at = target.find("chave="); at != std::string::npos)
        return target.substr(at + 6, target.find('&', at) == std::string::npos ? std::string::npos
                                                                                : target.find('&', at) - at - 6);
    const size_t end = target.rfind(".xml");
    // Searches backwards from the extension: in /a/3526.xml the slash is at 2 and .xml at 7, which
    // leaves the four characters 3526. A target without either gives an empty key.
    const size_t start = target.rfind('/', end);
    if (end == std::string::npos || start == std::string::npos) return {};
    return target.substr(start + 1, end - start - 1);
}

// Bytes on their way out reach the client's side before a reset, which would otherwise drop them: the reset then
// comes after what the client can read, every time.
void waitUntilSent(Socket connection) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int queued = 0;
    // On Linux SIOCOUTQ counts the bytes the other side has not yet acknowledged, so 0 means they
    // have arrived there. A failing ioctl or five seconds end the wait too.
    while (::ioctl(static_cast<int>(connection), SIOCOUTQ, &queued) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Silent until the client gives up or the test ends.
void stall(Socket connection, const WakePair& stopping) {
    char buffer[4096];
    // What the client still sends is read and dropped; its closing, an error or the stop signal
    // ends the loop.
    while (waitReadable(connection, stopping) && receiveSome(connection, buffer, sizeof buffer) > 0) {
    }
}

// Returns the body as it goes over the wire and adds the headers that announce it to head, so it
// has to be called before the blank line that ends the head.
std::string framed(const Answer& answer, std::string& head) {
    const std::string& body = answer.body;
    const auto chunks = [&](bool badSize, bool lineEnds) {
        std::string out;
        // Pieces of up to 1000 bytes: 2500 bytes go out as 3e8, 3e8 and 1f4 in hexadecimal, then
        // the closing 0. An empty body is the closing 0 alone.
        for (size_t at = 0; at < body.size(); at += 1000) {
            const std::string piece = body.substr(at, 1000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            out += (badSize ? std::string("zz") : std::string(size)) + "\r\n" + piece + (lineEnds ? "\r\n" : "");
        }
        return out + "0\r\n\r\n";
    };
    switch (answer.framing) {
    case Framing::length:
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return body;
    case Framing::lengthLonger:
        head += "Content-Length: " + std::to_string(body.size() + 100) + "\r\n";
        return body;
    case Framing::lengthShorter:
        // Five bytes go unannounced. A body of five or fewer announces 0, since the unsigned
        // subtraction would otherwise wrap round to a huge length.
        head += "Content-Length: " + std::to_string(body.size() > 5 ? body.size() - 5 : 0) + "\r\n";
        return body;
    // Nothing announces where the body ends, only the end of the connection does, so serve()
    // closes after it even when keepAlive was drawn.
    case Framing::closeDelimited:
        return body;
    case Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        return chunks(false, true);
    case Framing::chunkedBadSize:
        head += "Transfer-Encoding: chunked\r\n";
        return chunks(true, true);
    case Framing::chunkedNoLineEnd:
        head += "Transfer-Encoding: chunked\r\n";
        return chunks(false, false);
    case Framing::lengthAndChunked:
        head += "Content-Length: " + std::to_string(body.size()) + "\r\nTransfer-Encoding: chunked\r\n";
        return chunks(false, true);
    case Framing::twoLengths:
        head += "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Length: " +
                std::to_string(body.size() + 1) + "\r\n";
        return body;
    }
    return body;
}

bool writeAll(SSL* ssl, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        // SSL_write takes its length as an int and may write less than it was given, so at most 1
        // MiB is offered at a time and the loop goes on from what was written.
        const int wrote = SSL_write(ssl, bytes.data() + sent, static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 20)));
        if (wrote <= 0) return false;
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

bool asksToClose(std::string request) {
    std::transform(request.begin(), request.end(), request.begin(), [](unsigned char c) { return std::tolower(c); });
    // Matched with the line ends on both sides, so only a whole header line counts. The copy is in
    // lower case because header names may come in any.
    return request.find("\r\nconnection: close\r\n") != std::string::npos;
}

} // namespace

// The order of the tests matters: the loop and the redirect targets are answered before anything
// is counted, so following a redirect does not use up a scripted answer. The reference outlives
// the lock, which is sound because the answers do not change once the acceptor runs and a map's
// elements stay where they are.
const Answer& ScriptedServer::answerFor(const std::string& request) {
    const std::string target = requestTarget(request);
    if (target.find("/laco") != std::string::npos) return m_loop;
    const std::string key = keyOf(target);
    std::lock_guard lock(m_mutex);
    if (target.find("/final/") != std::string::npos && m_finals.count(key)) return m_finals[key];
    const auto script = m_scripts.find(key);
    if (script == m_scripts.end()) return m_notMine;
    Progress& progress = m_progress[key];
    if (target.starts_with("/ConsultaDistDFe.php")) {
        // From the first query on, each plain download of this key is answered from
        // secondDownload, even if the earlier download was never asked for.
        progress.queried = true;
        return progress.queries++ == 0 ? script->second.query.first : script->second.query.again;
    }
    if (!progress.queried)
        return progress.downloads++ == 0 ? script->second.download.first : script->second.download.again;
    return progress.secondDownloads++ == 0 ? script->second.secondDownload.first : script->second.secondDownload.again;
}

void ScriptedServer::serve(Socket connection, const WakePair& stopping) {
    Before before = Before::none;
    CutMoment moment = CutMoment::atAccept;
    const bool list = m_scripts.size() > 1;
    {
        std::lock_guard lock(m_mutex);
        // Numbers the connections in the order they get here. With one script the first four take
        // its drawn faults by that number, and later ones have none.
        const size_t index = static_cast<size_t>(m_connections++);
        if (m_scripts.size() == 1 && index < m_scripts.begin()->second.connections.size()) {
            before = m_scripts.begin()->second.connections[index];
            moment = m_scripts.begin()->second.moments[index];
        }
    }
    if (isCut(before)) {
        const bool reset = before == Before::resetAtAccept || before == Before::resetInTls;
        cutConnection(connection, m_tls->context, moment, reset ? CutHow::reset : CutHow::close, stopping);
        return;
    }
    // The socket is the acceptor's to close: a reset is asked for before it does.
    char hello[4096];
    switch (before) {
    case Before::none:
        break;
    case Before::closeAtAccept:
        return;
    case Before::resetAtAccept:
        resetOnClose(connection);
        return;
    case Before::stallAtAccept:
        stall(connection, stopping);
        return;
    case Before::closeInTls:
    case Before::resetInTls:
    case Before::stallInTls:
    case Before::notTls:
        // The client's first bytes are awaited before the fault is played, so that it meets a
        // client already in its handshake.
        if (!waitReadable(connection, stopping) || receiveSome(connection, hello, sizeof hello) <= 0) return;
        if (before == Before::resetInTls) resetOnClose(connection);
        if (before == Before::stallInTls) stall(connection, stopping);
        if (before == Before::notTls) sendAll(connection, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        return;
    }
    SSL* ssl = SSL_new(m_tls->context);
    SSL_set_fd(ssl, static_cast<int>(connection));
    struct Freed {
        SSL* ssl;
        // Runs on every return below. SSL_set_fd leaves the socket open when the SSL is freed, so
        // closing it stays with the acceptor. OpenSSL's error queue belongs to the thread, and
        // what this connection left in it would confuse a later one there.
        ~Freed() {
            SSL_free(ssl);
            ERR_clear_error();
        }
    } freed{ssl};
    if (SSL_accept(ssl) != 1) return;
    char buffer[4096];
    for (bool first = true;; first = false) {
        // Bytes already decrypted wait inside the SSL and no longer make the socket readable, so
        // SSL_pending is asked first; waiting on the socket alone could miss a request that has
        // arrived.
        if (!first && SSL_pending(ssl) == 0 && !waitReadable(connection, stopping)) return;
        std::string request;
        // A request may come in several reads and is complete at its blank line; no body is
        // expected behind it.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0) return;
            request.append(buffer, static_cast<size_t>(got));
        }
        const Answer& answer = answerFor(request);
        std::string head = answer.statusLine + "\r\n";
        for (const std::string& header : answer.headers)
            head += header + "\r\n";
        const bool closing = !answer.keepAlive || answer.framing == Framing::closeDelimited;
        if (closing) head += "Connection: close\r\n";
        const std::string body = framed(answer, head);
        head += "\r\n";
        switch (answer.cut) {
        case Cut::none:
            if (!writeAll(ssl, head + body)) return;
            break;
        case Cut::stallBeforeHeaders:
            stall(connection, stopping);
            return;
        case Cut::closeInHeaders:
        case Cut::resetInHeaders:
        case Cut::stallInHeaders:
            // libcurl sends a request again on a fresh connection when a kept one ends before a whole line of its
            // answer: a list's document would then have its answer or the next as its connection was kept or new.
            writeAll(ssl, head.substr(0, list ? std::max(head.size() / 2, head.find("\r\n") + 2) : head.size() / 2));
            break;
        default:
            // The head is whole and announces the full body, but only half of it follows: of 1001
            // framed bytes 500 are sent, of an empty body none.
            writeAll(ssl, head + body.substr(0, body.size() / 2));
            break;
        }
        switch (answer.cut) {
        case Cut::none:
            break;
        case Cut::closeInHeaders:
        case Cut::closeInBody:
            return; // the TCP connection closes with no close_notify
        case Cut::closeNotifyInBody:
            // Sends close_notify first, so the client sees TLS end in order although the body is
            // incomplete.
            SSL_shutdown(ssl);
            return;
        case Cut::resetInHeaders:
        case Cut::resetInBody:
            waitUntilSent(connection);
            resetOnClose(connection);
            return;
        // Here are the stalls after a part was sent; the one before the headers has already
        // returned above.
        default:
            stall(connection, stopping);
            return;
        }
        // A body whose framing is broken is its one fault: the server then waits for the client to give the
        // connection up, rather than close it under what libcurl is still reading (the query asks it to close).
        if (answer.framing == Framing::chunkedBadSize || answer.framing == Framing::chunkedNoLineEnd) {
            stall(connection, stopping);
            return;
        }
        // Otherwise the loop goes round and the next request is read from this same connection.
        if (closing || asksToClose(request)) {
            SSL_shutdown(ssl);
            return;
        }
    }
}

} // namespace testing_support
