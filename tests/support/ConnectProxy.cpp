/*
 * Plays an HTTP proxy for the tests: it reads CONNECT requests from a client, takes it through a
 * sign-in if schemes were given, then copies bytes both ways between the client and a loopback
 * port. The acceptor hands each connection to serve, which loops over its requests until admitted
 * lets one through to tunnel or ends the connection. The base64, MD5 and NTLM helpers above the
 * class's methods exist for the sign-in rounds. The recorded request lines and authorizations are
 * shared with the test's thread and guarded by one mutex; the forced refusal status is atomic.
 */
#include "ConnectProxy.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include <openssl/evp.h>

namespace testing_support {

namespace {

const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects six bits per character and emits a byte whenever eight are there. "TWE=" gives 19, 22
// and 4: after W twelve bits are held, the top eight are 77 ('M') and four stay; after E ten are
// held, giving 97 ('a'). The two left over are padding and are dropped. Decoding stops at the
// first character outside the alphabet, keeping what came before.
std::string fromBase64(const std::string& text) {
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) break; // '=' or the end
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return bytes;
}

std::string toBase64(const std::string& bytes) {
    std::string text;
    uint32_t bits = 0;
    int count = 0;
    // Unsigned, because a byte such as 0xef in a signed char would be sign-extended and overwrite
    // the bits still waiting in front of it.
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        for (count += 8; count >= 6; count -= 6)
            text += alphabet[(bits >> (count - 6)) & 0x3f];
    }
    // Bits left over are moved up to fill a last group of six. For "Ma" four remain, 0001, which
    // become 000100, 'E'; one '=' then completes "TWE=".
    if (count > 0) text += alphabet[(bits << (6 - count)) & 0x3f];
    while (text.size() % 4 != 0)
        text += '=';
    return text;
}

// Lower-case hex with two digits per byte, 32 characters in all. Digest hashes these hex strings
// again, not the raw bytes, so case and leading zeros matter.
std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Reads from the highest byte down, so 10 00 in hex gives 16. Running past the end throws from
// at(), so callers check the message's length first.
uint32_t littleEndian(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

// An NTLM challenge with no target information: enough for a client to answer it.
std::string ntlmChallenge() {
    std::string message("NTLMSSP\0", 8);
    auto add = [&message](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            message += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // With these fields the message is 48 bytes long. Both empty buffers therefore give offset 48,
    // its very end; adding or removing a field means changing those offsets.
    add(2, 4);                        // challenge
    add(0, 2), add(0, 2), add(48, 4); // no target name
    add(0x00088205, 4);               // Unicode, NTLM, always sign, extended session security
    message += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8); // the server's challenge
    add(0, 4), add(0, 4);                                          // reserved
    add(0, 2), add(0, 2), add(48, 4);                              // no target information
    return message;
}

// The header's value, or empty.
std::string headerValue(const std::string& head, const std::string& name) {
    std::string lower(head);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The line break in front and the colon behind make the whole name match at the start of a
    // line, so a longer name that ends the same way is not taken.
    std::string key = "\r\n" + name + ":";
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    size_t start = at + key.size();
    while (start < head.size() && head[start] == ' ')
        ++start;
    // Cut from the original head, not the lower-cased copy, because base64 and passwords depend on
    // case. Lower-casing byte by byte keeps the positions equal in both.
    return head.substr(start, head.find("\r\n", start) - start);
}

} // namespace

int ntlmMessageType(const std::string& base64Token) {
    const std::string bytes = fromBase64(base64Token);
    // Twelve bytes are the eight of the signature and the four of the type. The length is given
    // for the literal because it contains a zero byte.
    if (bytes.size() < 12 || bytes.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) return 0;
    return static_cast<int>(littleEndian(bytes, 8, 4));
}

