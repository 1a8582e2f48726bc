#pragma once

#include "Unattended.h"

#include "TestSettings.h"

#include <string>

namespace testing_support {

// Streams that write into the test's strings and give input as all of standard input.
inline cli::Streams captured(std::string& out, std::string& err, std::string input = "") {
    cli::Streams streams;
    streams.out = [&out](const std::string& text, std::string&) {
        out += text;
        return true;
    };
    streams.err = [&err](const std::string& text, std::string&) {
        err += text;
        return true;
    };
    streams.input = [input, given = false](std::string& piece, std::string&) mutable {
        if (given) return retrieval::ListRead::end;
        piece = input;
        given = true;
        return retrieval::ListRead::more;
    };
    return streams;
}

} // namespace testing_support
