#include "XmlCheck.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "AccessKey.h"
#include "Text.h"

namespace retrieval {

namespace {

constexpr std::string_view blanks = " \t\r\n";

// How far the start of a body is looked at for a page's doctype or html element.
constexpr size_t htmlLookBytes = 4 * 1024;

enum class HtmlLook { page, notPage, undecided };

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Whether the bytes start as an HTML page does: <!DOCTYPE html> or <html>, in any case, after what may come before
// either (a byte-order mark, blanks, an XML declaration, comments, processing instructions, in any order).
// Undecided while they end before telling.
HtmlLook htmlLook(std::string_view head) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (head.size() < bom.size() && bom.starts_with(head)) return HtmlLook::undecided;
    if (head.starts_with(bom)) head.remove_prefix(bom.size());
    for (;;) {
        head.remove_prefix(std::min(head.find_first_not_of(blanks), head.size()));
        if (head.empty()) return HtmlLook::undecided;
        std::string_view end;
        if (head.starts_with("<?"))
            end = "?>";
        else if (head.starts_with("<!--"))
            end = "-->";
        if (!end.empty()) {
            const size_t at = head.find(end, 2);
            if (at == std::string_view::npos) return HtmlLook::undecided;
            head.remove_prefix(at + end.size());
            continue;
        }
        bool cutShort = std::string_view("<!--").starts_with(head);
        for (const std::string_view page : {"<!doctype html", "<html"}) {
            if (head.size() <= page.size()) {
                cutShort = cutShort || startsWithNoCase(page, head);
                continue;
            }
            if (!startsWithNoCase(head, page)) continue;
            // The name ends there: <html>, <html lang="pt">, <!DOCTYPE html PUBLIC …>, not <htmlx>.
            const char after = head[page.size()];
            return blanks.find(after) != std::string_view::npos || after == '>' || (after == '/' && page == "<html")
                       ? HtmlLook::page
                       : HtmlLook::notPage;
        }
        return cutShort ? HtmlLook::undecided : HtmlLook::notPage;
    }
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

// A body's identity, the key whose document it is: the key of the first Id of a signed part (an element named
// inf…, its Id a model's prefix and 44 digits: infNFe Id="NFe…", infCte Id="CTe…", infMDFe Id="MDFe…"); a body
// with none, the whole text of the first identity element of an event, a summary or a protocol (a ch… element
// inside infEvento, res…, prot… or infProt: infEvento/chNFe, resNFe/chNFe, infProt/chCTe). Keys anywhere else
// (an MDF-e's infDoc/infNFe/chNFe, a CT-e's infNFe/chave, a complement's infCteComp/chCTe) name other documents.
bool isSignedPart(std::string_view local) {
    return local.starts_with("inf");
}

bool holdsIdentityElement(std::string_view local) {
    const auto namedAfter = [&](std::string_view prefix) {
        return local.size() > prefix.size() && local.starts_with(prefix) && local[prefix.size()] >= 'A' &&
               local[prefix.size()] <= 'Z';
    };
    return local == "infEvento" || local == "infProt" || namedAfter("res") || namedAfter("prot");
}

bool isIdentityElement(std::string_view local) {
    return local.starts_with("ch");
}

// The text of an element while it can still be a key's whole text: blanks, 44 digits, blanks. Of any length, and
// cut anywhere: only the digits are kept.
class KeyText {
public:
    void clear() {
        m_digits.clear();
        m_stage = Stage::before;
    }
    void add(std::string_view data) {
        for (const char c : data) {
            if (m_stage == Stage::none) return;
            const bool digit = c >= '0' && c <= '9';
            const bool blank = blanks.find(c) != std::string_view::npos;
            if (digit && m_stage != Stage::after && m_digits.size() < keyDigits) {
                m_digits += c;
                m_stage = Stage::digits;
            } else if (blank && (m_stage != Stage::digits || m_digits.size() == keyDigits)) {
                if (m_stage == Stage::digits) m_stage = Stage::after;
            } else {
                m_stage = Stage::none;
            }
        }
    }
    // The key, or empty.
    std::string_view key() const {
        return m_stage != Stage::none && m_digits.size() == keyDigits ? std::string_view(m_digits) : std::string_view();
    }

private:
    enum class Stage { before, digits, after, none };
    std::string m_digits;
    Stage m_stage = Stage::before;
};

// An element's text as a refusal shows it: its blanks trimmed, at most maxBytes of it kept (on a character's
// boundary), and how many bytes past them were left out.
class TextExcerpt {
public:
    static constexpr size_t maxBytes = 100;

