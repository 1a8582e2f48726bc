#include "List.h"

#include "Text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

namespace retrieval {

ParsedList parseList(std::string_view text, std::string_view commandLineCnpj) {
    ParsedList list;
    std::set<std::pair<std::string, std::string>> seen;
    const std::string defaultCnpj = trimmed(commandLineCnpj);
    size_t number = 0;
    // Windows editors and PowerShell begin a UTF-8 file with a byte-order mark, which is no part of its first line.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const size_t semicolon = line.find(';');
        std::string cnpj = defaultCnpj;
        std::string key = line;
        if (semicolon != std::string::npos) {
            cnpj = trimmed(std::string_view(line).substr(0, semicolon));
            if (cnpj.empty()) cnpj = defaultCnpj;
            key = trimmed(std::string_view(line).substr(semicolon + 1));
        }
        std::string problem;
        if (!isValidUtf8(line) || !isValidUtf8(cnpj))
            problem = "não é texto UTF-8";
        else if (key.find(';') != std::string::npos)
            problem = "mais de um ';'";
        else if (key.empty())
            problem = "sem chave";
        else if (cnpj.empty())
            problem = "sem CNPJ";
        if (!problem.empty()) {
            list.problems.push_back({cnpj, key, "Linha " + std::to_string(number) + " da lista inválida: " + problem});
            continue;
        }
        if (!seen.emplace(cnpjForAddress(cnpj), key).second) {
            ++list.duplicates;
            continue;
        }
        list.documents.push_back({std::move(cnpj), std::move(key)});
    }
    return list;
}

bool readListFile(const std::string& file, std::string& text) {
    std::ifstream in(std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(file.data()), file.size())),
                     std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

} // namespace retrieval
