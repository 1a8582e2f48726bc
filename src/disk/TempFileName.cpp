/*
 * Makes and recognises temporary names as plain text, without looking at the disk.
 * randomTempName() appends a tail of fixed length; hasTempTail() checks that tail, and the two
 * tests built on it then judge what stands before it.
 */
#include "TempFileName.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>

namespace retrieval {

namespace {

constexpr std::string_view partSuffix = ".part";

} // namespace

std::string randomTempName(const std::string& destination) {
    // Seeded once: the system's randomness costs a system call a draw, and a name taken meanwhile is only drawn
    // again.
    static std::mt19937 random{std::random_device{}()};
    static std::mutex randomInUse;
    unsigned value = 0;
    {
        // A draw changes the generator's state, which all threads share.
        std::lock_guard lock(randomInUse);
        value = static_cast<unsigned>(random());
    }
    // The tail's 14 characters and the closing zero fit; %08x pads, so 0x2a gives
    // ".0000002a.part".
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", value);
    return destination + suffix;
}

std::string baseNameOf(const std::string& path, std::string_view separators) {
    const size_t separator = path.find_last_of(separators);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::set<std::string> baseNamesOf(const std::vector<std::string>& destinations, std::string_view separators) {
    std::set<std::string> baseNames;
    for (const std::string& destination : destinations)
        baseNames.insert(baseNameOf(destination, separators));
    return baseNames;
}

namespace {

// Whether name ends as a temporary file's: a dot, eight lower-case hexadecimal digits, ".part".
bool hasTempTail(const std::string& name) {
    const size_t tail = tempNameTailLength;
    // The length is tested first, so the index cannot wrap below zero; a bare tail with no name
    // before it is refused too.
    if (name.size() <= tail || !name.ends_with(partSuffix) || name[name.size() - tail] != '.') return false;
    for (size_t i = name.size() - tail + 1; i < name.size() - partSuffix.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

} // namespace

bool isTempFileOf(const std::string& name, const std::set<std::string>& baseNames) {
    return hasTempTail(name) && baseNames.count(name.substr(0, name.size() - tempNameTailLength)) > 0;
}

bool isDocumentTempFile(const std::string& name) {
    // Strictly longer, so ".xml" needs something before it, and the start of the compare stays
    // within the name.
    return hasTempTail(name) && name.size() > tempNameTailLength + 4 &&
           name.compare(name.size() - tempNameTailLength - 4, 4, ".xml") == 0;
}

} // namespace retrieval
