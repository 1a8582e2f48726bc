#pragma once

#include "Unattended.h"

#include "TestSettings.h"

#include <string>

namespace testing_support {

// Streams that write into the test's strings and give input as all of standard input.
inline cli::Streams captured(std::string& out, std::string& err, std::string input = "") {
    cli::Streams streams;
    streams.out = [&out](const std::string& text) { out += text; };
    streams.err = [&err](const std::string& text) { err += text; };
    streams.readInput = [input](std::string& text) {
        text = input;
        return true;
    };
    return streams;
}

} // namespace testing_support
