#include "Console.h"

#include <cstdio>
#include <unistd.h>

namespace cli {

void writeToStandardOutput(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void writeToStandardError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool standardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool readStandardInput(std::string& text) {
    char buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        text.append(buffer, read);
    return !std::ferror(stdin);
}

} // namespace cli