std::string ntlmUserName(const std::string& base64Token) {
    const std::string bytes = fromBase64(base64Token);
    // 64 bytes cover the fixed fields read below, the last being the flags at 60 to 63. The name
    // itself lies wherever its length and offset, at 36 and 40, point.
    if (ntlmMessageType(base64Token) != 3 || bytes.size() < 64) return {};
    const size_t length = littleEndian(bytes, 36, 2), offset = littleEndian(bytes, 40, 4);
    if (offset + length > bytes.size()) return {};
    const std::string name = bytes.substr(offset, length);
    if (!(littleEndian(bytes, 60, 4) & 1)) return name; // OEM text
    std::string ascii;
    // UTF-16 little-endian puts an ASCII letter in the first byte of each pair, so 62 00 6f 00
    // becomes "bo". An odd last byte is ignored.
    for (size_t i = 0; i + 1 < name.size(); i += 2)
        ascii += name[i]; // the test user's name is plain ASCII
    return ascii;
}

// The acceptor is the last member to be built, so the credentials, the mutex and the lists already
// exist if a client arrives before the constructor returns.
ConnectProxy::ConnectProxy(std::vector<std::string> signInSchemes, std::string user, std::string password)
    : m_signInSchemes(std::move(signInSchemes)), m_user(std::move(user)), m_password(std::move(password)),
      m_acceptor([this](Socket client, const WakePair& stopping) { serve(client, stopping); }) {}

ConnectProxy::~ConnectProxy() = default;

// Returns a copy made under the lock, since the serving thread may append while the test looks at
// the result.
std::vector<std::string> ConnectProxy::connects() const {
    std::lock_guard lock(m_mutex);
    return m_connects;
}

std::vector<std::string> ConnectProxy::authorizations() const {
    std::lock_guard lock(m_mutex);
    return m_authorizations;
}

// Several requests may come over one connection, as NTLM needs: its challenge and answer belong to
// the same connection. Once a tunnel has run, no further request is read. The client's socket is
// not closed here.
void ConnectProxy::serve(Socket client, const WakePair& stopping) {
    for (bool keepOpen = true; keepOpen;) {
        const std::string request = receiveHead(client);
        if (request.empty()) return;
        {
            // The lock ends with this block. Holding it into admitted would deadlock, as that
            // locks the same mutex to record the authorization.
            std::lock_guard lock(m_mutex);
            m_connects.push_back(request.substr(0, request.find("\r\n")));
        }
        if (admitted(client, request, keepOpen)) return tunnel(client, request, stopping);
    }
}

