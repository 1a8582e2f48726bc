#include "XmlCheck.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <random>
#include <string>
#include <strings.h>

namespace retrieval {

struct XmlCheck::State {
    XML_Parser parser = nullptr;
    bool failed = false;
    bool sawRoot = false;
    bool html = false;
    bool fedAny = false;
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
    XML_SetStartElementHandler(m_state->parser, [](void* userData, const XML_Char* name, const XML_Char**) {
        auto* state = static_cast<State*>(userData);
        if (state->sawRoot) return;
        state->sawRoot = true;
        // A server that answers 200 with its XHTML error page has not sent a document.
        if (strcasecmp(name, "html") == 0) {
            state->failed = true;
            state->html = true;
            XML_StopParser(state->parser, XML_FALSE);
        }
    });
}

XmlCheck::~XmlCheck() {
    if (m_state->parser) XML_ParserFree(m_state->parser);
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
    return !m_state->failed;
}

bool XmlCheck::isHtmlPage() const {
    return m_state->failed && m_state->html;
}

std::string XmlCheck::failure() const {
    if (!m_state->failed) return {};
    if (m_state->html) return "uma página HTML";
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
