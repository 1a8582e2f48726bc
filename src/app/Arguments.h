#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8 text, without the program's own name.
std::vector<std::string> programArguments(int argc, char** argv);

// The command line as the program received it, for the trace: on Windows the raw line the host wrote, elsewhere
// the arguments quoted.
std::string receivedCommandLine(int argc, char** argv);
