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
    static std::random_device random;
    static std::mutex randomInUse;
    unsigned value = 0;
    {
        std::lock_guard lock(randomInUse);
        value = static_cast<unsigned>(random());
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", value);
    return destination + suffix;
}

bool isTempFileOf(const std::string& name, const std::set<std::string>& baseNames) {
    const size_t tail = tempNameTailLength;
    if (name.size() <= tail || !name.ends_with(partSuffix) || name[name.size() - tail] != '.') return false;
    for (size_t i = name.size() - tail + 1; i < name.size() - partSuffix.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return baseNames.count(name.substr(0, name.size() - tail)) > 0;
}

} // namespace retrieval
