/*
 * Gives a test a folder of its own and removes it afterwards, with helpers for UTF-8 paths and
 * whole files. Text is converted through u8string, because the narrow encoding of paths on Windows
 * need not be UTF-8.
 */
#include "TempDir.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <cstdio>
#include <random>
#include <vector>

namespace testing_support {

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 16 && m_path.empty(); ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "baixar-xml-test-%08x", static_cast<unsigned>(random()));
        std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
        // create_directory returns false for a folder that already exists, so one is never taken
        // over; another random name is tried instead, up to 16 in all.
        if (std::filesystem::create_directory(candidate)) m_path = candidate;
    }
    if (m_path.empty()) throw std::runtime_error("no new temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // With an error code, a failed removal cannot throw out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
        names.push_back(utf8Of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string TempDir::folderText() const {
    // Appending an empty path adds just the separator: /tmp/a becomes /tmp/a/.
    return utf8Of(m_path / "");
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps Windows from translating line ends. A file that cannot be opened reads as
    // empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace testing_support
