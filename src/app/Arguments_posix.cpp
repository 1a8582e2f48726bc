/*
 * Copies the arguments out of argv, quotes them into one line, and restarts through
 * /proc/self/exe, the running program's own file, whatever argv[0] says.
 */
#include "Arguments.h"

#include <cstdlib>
#include <unistd.h>

std::vector<std::string> programArguments(int argc, char** argv) {
    return {argv + 1, argv + argc};
}

std::string receivedCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i)
        line += std::string(i ? " \"" : "\"") + argv[i] + "\"";
    return line;
}

void startAgainWithoutADisplay(char** argv) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execv("/proc/self/exe", argv);
}
