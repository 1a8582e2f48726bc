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

// Text from outside (a server's status line, header or body, a certificate's names, the command line) as it may be
// written anywhere a person or a line reader sees it: each control character (C0, DEL, C1), line or paragraph
// separator (U+2028, U+2029) becomes a blank and each byte that is no UTF-8 becomes U+FFFD, so that nothing in it
// moves a terminal's cursor or ends a line; at most max bytes of it are kept, never cutting a character, and a cut
// is marked with what was left out ("… (mais 812 bytes)").
std::string shown(std::string_view text, size_t max);

// The bounds of outside text, each where it is written.
inline constexpr size_t maxOutsidePieceBytes = 512; // a piece of a cause: a status line, a header, a name
inline constexpr size_t maxDetailBytes = 4096;      // a whole cause
inline constexpr size_t maxBodyInMessageBytes = 1024;
inline constexpr size_t maxLineBytes = 8192; // a line of the unattended face or of the trace
// The length of the UTF-8 sequence that starts at text[at] (at < text.size()), or 0 when none does: a stray
// byte, a cut sequence, an overlong form, a surrogate or a value past U+10FFFF.
size_t utf8SequenceAt(std::string_view text, size_t at);

// Splits a raw command line the way the host systems build it on Windows: arguments are separated by runs of
// characters with codes 1 to 32 outside double quotes; a double quote starts or ends a quoted stretch and is
// dropped; two adjacent double quotes are dropped without toggling; a backslash is an ordinary character.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

} // namespace retrieval
