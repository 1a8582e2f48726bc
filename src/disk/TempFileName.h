#pragma once

#include <cstddef>
#include <set>
#include <string>

// The names of temporary files on every system: the destination's, a dot, eight lower-case hexadecimal digits
// drawn at random, ".part".
namespace retrieval {

// How much longer a temporary file's name is than its destination's.
inline constexpr size_t tempNameTailLength = 1 + 8 + 5;

// A new temporary name for destination.
std::string randomTempName(const std::string& destination);

// Whether name (a base name) is a temporary file's of one of these destinations' base names.
bool isTempFileOf(const std::string& name, const std::set<std::string>& baseNames);

} // namespace retrieval
