#pragma once

#include "Cause.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace retrieval {

// A new file beside the destination that becomes the destination only on commit(); until then the
// destination is untouched, and a temporary file that is not committed is removed, also when the process is
// ended from outside. Its name, while it has one, is the destination's followed by ".<8 hex digits>.part", and its
// writer holds a lock on it, so that a later run can tell one left behind from one still being written.
class TempFile {
public:
    // Where the system offers files without a name until commit, they come first; tests ask for the named kind.
    enum class Naming { unnamedFirst, namedOnly };

    explicit TempFile(const std::string& destination, Naming naming = Naming::unnamedFirst);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // A list hands a checked document's file on to its commit group.
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;

    bool isOpen() const { return m_file != noFile; }
    // Whether the file has a name before its commit: a temporary file a process may have only so many of at once.
    bool named() const { return !m_path.empty(); }
    bool write(std::string_view bytes);
    // Starts what was written on its way to the disk and returns at once, where the system allows it: a hint, so
    // that a flush after other work waits for less.
    void startWriteBack();
    // Puts what was written on the disk before commit(), which then flushes only what came after.
    bool flush();
    // Who puts the new name on the disk: commit() itself, or its caller, with flushFolderOf(), once for several.
    enum class FolderFlush { now, byCaller };
    // Flushes to disk (unless flush() already did and nothing was written since) and puts the file under the
    // destination's name, over the file there if there is one; true only when every step, the folder's flush
    // included, succeeded.
    bool commit(FolderFlush folderFlush = FolderFlush::now);
    // Why the file could not be made, written or committed, in the system's words; empty while nothing failed.
    const std::string& failure() const { return m_failure; }
    // Its class: a full disk, a read-only one, a folder that is not there, one that refuses this user, another fault.
    Cause failureClass() const { return m_failureClass; }

private:
    friend class CommitGroup;
    void discard();
    bool failed(const char* step);

    // A file descriptor, or a Windows HANDLE; -1 is "none" for both.
    using NativeFile = std::intptr_t;
    static constexpr NativeFile noFile = -1;

    std::string m_destination;
    std::string m_path;
    NativeFile m_file = noFile;
    int m_pending = -1; // where the signal clean-up finds m_path, while it names a file
    long long m_written = 0;
    long long m_writtenBack = 0; // bytes already handed to the disk before commit, where the system allows it
    bool m_flushed = false;      // on the disk as written so far
    std::string m_failure;
    Cause m_failureClass = Cause::none;
};

// The documents of one folder committed together, as a database commits the transactions that end while its last
// flush was under way: each file's data put on the disk by its own flush, made by the run that wrote it beside the
// others' (a flush of the whole file system would wait for every other program's data too), then each put under
// its destination's name, then the folder flushed once.
class CommitGroup {
public:
    explicit CommitGroup(const std::string& anyDestination);
    CommitGroup(const CommitGroup&) = delete;
    CommitGroup& operator=(const CommitGroup&) = delete;

    // What a complete file needs before it joins a group: its own flush. From any thread; false, with the file's
    // failure(), when that failed.
    bool prepare(TempFile& file);
    // Commits the files together, one call at a time. A file's failure() is empty once it is committed and its name
    // is on the disk; a failed flush of the folder is each of its files' failure.
    void commit(const std::vector<TempFile*>& files);

private:
    std::string m_folder;
};

// Where a list's run leaves its checked document, complete and not yet named, for the list to commit with a group.
struct GroupedCommit {
    CommitGroup* group = nullptr;
    std::optional<TempFile> file;
    // Told as a document's check and flush begin, and when they end without it joining the group: a group waits for
    // the documents already on their way to it (the list decides; see OnTheWay). The ticket is the document's while
    // it is on its way.
    std::function<std::uint64_t()> onTheWay;
    std::function<void(std::uint64_t)> notComing;
    std::optional<std::uint64_t> ticket;
};

// A list's document on its way to its group, from its check's start until it joins the group, or else is known not
// to join it, whatever ends its run.
class OnTheWay {
public:
    explicit OnTheWay(GroupedCommit& grouped) : m_grouped(grouped) {
        if (grouped.onTheWay) grouped.ticket = grouped.onTheWay();
    }
    ~OnTheWay() {
        if (m_joins || !m_grouped.ticket) return;
        const std::uint64_t ticket = *m_grouped.ticket;
        m_grouped.ticket.reset();
        if (m_grouped.notComing) m_grouped.notComing(ticket);
    }
    OnTheWay(const OnTheWay&) = delete;
    OnTheWay& operator=(const OnTheWay&) = delete;
    // Its file left with the group: the list takes its ticket back as it takes the file.
    void joins() { m_joins = true; }

private:
    GroupedCommit& m_grouped;
    bool m_joins = false;
};

// Puts the names committed into the folder of file on the disk; false, with the system's reason in failure, when
// the system could not. Windows: nothing to do, its file systems keep a renamed file's name with the rename.
bool flushFolderOf(const std::string& file, std::string* failure = nullptr, Cause* failureClass = nullptr);

// Removes a file by its name (the check-up's committed probe); false, with the system's reason, when it could not.
bool removeFile(const std::string& path, std::string* failure = nullptr);

// The class of a failure the system told with this error (errno; Windows: GetLastError()).
Cause diskClassOf(int error);

// The bytes free for this user in the folder's file system; false, with the system's reason, when it cannot say.
bool freeSpaceOf(const std::string& folder, unsigned long long& bytes, std::string& failure);

// Removes the temporary files of these destinations (all in one folder) that an earlier process left behind:
// those no live writer holds (Windows: those no process holds open, as a power cut leaves them).
void removeStaleTempFilesOf(const std::vector<std::string>& destinations);

// The names of the documents' temporary files (a name ending ".xml", then the temporary tail) in the folder of
// destination, in one look at it.
std::vector<std::string> documentTempFilesBeside(const std::string& destination);
// Removes the temporary file of this name in the folder of destination when no live writer holds it (an earlier
// process left it behind).
void removeIfLeftBehind(const std::string& destination, const std::string& name);

// The documents' temporary files in a list's folder, found in one look at it when the list begins: the list's
// documents are not known beforehand, and each document's own are removed as it comes, without another look.
// Another document's stay.
class LeftTempFiles {
public:
    explicit LeftTempFiles(const std::string& anyDestination);
    // Removes destination's, those no live writer holds. From any thread.
    void removeOf(const std::string& destination);

private:
    std::mutex m_mutex;
    std::unordered_multimap<std::string, std::string> m_byDestination; // its base name → the temporary file's
};

// Removes every temporary file that has a name right now. Safe in a signal handler: for a handler that ends the
// process.
void removePendingTempFiles();

} // namespace retrieval