    void clear() {
        m_text.clear();
        m_full = false;
        m_left = m_blanksAfter = 0;
    }
    void add(std::string_view data) {
        if (m_text.empty() && !m_full) data.remove_prefix(std::min(data.find_first_not_of(blanks), data.size()));
        if (!m_full) {
            size_t taken = std::min(data.size(), maxBytes - m_text.size());
            // Expat hands over UTF-8 in whole characters: a cut backs off to the start of the one it falls in.
            while (taken < data.size() && taken > 0 && (static_cast<unsigned char>(data[taken]) & 0xC0) == 0x80)
                --taken;
            m_text.append(data.substr(0, taken));
            data.remove_prefix(taken);
            m_full = !data.empty();
        }
        // Past the kept bytes only their count matters, up to the last that is no blank.
        if (const size_t last = data.find_last_not_of(blanks); last != std::string_view::npos) {
            m_left += m_blanksAfter + last + 1;
            m_blanksAfter = data.size() - last - 1;
        } else {
            m_blanksAfter += data.size();
        }
    }
    bool empty() const { return m_text.empty(); }
    // The element's name (shown already) and its text, a number bare, other text quoted: cStat 656, xMotivo "…".
    std::string shownAs(std::string_view name) const {
        std::string_view text = m_text;
        if (!m_left) text = text.substr(0, text.find_last_not_of(blanks) + 1);
        const bool number =
            !m_left && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        const std::string cut = m_left ? "… (mais " + std::to_string(m_left) + " bytes)" : "";
        const std::string shownText = shown(text, maxBytes) + cut;
        return std::string(name) + " " + (number ? shownText : "\"" + shownText + "\"");
    }

private:
    std::string m_text;
    bool m_full = false;
    size_t m_left = 0, m_blanksAfter = 0;
};

struct NamedText {
    std::string name;
    TextExcerpt text;
};

} // namespace

struct XmlCheck::State {
    XML_Parser parser = nullptr;
    bool failed = false;
    bool sawRoot = false;
    bool html = false;
    // The first bytes, held back from the parser until they tell whether the body starts as an HTML page does.
    std::string head;
    bool looked = false;
    // The key looked for, and the body's identity (see isSignedPart): the first signed part's key, else the first
    // identity element's.
    std::string key;
    std::string signedKey, elementKey;
    std::string root;
    bool otherDocument = false;
    int depth = 0;
    // The depths of the elements open that hold an identity element, the innermost last, while one is looked for.
    static constexpr size_t maxHolders = 8;
    std::vector<int> holders;
    // The identity element open at keyDepth, while it has no element inside.
    int keyDepth = -1;
    KeyText keyText;
    // What a document that is none of a key says of itself: its status (cStat, xMotivo) and its first texts, each
    // an element with no element inside. The one open at reasonDepth collects its text into reasonText.
    static constexpr size_t maxReasonTexts = 3;
    NamedText status[2]{{"cStat", {}}, {"xMotivo", {}}};
    std::vector<NamedText> firstTexts;
    int reasonDepth = -1;
    NamedText* reasonSlot = nullptr; // a status, or candidate for the first texts
    NamedText candidate;
    TextExcerpt reasonText;