// On false, keepOpen tells serve what comes next: left true, the client may try again on this
// connection; set false, the reply has announced the close. An NTLM client that starts without
// credentials makes three requests: bare, type 1, type 3.
bool ConnectProxy::admitted(Socket client, const std::string& request, bool& keepOpen) {
    // Read once, so that the status tested is the status sent even if the test changes it
    // meanwhile. The request line has already been recorded by then; its authorization is not.
    if (const int refusal = m_refusal; refusal != 0) {
        keepOpen = false;
        sendAll(client,
                "HTTP/1.1 " + std::to_string(refusal) + " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    if (m_signInSchemes.empty()) return true;
    const std::string authorization = headerValue(request, "Proxy-Authorization");
    if (!authorization.empty()) {
        std::lock_guard lock(m_mutex);
        m_authorizations.push_back(authorization);
    }
    const size_t space = authorization.find(' ');
    const std::string scheme = authorization.substr(0, space);
    const std::string token = space == std::string::npos ? "" : authorization.substr(space + 1);
    const bool ntlm = scheme == "NTLM" || scheme == "Negotiate";
    std::string offers;
    if (authorization.empty()) {
        for (const std::string& offered : m_signInSchemes)
            offers += "Proxy-Authenticate: " + offered + "\r\n";
    } else if (ntlm && ntlmMessageType(token) == 1) {
        // The challenge goes back under the scheme the client used, so Negotiate carrying NTLM is
        // answered as Negotiate.
        offers = "Proxy-Authenticate: " + scheme + " " + toBase64(ntlmChallenge()) + "\r\n";
    } else if (ntlm && ntlmMessageType(token) == 3) {
        return true;
    } else if ((scheme == "Basic" || scheme == "Digest") && rightPassword(scheme, token)) {
        return true;
    } else {
        keepOpen = false;
    }
    // The zero length tells the client that the reply is complete, so it can send its next round
    // on the same connection.
    sendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\n" + offers + "Content-Length: 0\r\n" +
                        (keepOpen ? "" : "Connection: close\r\n") + "\r\n");
    return false;
}

bool ConnectProxy::rightPassword(const std::string& scheme, const std::string& token) const {
    // Without a configured user no Basic or Digest answer is right; otherwise an empty name and
    // password would match the empty defaults.
    if (m_user.empty()) return false;
    if (scheme == "Basic") return fromBase64(token) == m_user + ":" + m_password;
    // RFC 7616's answer, with or without qop: MD5(MD5(user:realm:password):nonce[:nc:cnonce:qop]:MD5(method:uri)).
    const auto field = [&token](const std::string& name) {
        for (size_t at = 0; (at = token.find(name + "=", at)) != std::string::npos; at += name.size()) {
            // A hit counts only at the start of a parameter. Looking for nonce in `cnonce="x",
            // nonce="y"` first hits inside cnonce, preceded by 'c', and goes on to find y.
            if (at > 0 && token[at - 1] != ' ' && token[at - 1] != ',') continue;
            size_t start = at + name.size() + 1, end;
            // A quoted value ends at its closing quote, so it may contain commas; a bare one, such
            // as nc, ends at the next comma or at the end of the text.
            if (start < token.size() && token[start] == '"') end = token.find('"', ++start);
            else end = token.find(',', start);
            return token.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        return std::string();
    };
    const std::string realm = field("realm"), qop = field("qop");
    const std::string first = md5Hex(m_user + ":" + realm + ":" + m_password);
    const std::string second = md5Hex("CONNECT:" + field("uri"));
    const std::string expected =
        qop.empty() ? md5Hex(first + ":" + field("nonce") + ":" + second)
                    : md5Hex(first + ":" + field("nonce") + ":" + field("nc") + ":" + field("cnonce") + ":" + qop +
                             ":" + second);
    return field("username") == m_user && field("response") == expected;
}

void ConnectProxy::tunnel(Socket client, const std::string& request, const WakePair& stopping) {
    // "CONNECT host:port HTTP/1.1"
    const std::string line = request.substr(0, request.find("\r\n"));
    // The last colon is the port's, as "HTTP/1.1" has none. In "CONNECT localhost:8443 HTTP/1.1"
    // target is 8, colon 17 and end 22, so the four characters from 18 are the port. The host is
    // never used.
    const size_t target = line.find(' ') + 1, colon = line.rfind(':'), end = line.rfind(' ');
    Socket server = noSocket;
    if (line.starts_with("CONNECT ") && colon != std::string::npos && colon > target && end > colon)
        server = connectToLoopback(std::stoi(line.substr(colon + 1, end - colon - 1)));
    if (server == noSocket) {
        sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    // Bytes past the request's end belong to the tunnel already.
    const std::string early = request.substr(request.find("\r\n\r\n") + 4);
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(server, early)) {
        char buffer[16384];
        for (;;) {
            // No socket comes back when the proxy is being stopped, which keeps an idle tunnel
            // from holding up its destruction.
            const Socket from = waitEitherReadable(client, server, stopping);
            if (from == noSocket) break;
            const long got = receiveSome(from, buffer, sizeof buffer);
            // The end of either side, or a failed send, ends the tunnel in both directions; there
            // is no half-closed state.
            if (got <= 0 || !sendAll(from == client ? server : client, std::string(buffer, static_cast<size_t>(got))))
                break;
        }
    }
    // Opened in this function, so closed here, also when the 200 or the early bytes could not be
    // sent.
    closeSocket(server);
}

} // namespace testing_support
