#include "XmlCheck.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "Text.h"

namespace retrieval {

struct XmlCheck::State {
    XML_Parser parser = nullptr;
    bool failed = false;
    bool sawRoot = false;
    bool html = false;
    bool fedAny = false;
    // The key looked for, and what the document named.
    std::string key;
    bool named = false;
    std::vector<std::string> others; // other keys it names, the first few
    size_t othersCount = 0;
    std::string root;
    bool otherDocument = false;
    // The text of the "ch…" element open at depth chDepth, while it has no element inside.
    int depth = 0, chDepth = -1;
    std::string text;

    void sawKey(std::string_view digits) {
        if (digits == key) {
            named = true;
        } else if (std::find(others.begin(), others.end(), digits) == others.end()) {
            ++othersCount;
            if (others.size() < 3) others.emplace_back(digits);
        }
    }
};

namespace {

// The salt of a parser's hash tables, which keeps a server from choosing names that crowd them: drawn from the
// system's randomness once a process, then from a generator seeded with it, rather than expat's system call a
// document.
unsigned long hashSalt() {
    static std::mutex inUse;
    static std::mt19937_64 random{(static_cast<unsigned long long>(std::random_device{}()) << 32) ^
                                  std::random_device{}()};
    std::lock_guard lock(inUse);
    return static_cast<unsigned long>(random());
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr size_t keyDigits = 44;

// An Id of a DF-e's signed part: a model's prefix (NFe, CTe, MDFe, NF3e, BPe…: a letter, then up to five letters or
// digits) and the 44 digits of a key, nothing after them. The digits, or empty.
std::string_view keyOfId(std::string_view value) {
    if (value.size() < keyDigits + 2 || value.size() > keyDigits + 6) return {};
    const std::string_view prefix = value.substr(0, value.size() - keyDigits);
    const std::string_view digits = value.substr(prefix.size());
    if (!isLetter(prefix.front()) || !allDigits(digits)) return {};
    for (char c : prefix)
        if (!isLetter(c) && !(c >= '0' && c <= '9')) return {};
    // The prefix's own digits stop before the key's: "NFe" and its 44, not "NFe1" and 43 of them.
    if (prefix.back() >= '0' && prefix.back() <= '9') return {};
    return digits;
}

std::string_view localName(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

} // namespace

bool startsAsHtmlPage(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    body.remove_prefix(std::min(body.find_first_not_of(" \t\r\n"), body.size()));
    const auto startsWith = [&](std::string_view prefix) {
        return body.size() >= prefix.size() && strncasecmp(body.data(), prefix.data(), prefix.size()) == 0;
    };
    return startsWith("<!doctype html") || startsWith("<html");
}

XmlCheck::XmlCheck() : m_state(std::make_unique<State>()) {
    m_state->parser = XML_ParserCreate(nullptr);
    if (!m_state->parser) {
        m_state->failed = true;
        return;
    }
    XML_SetHashSalt(m_state->parser, hashSalt());
    XML_SetUserData(m_state->parser, m_state.get());
    XML_SetStartElementHandler(m_state->parser, [](void* userData, const XML_Char* name, const XML_Char** attributes) {
        auto* state = static_cast<State*>(userData);
        ++state->depth;
        if (!state->sawRoot) {
            state->sawRoot = true;
            state->root = name;
            // A server that answers 200 with its XHTML error page has not sent a document.
            if (strcasecmp(name, "html") == 0) {
                state->failed = true;
                state->html = true;
                XML_StopParser(state->parser, XML_FALSE);
                return;
            }
        }
        if (state->key.empty()) return;
        for (const XML_Char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2)
            if (std::string_view(attribute[0]) == "Id")
                if (const std::string_view digits = keyOfId(attribute[1]); !digits.empty()) state->sawKey(digits);
        // A "ch…" element is a key's only when its whole text is the digits: an element inside it makes it none.
        state->chDepth = localName(name).starts_with("ch") ? state->depth : -1;
        state->text.clear();
    });
    XML_SetEndElementHandler(m_state->parser, [](void* userData, const XML_Char*) {
        auto* state = static_cast<State*>(userData);
        if (state->chDepth == state->depth) {
            const size_t start = state->text.find_first_not_of(" \t\r\n");
            const size_t end = state->text.find_last_not_of(" \t\r\n");
            const std::string_view text = start == std::string::npos
                                              ? std::string_view()
                                              : std::string_view(state->text).substr(start, end - start + 1);
            if (text.size() == keyDigits && allDigits(text)) state->sawKey(text);
        }
        state->chDepth = -1;
        --state->depth;
    });
    XML_SetCharacterDataHandler(m_state->parser, [](void* userData, const XML_Char* data, int length) {
        auto* state = static_cast<State*>(userData);
        // Only a key's few bytes matter: a longer text is no key, and is not kept.
        if (state->chDepth == state->depth && state->text.size() < 2 * keyDigits)
            state->text.append(data, static_cast<size_t>(length));
    });
}

XmlCheck::~XmlCheck() {
    if (m_state->parser) XML_ParserFree(m_state->parser);
}

void XmlCheck::expectKey(std::string_view key) {
    std::string digits;
    for (char c : key)
        if (c >= '0' && c <= '9') digits += c;
    m_state->key = digits.size() == keyDigits ? digits : std::string();
}

bool XmlCheck::feed(std::string_view chunk) {
    // An HTML page that is no XML (<!DOCTYPE html> in lower case, a <br> left open) is told as the page it is.
    if (!m_state->fedAny && !chunk.empty()) {
        m_state->fedAny = true;
        m_state->html = startsAsHtmlPage(chunk);
    }
    while (!m_state->failed && !chunk.empty()) {
        size_t piece = std::min<size_t>(chunk.size(), INT_MAX);
        if (XML_Parse(m_state->parser, chunk.data(), static_cast<int>(piece), XML_FALSE) != XML_STATUS_OK)
            m_state->failed = true;
        chunk.remove_prefix(piece);
    }
    return !m_state->failed;
}

bool XmlCheck::finish() {
    if (m_state->failed) return false;
    if (XML_Parse(m_state->parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK) m_state->failed = true;
    if (!m_state->failed && !m_state->key.empty() && !m_state->named) m_state->failed = m_state->otherDocument = true;
    return !m_state->failed;
}

bool XmlCheck::isOtherDocument() const {
    return m_state->otherDocument;
}

bool XmlCheck::isHtmlPage() const {
    return m_state->failed && m_state->html;
}

std::string XmlCheck::failure() const {
    if (!m_state->failed) return {};
    if (m_state->html) return "uma página HTML";
    if (m_state->otherDocument) {
        if (m_state->others.empty())
            return "um XML que não nomeia a chave nem outra (elemento raiz " + shown(m_state->root, 64) + ")";
        std::string keys;
        for (const std::string& other : m_state->others)
            keys += (keys.empty() ? "" : ", ") + other;
        const size_t more = m_state->othersCount - m_state->others.size();
        return "o documento de outra chave (" + keys + (more ? " e mais " + std::to_string(more) : "") + ")";
    }
    if (!m_state->parser) return "o verificador de XML não pôde ser criado";
    return "XML mal formado na linha " + std::to_string(XML_GetCurrentLineNumber(m_state->parser)) + ", coluna " +
           std::to_string(XML_GetCurrentColumnNumber(m_state->parser) + 1) + ": " +
           XML_ErrorString(XML_GetErrorCode(m_state->parser));
}

BackgroundXmlCheck::BackgroundXmlCheck() = default;

BackgroundXmlCheck::~BackgroundXmlCheck() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_failed = true; // an unfinished check stops at once
    }
    m_changed.notify_all();
    m_thread.join();
}

bool BackgroundXmlCheck::feed(std::string_view chunk) {
    if (!m_thread.joinable()) {
        if (m_kept.size() + chunk.size() <= checkedAtOnce) {
            m_kept.append(chunk);
            return true;
        }
        m_thread = std::thread([this] { check(); });
        if (!m_kept.empty()) {
            std::lock_guard lock(m_mutex);
            m_queuedBytes += m_kept.size();
            m_queue.push_back(std::move(m_kept));
            m_kept.clear();
        }
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_failed || m_queuedBytes == 0 || m_queuedBytes + chunk.size() <= maxQueuedBytes; });
    if (m_failed) return false;
    m_queue.emplace_back(chunk);
    m_queuedBytes += chunk.size();
    m_changed.notify_all();
    return true;
}

bool BackgroundXmlCheck::finish() {
    if (!m_thread.joinable()) {
        const bool wellFormed = m_check.feed(m_kept) && m_check.finish();
        m_kept.clear();
        return wellFormed;
    }
    std::unique_lock lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_done; });
    return m_verdict;
}

void BackgroundXmlCheck::check() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_failed || m_closed || !m_queue.empty(); });
        if (m_failed) break;
        if (m_queue.empty()) { // closed, everything checked
            m_verdict = m_check.finish();
            break;
        }
        std::string chunk = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        const bool ok = m_check.feed(chunk);
        lock.lock();
        m_queuedBytes -= chunk.size();
        if (!ok) m_failed = true;
        m_changed.notify_all();
    }
    m_done = true;
    m_changed.notify_all();
}

} // namespace retrieval
