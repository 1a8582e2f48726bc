// The command-line splitter: any line splits without harm, and a list joined with every argument quoted
// splits back into the same list.
#include "FuzzCheck.h"
#include "Text.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    (void)retrieval::splitCommandLine(input);

    // Arguments are the input's lines; the rule cannot carry a double quote or a NUL, nor an empty argument.
    std::vector<std::string> arguments;
    std::string current;
    for (char c : input + "\n") {
        if (c == '\n') {
            if (!current.empty()) arguments.push_back(current);
            current.clear();
        } else if (c != '"' && c != '\0') {
            current += c;
        }
    }
    std::string line;
    for (const auto& argument : arguments)
        line += (line.empty() ? "\"" : " \"") + argument + "\"";
    FUZZ_CHECK(retrieval::splitCommandLine(line) == arguments);
    return 0;
}
