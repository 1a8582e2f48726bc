#include "Arguments.h"

std::vector<std::string> programArguments(int argc, char** argv) {
    return {argv + 1, argv + argc};
}
