#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace retrieval {

// A new file beside the destination that becomes the destination only on commit(); until then the
// destination is untouched, and a temporary file that is not committed is removed, also when the process is
// ended from outside.
class TempFile {
public:
    // Where the system offers files without a name until commit, they come first; tests ask for the named kind.
    enum class Naming { unnamedFirst, namedOnly };

    explicit TempFile(const std::string& destination, Naming naming = Naming::unnamedFirst);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool isOpen() const { return m_file != noFile; }
    bool write(std::string_view bytes);
    // Puts what was written on the disk before commit(), which then flushes only what came after.
    bool flush();
    // Who puts the new name on the disk: commit() itself, or its caller, with flushFolderOf(), once for several.
    enum class FolderFlush { now, byCaller };
    // Flushes to disk (unless flush() already did and nothing was written since) and renames over the destination.
    bool commit(FolderFlush folderFlush = FolderFlush::now);

private:
    void discard();

    // A file descriptor, or a Windows HANDLE; -1 is "none" for both.
    using NativeFile = std::intptr_t;
    static constexpr NativeFile noFile = -1;

    std::string m_destination;
    std::string m_path;
    NativeFile m_file = noFile;
    long long m_written = 0;
    long long m_writtenBack = 0; // bytes already handed to the disk before commit, where the system allows it
    bool m_flushed = false;      // on the disk as written so far
};

// Puts the names committed into the folder of file on the disk. Windows: nothing to do, its file systems keep
// a renamed file's name with the rename.
void flushFolderOf(const std::string& file);

} // namespace retrieval
