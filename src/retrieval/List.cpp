#include "List.h"

#include "Text.h"

#include <algorithm>
#include <utility>

namespace retrieval {

namespace {

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16leMark = "\xFF\xFE";
constexpr std::string_view utf16beMark = "\xFE\xFF";
constexpr std::string_view utf32leMark{"\xFF\xFE\0\0", 4};
constexpr std::string_view utf32beMark{"\0\0\xFE\xFF", 4};
// How much of the first line, at most, is looked at for characters of two or four bytes without a mark.
constexpr size_t sampleBytes = 64;

constexpr const char* utf16WithoutMark =
    "está em UTF-16 sem marca de ordem de bytes (BOM); salve-a como UTF-8 ou UTF-16 com BOM";
constexpr const char* utf32 = "está em UTF-32; salve-a como UTF-8 ou UTF-16 com BOM";
constexpr const char* unpairedSurrogate = "contém um surrogate UTF-16 sem par";
constexpr const char* halfAUnit = "termina no meio de um caractere UTF-16";

// The first byte that is neither blank nor a control character (codes 0 to 32), or 0.
char firstVisibleOf(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 32) return c;
    return 0;
}

enum class Match { yes, notYetKnown, no };

Match beginsWith(std::string_view head, std::string_view mark, bool atEnd) {
    if (head.starts_with(mark)) return Match::yes;
    if (!atEnd && mark.starts_with(head)) return Match::notYetKnown;
    return Match::no;
}

// Whether the sample is ASCII in characters of width bytes, without a mark: every byte NUL but the one at textAt
// of each character, which mostly is not. Two characters at least, so that a NUL or two in UTF-8 is not taken for it.
bool looksLikeWideAscii(std::string_view sample, size_t width, size_t textAt) {
    if (sample.size() < 2 * width) return false;
    size_t text = 0;
    for (size_t i = 0; i < sample.size(); ++i) {
        if (i % width != textAt && sample[i] != '\0') return false;
        if (i % width == textAt && sample[i] != '\0') ++text;
    }
    return 2 * text > sample.size() / width;
}

void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | codePoint >> 18);
        out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

ListParser::ListParser(std::string_view commandLineCnpj, std::function<void(const ListProblem&)> problem)
    : m_defaultCnpj(trimmed(commandLineCnpj)), m_problem(std::move(problem)) {}

void ListParser::feed(std::string_view bytes) {
    if (m_encoding != Encoding::undecided) return decode(bytes);
    m_head.append(bytes);
    if (!decideEncoding(false)) return;
    const std::string head = std::move(m_head);
    m_head.clear();
    decode(head);
}

// From the list's first bytes: Windows editors and PowerShell begin a file with a byte-order mark (Notepad's
// "Unicode" and PowerShell 5's Out-File UTF-16 LE's), which is no part of its first line. Held until they tell.
bool ListParser::decideEncoding(bool atEnd) {
    struct Mark {
        std::string_view bytes;
        Encoding encoding;
    };
    // UTF-32 LE's mark begins with UTF-16 LE's: it is looked for first.
    const Mark marks[] = {{utf32leMark, Encoding::refused},
                          {utf32beMark, Encoding::refused},
                          {utf8Mark, Encoding::utf8},
                          {utf16leMark, Encoding::utf16le},
                          {utf16beMark, Encoding::utf16be}};
    for (const Mark& mark : marks) {
        const Match match = beginsWith(m_head, mark.bytes, atEnd);
        if (match == Match::notYetKnown) return false;
        if (match == Match::no) continue;
        m_encoding = mark.encoding;
        m_head.erase(0, mark.bytes.size());
        if (m_encoding == Encoding::refused) m_refusal = utf32;
        return true;
    }
    // No mark: UTF-8, unless the first line's ASCII comes with NULs between its bytes.
    const size_t lineEnd = m_head.find_first_of("\r\n");
    if (lineEnd == std::string::npos && m_head.size() < sampleBytes && !atEnd) return false;
    const std::string_view sample = std::string_view(m_head).substr(0, std::min(lineEnd, sampleBytes));
    m_encoding = Encoding::utf8;
    if (looksLikeWideAscii(sample, 4, 0) || looksLikeWideAscii(sample, 4, 3)) {
        m_encoding = Encoding::refused;
        m_refusal = utf32;
    } else if (looksLikeWideAscii(sample, 2, 0) || looksLikeWideAscii(sample, 2, 1)) {
        m_encoding = Encoding::refused;
        m_refusal = utf16WithoutMark;
    }
    return true;
}

void ListParser::decode(std::string_view bytes) {
    if (m_encoding == Encoding::utf8) split(bytes);
    if (m_encoding == Encoding::utf16le || m_encoding == Encoding::utf16be) decodeUtf16(bytes);
}

