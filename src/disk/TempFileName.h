#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The names of temporary files on every system: the destination's, a dot, eight lower-case hexadecimal digits
// drawn at random, ".part".
namespace retrieval {

// How much longer a temporary file's name is than its destination's.
inline constexpr size_t tempNameTailLength = 1 + 8 + 5;

// A new temporary name for destination.
std::string randomTempName(const std::string& destination);

// Whether name (a base name) is a temporary file's of one of these destinations' base names.
bool isTempFileOf(const std::string& name, const std::set<std::string>& baseNames);
// Whether name is a temporary file's of a document, whatever its key: a destination ending ".xml".
bool isDocumentTempFile(const std::string& name);

// The last part of path, after the last of the system's separators.
std::string baseNameOf(const std::string& path, std::string_view separators);
// The base names of destinations, which their temporary files' names begin with.
std::set<std::string> baseNamesOf(const std::vector<std::string>& destinations, std::string_view separators);

} // namespace retrieval
