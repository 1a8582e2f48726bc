#pragma once

#include <string>
#include <string_view>

namespace retrieval {

// What one run composes from the trimmed fields.
struct RunTargets {
    std::string sUrlBase;          // the document's address
    std::string sCaminhoSalvarArq; // folder text + key + ".xml", glued without a separator
    std::string waitText;          // shown in the wait window
};

RunTargets composeRun(std::string_view serverHost, std::string_view cnpj, std::string_view key,
                      std::string_view folder);

std::string composeQueryUrl(std::string_view serverHost, std::string_view cnpj, std::string_view key);

// The key becomes a file name: a path separator or a NUL in it could write outside the folder.
bool keyIsSafePosixFileName(std::string_view key);
// Windows also reads drive and stream colons, wildcards, control characters, device names and a trailing dot or
// blank in a name: each could write to another place, a stream of another file or a device.
bool keyIsSafeWindowsFileName(std::string_view key);
// The rule of the system the program runs on.
bool keyIsSafeFileName(std::string_view key);

} // namespace retrieval
