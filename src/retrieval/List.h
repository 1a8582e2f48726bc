#pragma once

#include <string>
#include <string_view>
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

struct ParsedList {
    std::vector<ListedDocument> documents; // each once, in the order first listed
    std::vector<ListProblem> problems;
    size_t duplicates = 0; // lines naming a document listed before
};

// A list of documents, one a line: KEY (with commandLineCnpj) or CNPJ;KEY. Blank lines and lines beginning with #
// are skipped; a line ending in CR LF counts as ending in LF; a leading byte-order mark is skipped. A document is the
// same when its CNPJ's digits and letters and its key are.
ParsedList parseList(std::string_view text, std::string_view commandLineCnpj);

// The bytes of a list file named by UTF-8 text; false when it cannot be read.
bool readListFile(const std::string& file, std::string& text);

} // namespace retrieval
