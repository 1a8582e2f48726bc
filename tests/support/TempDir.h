#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A new folder under the system's temporary folder, removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The folder as the program's folder field holds it: UTF-8, with its trailing separator.
    std::string folderText() const;
    // Names of the entries in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path m_path;
};

// Paths as the program holds them (UTF-8 text) and as the file system calls take them.
std::string utf8Of(const std::filesystem::path& path);
std::filesystem::path pathOf(const std::string& utf8);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace testing_support
