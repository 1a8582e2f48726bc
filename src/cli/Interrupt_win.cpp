#include "Interrupt.h"

#include <windows.h>

namespace cli {

namespace {

std::atomic<bool>* flagToSet = nullptr;
HANDLE handled = nullptr; // set once the run has ended and said so

// Runs on a thread of the system's. Ctrl+C and Ctrl+Break only ask; the run then ends at its next check. A
// console's close, a log-off or a shut-down end the process as soon as this returns (the system gives it about
// 5 s), so it waits for the run's end within that.
BOOL WINAPI onConsoleEvent(DWORD event) {
    const bool ctrlC = event == CTRL_C_EVENT;
    if (ctrlC && flagToSet->load()) return FALSE; // the second Ctrl+C: the system ends the process
    flagToSet->store(true);
    if (!ctrlC && event != CTRL_BREAK_EVENT) WaitForSingleObject(handled, 4000);
    return TRUE;
}

} // namespace

void cancelOnInterrupt(std::atomic<bool>& flag) {
    flagToSet = &flag;
    handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void interruptHandled() {
    if (handled) SetEvent(handled);
}

} // namespace cli
