#include "List.h"

#include "Text.h"

#include <utility>

namespace retrieval {

namespace {

// The first byte that is neither blank nor a control character (codes 0 to 32), or 0.
char firstVisibleOf(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 32) return c;
    return 0;
}

} // namespace

ListParser::ListParser(std::string_view commandLineCnpj, std::function<void(const ListProblem&)> problem)
    : m_defaultCnpj(trimmed(commandLineCnpj)), m_problem(std::move(problem)) {}

void ListParser::feed(std::string_view bytes) {
    // Windows editors and PowerShell begin a UTF-8 file with a byte-order mark, which is no part of its first line.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    while (m_atStart && !bytes.empty()) {
        if (bytes.front() != byteOrderMark[m_line.size()]) {
            m_atStart = false; // no mark: what was held of one is the line's beginning
            break;
        }
        m_line += bytes.front();
        bytes.remove_prefix(1);
        if (m_line.size() == byteOrderMark.size()) {
            m_line.clear();
            m_atStart = false;
        }
    }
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
    m_atStart = false;
    if (!m_line.empty() || m_lineTooLong) takeLine();
}

void ListParser::takeLine() {
    ++m_number;
    const auto problem = [&](std::string cnpj, std::string key, const char* what) {
        ++m_problems;
        if (m_problem)
            m_problem(
                {std::move(cnpj), std::move(key), "Linha " + std::to_string(m_number) + " da lista inválida: " + what});
    };
    if (m_lineTooLong) {
        const char first = m_firstVisible;
        m_line.clear();
        m_lineTooLong = false;
        m_firstVisible = 0;
        if (first != 0 && first != '#')
            problem(m_defaultCnpj, "", ("mais de " + std::to_string(maxListLineBytes) + " bytes").c_str());
        return;
    }
    const std::string line = trimmed(m_line);
    m_line.clear();
    if (line.empty() || line.front() == '#') return;
    const size_t semicolon = line.find(';');
    std::string cnpj = m_defaultCnpj;
    std::string key = line;
    if (semicolon != std::string::npos) {
        cnpj = trimmed(std::string_view(line).substr(0, semicolon));
        if (cnpj.empty()) cnpj = m_defaultCnpj;
        key = trimmed(std::string_view(line).substr(semicolon + 1));
    }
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
    return list;
}

ListRead readList(const ListSource& source, ListParser& parser, const std::atomic<bool>* cancelled,
                  std::string& failure) {
    std::string piece;
    for (;;) {
        if (cancelled && cancelled->load()) return ListRead::cancelled;
        piece.clear();
        const ListRead read = source(piece, failure);
        if (read == ListRead::more) {
            parser.feed(piece);
            continue;
        }
        if (read != ListRead::end) return read;
        parser.finish();
        // Asked to end while the last piece was awaited: the list was not read to its end for the host's sake.
        return cancelled && cancelled->load() ? ListRead::cancelled : ListRead::end;
    }
}

} // namespace retrieval
