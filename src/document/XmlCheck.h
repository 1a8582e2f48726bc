#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace retrieval {

// Whether a body begins as an HTML page does (<!DOCTYPE html>, <html>), in any case, after what may come first
// within its first few KiB (a byte-order mark, blanks, an XML declaration, comments, processing instructions): an
// error or sign-in page where a document or the query's answer was expected.
bool startsAsHtmlPage(std::string_view body);

// Checks, chunk by chunk as it streams, that a body is one well-formed XML document and not an HTML page.
class XmlCheck {
public:
    XmlCheck();
    ~XmlCheck();
    XmlCheck(const XmlCheck&) = delete;
    XmlCheck& operator=(const XmlCheck&) = delete;

    // The access key the body must be the document of, before the first feed(). A body's identity is the key in the
    // Id of its signed part (infNFe Id="NFe…", infCte Id="CTe…", infMDFe Id="MDFe…": a model's prefix and 44
    // digits); of a body with none, the whole text of the identity element of an event, a summary or a protocol
    // (infEvento/chNFe, resNFe/chNFe, infProt/chCTe…). Keys elsewhere in it name other documents. A well-formed
    // body whose identity is not the key is no document of the key. Only a key of 44 digits (its punctuation
    // aside) can be named; any other is not looked for.
    void expectKey(std::string_view key);

    bool feed(std::string_view chunk);
    // True when everything fed makes one complete document (of the key, when one is expected).
    bool finish();
    // Why the bytes are no document, once feed() or finish() said so: expat's words with the line and column, that
    // it is an HTML page, or what the XML is instead, with what a document of no key says of itself (its cStat and
    // xMotivo, else its first texts; each cut short).
    std::string failure() const;
    // Whether what was refused is an HTML page (an error or sign-in page), not a broken document.
    bool isHtmlPage() const;
    // Whether what was refused is well-formed XML that is not the key's document: an error document, another key's.
    bool isOtherDocument() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The same check on a thread of its own, so that checking a large body overlaps receiving it. At most
// maxQueuedBytes wait to be checked; feed() waits while the queue is full. The first checkedAtOnce bytes are kept
// and checked on the caller's thread at finish(), or by the thread once more come: a small document is checked
// once it has all arrived, after its connection has gone on to the next transfer, and without a thread.
class BackgroundXmlCheck {
public:
    static constexpr size_t maxQueuedBytes = 1024 * 1024;
    static constexpr size_t checkedAtOnce = 64 * 1024;
    static constexpr size_t wakeAtBytes = 128 * 1024;

    BackgroundXmlCheck();
    ~BackgroundXmlCheck();
    BackgroundXmlCheck(const BackgroundXmlCheck&) = delete;
    BackgroundXmlCheck& operator=(const BackgroundXmlCheck&) = delete;

    // See XmlCheck::expectKey; before the first feed().
    void expectKey(std::string_view key) { m_check.expectKey(key); }
    // Queues a copy of the chunk; false once the bytes checked so far are no document.
    bool feed(std::string_view chunk);
    // Waits until every byte fed is checked; true when they make one complete document.
    bool finish();
    // Whether the check runs on its own thread (the body went past checkedAtOnce), or finish() does it all.
    bool checkingBeside() const { return m_thread.joinable(); }
    // Why the bytes are no document, once finish() said so (see XmlCheck::failure).
    std::string failure() const { return m_check.failure(); }
    bool isHtmlPage() const { return m_check.isHtmlPage(); }
    bool isOtherDocument() const { return m_check.isOtherDocument(); }

private:
    void check();

    XmlCheck m_check;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_queue;
    // The buffers the check is done with, for the next chunks: a body's chunks reuse a few buffers, where a new one
    // each made the allocator give memory back and take it again, page by page.
    std::vector<std::string> m_spare;
    size_t m_queuedBytes = 0; // fed and not yet checked, those being checked included
    bool m_checkerWaits = false;
    bool m_feederWaits = false;
    bool m_closed = false;
    bool m_failed = false;
    bool m_done = false;
    bool m_verdict = false;
    std::string m_kept;   // the bytes fed before the thread starts, not checked yet
    std::thread m_thread; // started by the first byte past checkedAtOnce
};

} // namespace retrieval
