#include "Interrupt.h"

#include "TempFile.h"

#include <csignal>

namespace cli {

namespace {

std::atomic<bool>* flagToSet = nullptr;
std::atomic<int> signalsSeen{0};

void onSignal(int signalNumber) {
    if (signalsSeen.fetch_add(1) == 0) {
        flagToSet->store(true); // lock-free: safe in a signal handler
        return;
    }
    // The second one ends the process at once, as the system's default would, leaving no temporary file named.
    retrieval::removePendingTempFiles();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

void cancelOnInterrupt(std::atomic<bool>& flag) {
    flagToSet = &flag;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted calls are resumed: a line being written to a slow pipe when the signal comes is written whole.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // A host that closed its end of the pipe is told by the exit status, not by a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void interruptHandled() {}

} // namespace cli
