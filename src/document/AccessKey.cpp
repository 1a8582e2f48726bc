/*
 * Strips a key to its digits and weighs them modulo 11, the length test coming first so that the
 * indexing stays in range.
 */
#include "AccessKey.h"

#include "Text.h"

namespace retrieval {

namespace {

constexpr size_t keyDigits = 44;

} // namespace

std::string keyDigitsOf(std::string_view key) {
    std::string digits = SomenteNumeros(key);
    return digits.size() == keyDigits ? digits : std::string();
}

std::optional<CheckDigit> checkDigitOf(std::string_view key) {
    const std::string digits = keyDigitsOf(key);
    if (digits.empty()) return std::nullopt;
    int sum = 0, weight = 2;
    // The body sees i from 42 down to 0, leaving out the check digit at 43.
    for (size_t i = keyDigits - 1; i-- > 0;) {
        sum += (digits[i] - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int remainder = sum % 11;
    // Remainder 3 gives 8; 1 would give 10, no single digit.
    return CheckDigit{remainder < 2 ? 0 : 11 - remainder, digits.back() - '0'};
}

} // namespace retrieval
