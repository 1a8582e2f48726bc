#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text is UTF-8 held in std::string throughout the program.
namespace retrieval {

// Removes leading and trailing bytes with codes 0 to 32 (blanks and control characters) and nothing else.
std::string trimmed(std::string_view text);

bool CharIsNum(char c);

// The ASCII digits of the text, in their order.
std::string SomenteNumeros(std::string_view text);

// The CNPJ as it goes into an address: ASCII digits and ASCII letters (upper-cased), nothing else.
// A purely numeric CNPJ gives the same as SomenteNumeros.
std::string cnpjForAddress(std::string_view cnpj);

// Percent-encodes every byte outside RFC 3986's unreserved set (A-Z a-z 0-9 - . _ ~).
std::string percentEncode(std::string_view text);

bool isValidUtf8(std::string_view text);
// The length of the UTF-8 sequence that starts at text[at] (at < text.size()), or 0 when none does: a stray
// byte, a cut sequence, an overlong form, a surrogate or a value past U+10FFFF.
size_t utf8SequenceAt(std::string_view text, size_t at);

// Splits a raw command line the way the host systems build it on Windows: arguments are separated by runs of
// characters with codes 1 to 32 outside double quotes; a double quote starts or ends a quoted stretch and is
// dropped; two adjacent double quotes are dropped without toggling; a backslash is an ordinary character.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

} // namespace retrieval
