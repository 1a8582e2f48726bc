#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace retrieval {

// An access key's 44 digits, its punctuation aside (every character but its digits left out); empty where it has
// any other number of digits: such a key names no document.
std::string keyDigitsOf(std::string_view key);

// What a key's last digit says of the 43 before it: their sum weighted 2 to 9 from the right, and again, modulo 11;
// a remainder of 0 or 1 gives 0, any other 11 less it.
struct CheckDigit {
    int expected = 0;
    int given = 0;
    bool right() const { return expected == given; }
};

// The check digit of a key of 44 digits; none for any other key, which is not judged.
std::optional<CheckDigit> checkDigitOf(std::string_view key);

} // namespace retrieval
