// A list of documents from any bytes, and the unattended face's lines for what it names.
#include "FuzzCheck.h"
#include "List.h"
#include "Report.h"
#include "Text.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

// A line of output: one line, valid UTF-8, no control characters but the line end (and, in the text line, the
// two tabs between its three fields).
void checkLine(const std::string& line, size_t tabs) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    FUZZ_CHECK(retrieval::isValidUtf8(line));
    size_t seen = 0;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '\t') ++seen;
        FUZZ_CHECK(c == '\t' || (c >= 0x20 && c != 0x7f));
    }
    FUZZ_CHECK(seen == tabs);
}

void checkReport(const cli::Report& report) {
    checkLine(cli::textLine(report), 2);
    checkLine(cli::jsonLine(report), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    // The command line's CNPJ, a NUL, then the list.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t end = input.find('\0');
    const std::string_view cnpj = input.substr(0, end);
    const std::string_view text = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    const retrieval::ParsedList list = retrieval::parseList(text, cnpj);
    std::set<std::pair<std::string, std::string>> distinct;
    for (const retrieval::ListedDocument& document : list.documents) {
        FUZZ_CHECK(!document.key.empty() && !document.cnpj.empty());
        FUZZ_CHECK(document.key == retrieval::trimmed(document.key) &&
                   document.cnpj == retrieval::trimmed(document.cnpj));
        FUZZ_CHECK(document.key.find(';') == std::string::npos && document.key.find('\n') == std::string::npos);
        FUZZ_CHECK(retrieval::isValidUtf8(document.key) && retrieval::isValidUtf8(document.cnpj));
        FUZZ_CHECK(distinct.emplace(retrieval::cnpjForAddress(document.cnpj), document.key).second);
        checkReport({document.cnpj, document.key, cli::Result::saved, "/srv/xml/" + document.key + ".xml", ""});
    }
    for (const retrieval::ListProblem& problem : list.problems) {
        FUZZ_CHECK(problem.message.starts_with("Linha "));
        checkReport({problem.cnpj, problem.key, cli::Result::argumentsRefused, "", problem.message});
    }
    // A list refused for its encoding names nothing; one in UTF-16 is counted in its own characters, not here.
    if (!list.refusal.empty()) {
        FUZZ_CHECK(list.documents.empty() && list.problems.empty() && list.duplicates == 0);
        return 0;
    }
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return 0;
    // Every line that is neither blank nor a comment is a document, a repetition or a problem (a NUL is no blank
    // in a line short enough to be kept); LF, CR LF and CR alone each end one.
    size_t counted = 0;
    for (size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; start < text.size();) {
        size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::string_view raw = text.substr(start, stop - start);
        const std::string line = retrieval::trimmed(raw);
        if (!line.starts_with('#') &&
            (!line.empty() || (raw.size() <= retrieval::maxListLineBytes && raw.find('\0') != std::string_view::npos)))
            ++counted;
        start = stop + (text.substr(stop, 2) == "\r\n" ? 2 : 1);
    }
    FUZZ_CHECK(list.documents.size() + list.duplicates + list.problems.size() == counted);
    return 0;
}
