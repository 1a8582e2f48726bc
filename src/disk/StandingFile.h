#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace retrieval {

// The file that stands under a document's final name, read to judge whether it already is the document. Only a
// regular file is read: a symbolic link is not followed (Windows: nor a junction; a cloud placeholder or a
// deduplicated file is read as its file), and a FIFO or a device is never opened for its reader to wait on.
class StandingFile {
public:
    explicit StandingFile(const std::string& path);
    ~StandingFile();
    StandingFile(const StandingFile&) = delete;
    StandingFile& operator=(const StandingFile&) = delete;

    bool isOpen() const { return m_file != noFile; }
    // Nothing stands under the name.
    bool absent() const { return m_absent; }
    // Reads the next bytes, at most most of them, into into: how many; 0 at the end or on a failure.
    size_t read(char* into, size_t most);
    // Why it is not read (not there, not a regular file, refused), or why a read failed; empty while none did.
    const std::string& failure() const { return m_failure; }

private:
    bool failed(const char* step);

    // A file descriptor, or a Windows HANDLE; -1 is "none" for both.
    using NativeFile = std::intptr_t;
    static constexpr NativeFile noFile = -1;

    NativeFile m_file = noFile;
    bool m_absent = false;
    std::string m_failure;
};

} // namespace retrieval
