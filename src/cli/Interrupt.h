#pragma once

#include <atomic>

namespace cli {

// Sets the flag when the process is asked to end from outside (Ctrl+C, SIGTERM, SIGHUP; on Windows Ctrl+C,
// Ctrl+Break, the console's close, log-off and shut-down), so that the run ends at its next check, with its
// output, instead of being cut off. A second Ctrl+C ends the process at once (nothing partial is left then
// either: a file is named only once complete).
void cancelOnInterrupt(std::atomic<bool>& flag);

// The run has ended and said so: a console's close, which ends the process once its handler returns, may go on.
void interruptHandled();

} // namespace cli
