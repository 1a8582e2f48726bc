#pragma once

#include "DocumentSet.h"

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace retrieval {

// One document of a list: its CNPJ (the line's own, or the command line's) and key, trimmed.
struct ListedDocument {
    std::string cnpj;
    std::string key;
};

// A line that names no document, with what the output says of it.
struct ListProblem {
    std::string cnpj;
    std::string key;     // what stands where the key would be
    std::string message; // "Linha 3 da lista inválida: …"
};

// The longest line a list may have; a longer one names no document (unless blank or a comment) and is not kept.
inline constexpr size_t maxListLineBytes = 4096;

// A list of documents, one a line: KEY (with commandLineCnpj) or CNPJ;KEY. Blank lines and lines beginning with #
// are skipped; LF, CR LF and CR alone each end a line. UTF-8, with or without its byte-order mark, and UTF-16 (LE
// or BE) with its mark, converted to UTF-8 as it comes; a list in another encoding (UTF-16 without its mark,
// UTF-32) is refused whole. A document is the same when its CNPJ's digits and letters and its key are. Read a piece
// at a time in bounded memory: a line that names no document is handed to problem as soon as its end arrives, and
// not kept; a document waits to be taken, and once taken only what the fetched-once rule needs of it stays
// (DocumentSet).
class ListParser {
public:
    ListParser(std::string_view commandLineCnpj, std::function<void(const ListProblem&)> problem);

    void feed(std::string_view bytes);
    // The last line, which may have no line end.
    void finish();

    // The next document read and not yet taken, in the list's order, each once; none while the pieces fed so far
    // hold no more.
    std::optional<ListedDocument> take();
    size_t listed() const { return m_seen.size(); } // documents read so far, each once
    size_t problems() const { return m_problems; }
    size_t duplicates() const { return m_duplicates; } // lines naming a document listed before
    // Why the list is not read at all (an encoding it does not read), in words for its reader; empty while it is.
    const std::string& refusal() const { return m_refusal; }

private:
    enum class Encoding { undecided, utf8, utf16le, utf16be, refused };

    bool decideEncoding(bool atEnd);
    void decode(std::string_view bytes);
    void decodeUtf16(std::string_view bytes);
    void flaw(const char* what);
    void split(std::string_view text);
    void takeLine();

    Encoding m_encoding = Encoding::undecided;
    std::string m_head;    // the first bytes, held until they tell the encoding
    std::string m_decoded; // a piece of UTF-16, as UTF-8
    int m_oddByte = -1;    // the first byte of a code unit split across pieces
    unsigned m_highSurrogate = 0;
    const char* m_lineFlaw = nullptr; // what the decoding found wrong in the line being read
    std::string m_refusal;

    std::string m_defaultCnpj;
    std::function<void(const ListProblem&)> m_problem;
    std::deque<ListedDocument> m_ready; // read and not yet taken, each once, in the order first listed
    DocumentSet m_seen;
    std::string m_line;
    bool m_lineTooLong = false;
    char m_firstVisible = 0; // of a line too long to keep
    bool m_afterCr = false;  // the last line ended with CR: an LF next is part of its end
    size_t m_number = 0;
    size_t m_problems = 0;
    size_t m_duplicates = 0;
};

struct ParsedList {
    std::vector<ListedDocument> documents;
    std::vector<ListProblem> problems;
    size_t duplicates = 0;
    std::string refusal;
};

// A whole list at once, its problems kept.
ParsedList parseList(std::string_view text, std::string_view commandLineCnpj);

// Where a list's bytes come from, a piece at a time: more (piece holds the next bytes), end, failed (failure says
// why, in the system's words) or cancelled (asked to end while it waited for input).
enum class ListRead { more, end, failed, cancelled };
using ListSource = std::function<ListRead(std::string& piece, std::string& failure)>;

// The file named by UTF-8 text, or ("-") standard input, which is waited for only until cancelled is set.
ListSource listSource(const std::string& file, const std::atomic<bool>* cancelled);

// Reads all of source through parser; stops at a failure (a list the parser refuses is one), or once cancelled is
// set.
ListRead readList(const ListSource& source, ListParser& parser, const std::atomic<bool>* cancelled,
                  std::string& failure);

} // namespace retrieval