    // The first bytes have told what they start as: a page is refused, else they go to the parser.
    void lookedAt(HtmlLook look) {
        looked = true;
        html = failed = look == HtmlLook::page;
        parse(head);
        std::string().swap(head);
    }

    void parse(std::string_view bytes) {
        while (!failed && !bytes.empty()) {
            const size_t piece = std::min<size_t>(bytes.size(), INT_MAX);
            if (XML_Parse(parser, bytes.data(), static_cast<int>(piece), XML_FALSE) != XML_STATUS_OK) failed = true;
            bytes.remove_prefix(piece);
        }
    }

    std::string reason() const {
        std::string said;
        const auto add = [&](const NamedText& named) {
            said += (said.empty() ? "" : ", ") + named.text.shownAs(named.name);
        };
        for (const NamedText& named : status)
            if (!named.text.empty()) add(named);
        if (said.empty())
            for (const NamedText& named : firstTexts)
                add(named);
        return said;
    }

    std::string_view identity() const { return signedKey.empty() ? elementKey : signedKey; }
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
    return htmlLook(body.substr(0, htmlLookBytes)) == HtmlLook::page;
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
        const std::string_view local = localName(name);
        state->keyDepth = -1;
        if (state->signedKey.empty()) {
            if (isSignedPart(local))
                for (const XML_Char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2)
                    if (std::string_view(attribute[0]) == "Id")
                        if (const std::string_view digits = keyOfId(attribute[1]); !digits.empty()) {
                            state->signedKey = digits;
                            break;
                        }
            if (state->elementKey.empty()) {
                if (!state->holders.empty() && state->holders.back() == state->depth - 1 && isIdentityElement(local)) {
                    state->keyDepth = state->depth;
                    state->keyText.clear();
                }
                if (state->holders.size() < State::maxHolders && holdsIdentityElement(local))
                    state->holders.push_back(state->depth);
            }
        }
        state->reasonDepth = state->depth;
        state->reasonSlot = nullptr;
        for (NamedText& status : state->status)
            if (status.text.empty() && local == status.name) state->reasonSlot = &status;
        if (!state->reasonSlot && state->firstTexts.size() < State::maxReasonTexts) {
            state->candidate.name = shown(local, 64);
            state->reasonSlot = &state->candidate;
        }
        state->reasonText.clear();
    });
    XML_SetEndElementHandler(m_state->parser, [](void* userData, const XML_Char*) {
        auto* state = static_cast<State*>(userData);
        if (state->keyDepth == state->depth && state->elementKey.empty()) state->elementKey = state->keyText.key();
        state->keyDepth = -1;
        if (!state->holders.empty() && state->holders.back() == state->depth) state->holders.pop_back();
        if (state->reasonDepth == state->depth && state->reasonSlot && !state->reasonText.empty()) {
            state->reasonSlot->text = state->reasonText;
            if (state->reasonSlot == &state->candidate) state->firstTexts.push_back(state->candidate);
        }
        state->reasonDepth = -1;
        --state->depth;
    });
    XML_SetCharacterDataHandler(m_state->parser, [](void* userData, const XML_Char* data, int length) {
        auto* state = static_cast<State*>(userData);
        if (state->keyDepth == state->depth) state->keyText.add(std::string_view(data, static_cast<size_t>(length)));
        if (state->reasonDepth == state->depth && state->reasonSlot)
            state->reasonText.add(std::string_view(data, static_cast<size_t>(length)));
    });
}

XmlCheck::~XmlCheck() {
    if (m_state->parser) XML_ParserFree(m_state->parser);
}

void XmlCheck::expectKey(std::string_view key) {
    m_state->key = keyDigitsOf(key);
}

