#include "Interrupt.h"

#include <csignal>

namespace cli {

namespace {

std::atomic<bool>* flagToSet = nullptr;

void onSignal(int) {
    flagToSet->store(true); // lock-free: safe in a signal handler
}

} // namespace

void cancelOnInterrupt(std::atomic<bool>& flag) {
    flagToSet = &flag;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // the second one is the system's: the process ends
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void interruptHandled() {}

} // namespace cli