// A piece of UTF-16 as UTF-8: a code unit's bytes or a surrogate pair's units may come in different pieces.
void ListParser::decodeUtf16(std::string_view bytes) {
    const bool littleEndian = m_encoding == Encoding::utf16le;
    m_decoded.clear();
    size_t at = 0;
    for (;;) {
        unsigned first = 0;
        if (m_oddByte >= 0) {
            first = static_cast<unsigned>(m_oddByte);
        } else if (at < bytes.size()) {
            first = static_cast<unsigned char>(bytes[at++]);
        } else {
            break;
        }
        if (at == bytes.size()) {
            m_oddByte = static_cast<int>(first);
            break;
        }
        const unsigned second = static_cast<unsigned char>(bytes[at++]);
        m_oddByte = -1;
        const unsigned unit = littleEndian ? first | second << 8 : first << 8 | second;
        if (m_highSurrogate != 0) {
            const unsigned high = m_highSurrogate;
            m_highSurrogate = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                appendUtf8(m_decoded, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            flaw(unpairedSurrogate);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            m_highSurrogate = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            flaw(unpairedSurrogate);
        else
            appendUtf8(m_decoded, unit);
    }
    split(m_decoded);
    m_decoded.clear();
}

// What the decoding found wrong belongs to the line being read once the text before it is split off.
void ListParser::flaw(const char* what) {
    split(m_decoded);
    m_decoded.clear();
    if (!m_lineFlaw) m_lineFlaw = what;
}

void ListParser::split(std::string_view bytes) {
    while (!bytes.empty()) {
        // CR LF is one line end, even when a piece ends between the two.
        if (m_afterCr && bytes.front() == '\n') bytes.remove_prefix(1);
        m_afterCr = false;
        if (bytes.empty()) return;
        // LF, CR LF and CR alone (older tools' exports) all end a line.
        const size_t end = bytes.find_first_of("\r\n");
        const std::string_view part = bytes.substr(0, end);
        if (!m_lineTooLong && m_line.size() + part.size() <= maxListLineBytes) {
            m_line.append(part);
        } else {
            // Nothing more of it is kept; its first visible byte still tells a comment or a blank line.
            if (!m_lineTooLong) m_firstVisible = firstVisibleOf(m_line);
            m_lineTooLong = true;
            if (m_firstVisible == 0) m_firstVisible = firstVisibleOf(part);
        }
        if (end == std::string_view::npos) return;
        m_afterCr = bytes[end] == '\r';
        takeLine();
        bytes.remove_prefix(end + 1);
    }
}

void ListParser::finish() {
    if (m_encoding == Encoding::undecided) {
        decideEncoding(true);
        const std::string head = std::move(m_head);
        m_head.clear();
        decode(head);
    }
    if (m_highSurrogate != 0) flaw(unpairedSurrogate);
    if (m_oddByte >= 0) flaw(halfAUnit);
    m_highSurrogate = 0;
    m_oddByte = -1;
    if (!m_line.empty() || m_lineTooLong || m_lineFlaw) takeLine();
}

void ListParser::takeLine() {
    ++m_number;
    const auto problem = [&](std::string cnpj, std::string key, const char* what) {
        ++m_problems;
        if (m_problem)
            m_problem(
                {std::move(cnpj), std::move(key), "Linha " + std::to_string(m_number) + " da lista inválida: " + what});
    };
    const char* const flaw = m_lineFlaw;
    m_lineFlaw = nullptr;
    if (m_lineTooLong) {
        const char first = m_firstVisible;
        m_line.clear();
        m_lineTooLong = false;
        m_firstVisible = 0;
        if (first != 0 && first != '#')
            problem(m_defaultCnpj, "", ("mais de " + std::to_string(maxListLineBytes) + " bytes").c_str());
        return;
    }
    // A NUL is no blank: the ends' would be trimmed off a key.
    const bool holdsNul = m_line.find('\0') != std::string::npos;
    const std::string line = trimmed(m_line);
    m_line.clear();
    if (line.starts_with('#') || (line.empty() && !flaw && !holdsNul)) return;
    const size_t semicolon = line.find(';');
    std::string cnpj = m_defaultCnpj;
    std::string key = line;
    if (semicolon != std::string::npos) {
        cnpj = trimmed(std::string_view(line).substr(0, semicolon));
        if (cnpj.empty()) cnpj = m_defaultCnpj;
        key = trimmed(std::string_view(line).substr(semicolon + 1));
    }
    if (flaw) return problem(cnpj, key, flaw);
    if (holdsNul) return problem(cnpj, key, "contém um byte NUL");
    if (!isValidUtf8(line) || !isValidUtf8(cnpj)) return problem(cnpj, key, "não é texto UTF-8");
    if (key.find(';') != std::string::npos) return problem(cnpj, key, "mais de um ';'");
    if (key.empty()) return problem(cnpj, key, "sem chave");
    if (cnpj.empty()) return problem(cnpj, key, "sem CNPJ");
    if (!m_seen.insert(cnpjForAddress(cnpj), key)) {
        ++m_duplicates;
        return;
    }
    m_ready.push_back({std::move(cnpj), std::move(key)});
}

std::optional<ListedDocument> ListParser::take() {
    if (m_ready.empty()) return std::nullopt;
    ListedDocument next = std::move(m_ready.front());
    m_ready.pop_front();
    return next;
}

ParsedList parseList(std::string_view text, std::string_view commandLineCnpj) {
    ParsedList list;
    ListParser parser(commandLineCnpj, [&](const ListProblem& problem) { list.problems.push_back(problem); });
    parser.feed(text);
    parser.finish();
    while (std::optional<ListedDocument> document = parser.take())
        list.documents.push_back(std::move(*document));
    list.duplicates = parser.duplicates();
    list.refusal = parser.refusal();
    return list;
}

ListRead readList(const ListSource& source, ListParser& parser, const std::atomic<bool>* cancelled,
                  std::string& failure) {
    std::string piece;
    for (;;) {
        if (cancelled && cancelled->load()) return ListRead::cancelled;
        piece.clear();
        const ListRead read = source(piece, failure);
        if (read == ListRead::more) parser.feed(piece);
        if (read == ListRead::end) parser.finish();
        if (!parser.refusal().empty()) {
            failure = parser.refusal();
            return ListRead::failed;
        }
        if (read == ListRead::more) continue;
        if (read != ListRead::end) return read;
        // Asked to end while the last piece was awaited: the list was not read to its end for the host's sake.
        return cancelled && cancelled->load() ? ListRead::cancelled : ListRead::end;
    }
}

} // namespace retrieval