bool XmlCheck::feed(std::string_view chunk) {
    State& state = *m_state;
    if (state.failed) return false;
    // A page is told as the page it is, a sign-in page that is no XML (<!doctype html> in lower case, a <br> left
    // open) too: its first bytes wait until they say whether they start as one, however they were cut.
    if (!state.looked) {
        const size_t taken = std::min(chunk.size(), htmlLookBytes - state.head.size());
        state.head.append(chunk.substr(0, taken));
        chunk.remove_prefix(taken);
        const HtmlLook look = htmlLook(state.head);
        if (look == HtmlLook::undecided && state.head.size() < htmlLookBytes) return true;
        state.lookedAt(look);
    }
    state.parse(chunk);
    return !state.failed;
}

bool XmlCheck::finish() {
    State& state = *m_state;
    if (!state.looked && !state.failed) state.lookedAt(htmlLook(state.head));
    if (state.failed) return false;
    if (XML_Parse(state.parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK) state.failed = true;
    if (!state.failed && !state.key.empty() && state.identity() != state.key) state.failed = state.otherDocument = true;
    return !state.failed;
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
        if (!m_state->identity().empty()) return "o documento é da chave " + std::string(m_state->identity());
        const std::string reason = m_state->reason();
        return "um XML que não é o documento de chave alguma (elemento raiz " + shown(m_state->root, 64) +
               (reason.empty() ? "" : "; " + reason) + ")";
    }
    if (!m_state->parser) return "o verificador de XML não pôde ser criado";
    return "XML mal formado na linha " + std::to_string(XML_GetCurrentLineNumber(m_state->parser)) + ", coluna " +
           std::to_string(XML_GetCurrentColumnNumber(m_state->parser) + 1) + ": " +
           XML_ErrorString(XML_GetErrorCode(m_state->parser));
}

BackgroundXmlCheck::BackgroundXmlCheck() = default;

// A joinable std::thread must be joined before it is destroyed, or the program terminates. The
// worker still finishes the chunk it is parsing.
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
            if (m_checkerWaits) m_changed.notify_all();
        }
    }
    std::string copy;
    {
        std::unique_lock lock(m_mutex);
        const auto room = [&] {
            return m_failed || m_queuedBytes == 0 || m_queuedBytes + chunk.size() <= maxQueuedBytes;
        };
        if (!room()) {
            // What waits may be less than a batch, which a check waiting for one would never take.
            if (m_checkerWaits) m_changed.notify_all();
            m_feederWaits = true;
            m_changed.wait(lock, room);
            m_feederWaits = false;
        }
        if (m_failed) return false;
        if (!m_spare.empty()) {
            copy = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_queuedBytes += chunk.size(); // counted now: the room is this chunk's while it is copied
    }
    copy.assign(chunk);
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(copy));
    // A waiting check is woken for a batch, not for each chunk: the transfer hands one over every few
    // microseconds, and a wake-up costs about as much as checking it.
    if (m_checkerWaits && m_queuedBytes >= wakeAtBytes) m_changed.notify_all();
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
    // Every chunk waiting is taken at once: the check and the transfer meet at the lock once a batch.
    constexpr size_t maxSpare = maxQueuedBytes / (16 * 1024);
    std::vector<std::string> batch;
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto work = [&] { return m_failed || m_closed || !m_queue.empty(); };
        if (!work()) {
            m_checkerWaits = true;
            m_changed.wait(lock, work);
            m_checkerWaits = false;
        }
        if (m_failed) break;
        if (m_queue.empty()) { // closed, everything checked
            m_verdict = m_check.finish();
            break;
        }
        batch.swap(m_queue);
        lock.unlock();
        bool ok = true;
        size_t checked = 0;
        for (const std::string& chunk : batch) {
            ok = ok && m_check.feed(chunk);
            checked += chunk.size();
        }
        lock.lock();
        m_queuedBytes -= checked;
        if (!ok) m_failed = true;
        for (std::string& chunk : batch)
            if (m_spare.size() < maxSpare) m_spare.push_back(std::move(chunk));
        batch.clear();
        if (m_feederWaits || m_failed) m_changed.notify_all();
    }
    m_done = true;
    m_changed.notify_all();
}

} // namespace retrieval
