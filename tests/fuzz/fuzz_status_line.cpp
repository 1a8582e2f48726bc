// The query's judgement of a reply without a status line: always one of its two texts, naming the reply's own
// first word (upper-cased) or what follows "HTTP/...", on one line of plain text: its control characters blank.
#include "DistQuery.h"
#include "FuzzCheck.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const std::string text = retrieval::statusLineErrorOf(reply);
    const std::string protocol = "Invalid protocol version in response: \"";
    const std::string code = "Invalid response status code: ";
    FUZZ_CHECK(text.starts_with(protocol) || text.starts_with(code));
    if (text.starts_with(protocol)) {
        FUZZ_CHECK(text.ends_with("\""));
        std::string word = text.substr(protocol.size(), text.size() - protocol.size() - 1);
        // A word too long to keep is cut, and the cut marked: "… (mais 812 bytes)".
        if (const size_t mark = word.rfind("\xE2\x80\xA6 (mais "); mark != std::string::npos && word.ends_with(" bytes)"))
            word.resize(mark);
        for (unsigned char c : word)
            FUZZ_CHECK(c >= 0x20 && c != 0x7f && !(c >= 'a' && c <= 'z'));
    } else {
        for (unsigned char c : text.substr(code.size())) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    }
    return 0;
}
