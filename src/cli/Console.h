#pragma once

#include <string>

namespace cli {

// Writes UTF-8 text to standard output or standard error: as Unicode text to a console, as the bytes themselves
// to a file or a pipe. Where the program has no such handle (a windowed start), the text goes nowhere.
void writeToStandardOutput(const std::string& text);
void writeToStandardError(const std::string& text);
// Whether standard error is a terminal (a console on Windows) a person may be watching.
bool standardErrorIsTerminal();
// All of standard input, as its bytes; false when it cannot be read.
bool readStandardInput(std::string& text);

} // namespace cli
