#pragma once

#include <string>
#include <string_view>

// UTF-8 and UTF-16 for the Windows calls; both refuse text that is not valid in its encoding.
namespace retrieval {

// false when the text is not valid UTF-8.
bool wideFromUtf8(std::string_view text, std::wstring& wide);
// false when the text is not valid UTF-16.
bool utf8FromWide(std::wstring_view wide, std::string& text);

// The system's own words for an error code (GetLastError), in the user's language, without the final stop.
std::string systemErrorText(unsigned long error);

} // namespace retrieval
