#pragma once

#include <functional>
#include <string>
#include <vector>

// What each system's file calls give of a folder, for what every system then does alike with the temporary files
// in it (LeftTempFiles.cpp).
namespace retrieval {

// The folder a destination is in ("." for a bare name).
std::string folderOf(const std::string& destination);
// The names in folder that ours() takes, of files, in one look at it.
std::vector<std::string> tempFileNamesIn(const std::string& folder, const std::function<bool(const std::string&)>& ours);
// Removes folder's temporary file of this name when no live writer holds it.
void removeInFolderIfLeftBehind(const std::string& folder, const std::string& name);

} // namespace retrieval
