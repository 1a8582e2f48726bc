#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8 text, without the program's own name.
std::vector<std::string> programArguments(int argc, char** argv);

// The command line as the program received it, for the trace: on Windows the raw line the host wrote, elsewhere
// the arguments quoted.
std::string receivedCommandLine(int argc, char** argv);

// Starts the program afresh in this process, with the same arguments and no display to show windows on (DISPLAY
// and WAYLAND_DISPLAY left out), where it fetches the document as a start without a display does. Returns only
// where that cannot be: on Windows, which never takes a display from under a program, or when the system refuses.
void startAgainWithoutADisplay(char** argv);
