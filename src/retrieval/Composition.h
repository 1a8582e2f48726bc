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
bool keyIsSafeFileName(std::string_view key);

} // namespace retrieval
