#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// A trace of what the program did, for the person who supports it on a machine they cannot see.
namespace retrieval {

// One readable line per step, each with the time since the trace began ("+0.052 s"), appended whole to a file that
// several runs may share; the wall clock is on its first line. Nothing secret goes in: the callers leave out
// credentials and Authorization values, and keep excerpts short.
class Trace {
public:
    // Appends to file ("-": standard error). A trace that cannot be opened or written is told once through
    // unwritable, and is silent from then on: it never changes what the run does.
    Trace(const std::string& file, std::function<void(const std::string& why)> unwritable);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // One line, "+1.234 s [document] text"; document may be empty.
    void line(std::string_view document, std::string_view text);

private:
    struct Sink; // the file, per platform
    void failed(const std::string& why);
    // Appends one whole line; false, with the system's reason in why, when it could not. Per platform.
    bool write(const std::string& whole, std::string& why);
    void begin();

    std::mutex m_mutex;
    std::unique_ptr<Sink> m_sink;
    std::function<void(const std::string&)> m_unwritable;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    bool m_silent = false;
};

// What one run tells the trace: every line names its document. Off without a trace, at the cost of a test.
class TraceOf {
public:
    TraceOf() = default;
    TraceOf(Trace* trace, std::string document) : m_trace(trace), m_document(std::move(document)) {}
    bool on() const { return m_trace != nullptr; }
    void operator()(std::string_view text) const {
        if (m_trace) m_trace->line(m_document, text);
    }

    // Header lines are told up to maxHeaderBytes a document (a server can send thousands); past that only counted.
    static constexpr size_t maxHeaderBytes = 64 * 1024;
    void header(std::string_view text) const {
        if (m_headerBytes + text.size() > maxHeaderBytes) {
            ++m_headersLeftOut;
            return;
        }
        m_headerBytes += text.size();
        (*this)(text);
    }
    // How many header lines were left out since last asked.
    size_t headersLeftOut() const { return std::exchange(m_headersLeftOut, 0); }

private:
    Trace* m_trace = nullptr;
    std::string m_document;
    // A document's exchanges come one after another: nobody else counts at once.
    mutable size_t m_headerBytes = 0;
    mutable size_t m_headersLeftOut = 0;
};

// At most max bytes of text (never cutting a UTF-8 character), its control characters blank, marked when cut.
std::string excerpt(std::string_view text, size_t max = 200);

// The text with the credentials of any address in it ("http://user:password@proxy") left out.
std::string withoutCredentials(std::string_view text);

// Where a start's trace goes when its command line does not say: BAIXARXML_TRACE, and on Windows then the value
// "Trace" under HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE, "Software\baixar-xml". Empty: no trace.
std::string traceFileFromTheSystem();

// This system and its version, for the trace's first line.
std::string systemDescription();

} // namespace retrieval
