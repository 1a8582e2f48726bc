#pragma once

#include <string>

namespace cli {

// Writes UTF-8 text to standard output or standard error, all of it: as Unicode text to a console, as the bytes
// themselves to a file or a pipe. False, with the system's reason in failure, when it could not be written
// whole. Where the program has no such handle (a windowed start), the text goes nowhere.
bool writeToStandardOutput(const std::string& text, std::string& failure);
bool writeToStandardError(const std::string& text, std::string& failure);
// A standard stream the host closed (2>&-) would be the number the next file opened gets, and a line written to
// it would land in that file (a document's temporary file): each closed one is taken by a stand-in on which
// writing (reading, for standard input) fails as it did. Called first thing. Windows: nothing to do, the system
// never hands a file the standard handles.
void reserveStandardStreams();
// Whether standard error is a terminal (a console on Windows) a person may be watching.
bool standardErrorIsTerminal();

} // namespace cli
