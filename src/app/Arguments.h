#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8 text, without the program's own name.
std::vector<std::string> programArguments(int argc, char** argv);
