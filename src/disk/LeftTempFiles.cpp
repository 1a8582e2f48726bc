/*
 * Removes temporary files left beside destinations, either by listing the folder for a batch of
 * them or from an index that LeftTempFiles fills with one listing and removeOf uses up.
 */
#include "TempFile.h"

#include "TempFileFolder.h"
#include "TempFileName.h"

namespace retrieval {

namespace {

#ifdef _WIN32
constexpr std::string_view separators = "\\/";
#else
constexpr std::string_view separators = "/";
#endif

} // namespace

// The destinations must share one folder: only the first one's is listed, and the others count by
// base name alone.
void removeStaleTempFilesOf(const std::vector<std::string>& destinations) {
    if (destinations.empty()) return;
    const std::set<std::string> baseNames = baseNamesOf(destinations, separators);
    const std::string folder = folderOf(destinations.front());
    for (const std::string& name :
         tempFileNamesIn(folder, [&](const std::string& one) { return isTempFileOf(one, baseNames); }))
        removeInFolderIfLeftBehind(folder, name);
}

std::vector<std::string> documentTempFilesBeside(const std::string& destination) {
    return tempFileNamesIn(folderOf(destination), isDocumentTempFile);
}

void removeIfLeftBehind(const std::string& destination, const std::string& name) {
    removeInFolderIfLeftBehind(folderOf(destination), name);
}

LeftTempFiles::LeftTempFiles(const std::string& anyDestination) {
    for (std::string& name : documentTempFilesBeside(anyDestination)) {
        // Cut before name is moved from; without its fixed-length tail it is the key removeOf
        // looks up.
        std::string destination = name.substr(0, name.size() - tempNameTailLength);
        m_byDestination.emplace(std::move(destination), std::move(name));
    }
}

void LeftTempFiles::removeOf(const std::string& destination) {
    // Names are copied out and erased under one lock, so concurrent calls never get the same one,
    // and the disk work waits until it is released.
    std::vector<std::string> names;
    {
        std::lock_guard lock(m_mutex);
        if (m_byDestination.empty()) return;
        const auto [first, last] = m_byDestination.equal_range(baseNameOf(destination, separators));
        for (auto one = first; one != last; ++one)
            names.push_back(one->second);
        m_byDestination.erase(first, last);
    }
    for (const std::string& name : names)
        removeIfLeftBehind(destination, name);
}

} // namespace retrieval
