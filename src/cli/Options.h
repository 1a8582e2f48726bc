#pragma once

#include <string>
#include <vector>

namespace cli {

// What a start asks for. The host systems' start (three arguments, the first no option of this program) is the
// windowed one and is left as it is: nothing of its arguments is read here.
struct Options {
    bool windowed = true; // no option given
    bool unattended = false;
    bool json = false;
    bool help = false;
    bool version = false;
    bool list = false;
    bool checkup = false;       // --diagnostico FOLDER: the check-up, no document fetched
    bool checkupWindow = false; // with --janela: in a window (FOLDER optional: the user's documents)
    bool skipExisting = false;  // --skip-existing: a document already in its file is not asked for (windows too)
    std::string listFile;                // with list: the file, or "-" for standard input
    std::string traceFile;               // --trace: the file, or "-" for standard error; empty: the system's
    std::vector<std::string> arguments;  // all of them, as given
    std::string commandLine;             // as the program received it, for the trace (Windows: the raw line)
    std::vector<std::string> positional; // after the options
    std::string error;                   // what is wrong with the options, or empty

    // A list with the windows: the wait window shows how far it has got.
    bool windowedList() const { return list && !unattended && !checkup && error.empty() && !help && !version; }
    // A start with the windows, by the host systems' three arguments or with options that keep the windows (a list,
    // a trace, --skip-existing).
    bool withWindows() const {
        return windowed || (checkupWindow && error.empty()) ||
               (!unattended && !checkup && error.empty() && !help && !version);
    }
    // The folder the check-up checks: the one given, else, in its window, none yet (the window picks the user's).
    std::string checkupFolder() const { return positional.empty() ? std::string() : positional[0]; }
};

// Options come before the positional arguments; "--" ends them.
Options parseOptions(const std::vector<std::string>& arguments);

std::string helpText();
std::string versionText();

} // namespace cli
