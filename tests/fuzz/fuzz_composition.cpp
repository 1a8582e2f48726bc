// Trimming, composition of the addresses and the file name, and the key checks, from any three fields.
#include "Composition.h"
#include "FuzzCheck.h"
#include "Text.h"

#include <string>
#include <string_view>

namespace {

const std::string host = "docs.example:8443";

// Accepts only what may stand in an address unescaped, or a "%" followed by two hex digits. In
// "35%20" the "%" is at index 2 and index 4 still exists, so it passes; "35%2" ends too early and
// fails. The unsigned cast matters because the character functions are undefined for negative
// values.
bool unreservedOrEncoded(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') continue;
        if (c != '%' || i + 2 >= text.size() + 0 || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        i += 2;
    }
    return true;
}

bool onlyDigitsAndCapitals(std::string_view text) {
    for (unsigned char c : text)
        if (!std::isdigit(c) && !(c >= 'A' && c <= 'Z')) return false;
    return true;
}

// Bytes up to 32 count as blank. The result must also occur in the input as one unbroken piece, so
// trimming cannot alter anything between the ends.
void checkTrimmed(std::string_view text) {
    const std::string t = retrieval::trimmed(text);
    FUZZ_CHECK(t.empty() || (static_cast<unsigned char>(t.front()) > 32 && static_cast<unsigned char>(t.back()) > 32));
    FUZZ_CHECK(text.find(t) != std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    // Three fields separated by NUL bytes: CNPJ, key, folder.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view fields[3];
    // "1", NUL, "K" yields "1", "K" and an empty folder; anything after a third NUL is ignored.
    // The npos case needs its own branch because npos + 1 wraps to 0, which would leave the input
    // in place to be read again as the next field.
    for (auto& field : fields) {
        const size_t end = input.find('\0');
        field = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        checkTrimmed(field);
    }
    const std::string cnpj = retrieval::trimmed(fields[0]), key = retrieval::trimmed(fields[1]),
                      folder = retrieval::trimmed(fields[2]);

    const retrieval::RunTargets targets = retrieval::composeRun(host, cnpj, key, folder);
    const std::string base = "https://" + host + "/_lib/file/doc/xml/";
    FUZZ_CHECK(targets.sUrlBase.starts_with(base) && targets.sUrlBase.ends_with(".xml"));
    std::string_view path(targets.sUrlBase);
    // Cuts the base and the four characters of ".xml", leaving for example "1/K". The length
    // cannot underflow: the base ends in "/", so it cannot overlap the suffix checked above.
    path = path.substr(base.size(), path.size() - base.size() - 4);
    const size_t slash = path.find('/');
    FUZZ_CHECK(slash != std::string_view::npos);
    FUZZ_CHECK(onlyDigitsAndCapitals(path.substr(0, slash)));
    // A slash inside the key must appear as %2F, since a bare one is rejected here; the first
    // slash is therefore the only one.
    FUZZ_CHECK(unreservedOrEncoded(path.substr(slash + 1)));
    FUZZ_CHECK(targets.sCaminhoSalvarArq == folder + key + ".xml");

    const std::string query = retrieval::composeQueryUrl(host, cnpj, key);
    const std::string queryBase = "https://" + host + "/ConsultaDistDFe.php?cnpj=";
    FUZZ_CHECK(query.starts_with(queryBase));
    std::string_view values = std::string_view(query).substr(queryBase.size());
    // The first match is the real separator, because the CNPJ part may hold no "&"; the 7 below is
    // the length of "&chave=".
    const size_t chave = values.find("&chave=");
    FUZZ_CHECK(chave != std::string_view::npos);
    FUZZ_CHECK(onlyDigitsAndCapitals(values.substr(0, chave)));
    FUZZ_CHECK(unreservedOrEncoded(values.substr(chave + 7)));

    // The explicit length 2 keeps the NUL in the searched set.
    if (retrieval::keyIsSafePosixFileName(key)) FUZZ_CHECK(key.find_first_of(std::string_view("/\0", 2)) == std::string::npos);
    if (retrieval::keyIsSafeWindowsFileName(key)) {
        // The Windows rule must be the stricter one: a key it accepts has to pass the POSIX rule
        // too.
        FUZZ_CHECK(retrieval::keyIsSafePosixFileName(key));
        for (unsigned char c : key)
            FUZZ_CHECK(c >= 32 && std::string_view("\\:*?\"<>|").find(static_cast<char>(c)) == std::string_view::npos);
    }
    return 0;
}
