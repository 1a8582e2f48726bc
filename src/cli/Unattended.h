#pragma once

#include "List.h"
#include "Options.h"
#include "Settings.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// Where the face writes its text and reads a list from: the process's standard streams, or a test's strings. An
// output writes all of the text, or returns false with the reason in failure.
using Output = std::function<bool(const std::string& text, std::string& failure)>;
struct Streams {
    Output out;
    Output err;
    retrieval::ListSource input;            // standard input for "--list -"; none: the process's own
    bool errIsTerminal = false;             // progress goes there only then
    std::atomic<bool>* cancelled = nullptr; // set when the process is asked to end from outside, or by the face when
                                            // its output fails
};

// How long each document may wait out a server that answers 429 or 503 with Retry-After; past that, it fails with
// the server's status.
inline constexpr long retryAfterBudgetSeconds = 60;

// The start with options as the program makes it: the process's standard streams, an end asked for from outside
// (Ctrl+C, SIGTERM; a console's close on Windows) cancels the run instead of cutting it off, and a server's
// Retry-After is waited out within retryAfterBudgetSeconds per document.
int runFromCommandLine(const Options& options, retrieval::RetrievalSettings settings);

// A windowed start where no windows can be shown (no display; on Windows a window station nobody sees): the same
// run as --unattended, its lines on standard error, ending with the unattended face's status. arguments: the
// program's, as the windowed start got them.
int runWithoutADisplay(const std::vector<std::string>& arguments, retrieval::RetrievalSettings settings);

// A start with options: its help, its version, one unattended run or a list of them. Makes no window, needs no
// display and waits for nobody. Returns the exit status.
int runWithOptions(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams);

// The exit status of a list not all of whose documents were saved (each one's line says why).
inline constexpr int notAllSavedStatus = 9;
// The check-up's, when some check did not pass.
inline constexpr int checkupFailedStatus = 12;

} // namespace cli
