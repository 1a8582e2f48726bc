#include "TempFile.h"

#include "TempFileFolder.h"
#include "TempFileName.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

// Linux: the document is written into an unnamed file in the destination's folder (O_TMPFILE) and gets a name
// only when it is complete: the destination's own where there is none yet, or else a temporary one for the moment
// before its rename over the destination. Whatever ends the process, even SIGKILL or a power cut, nothing named
// is left behind but for that moment. Where the file system has no unnamed files (a network share, FUSE), a named
// temporary file is used instead, and a terminating signal removes it. A temporary name is locked by its writer
// from the moment it exists; a later run removes the named ones no writer holds.
namespace retrieval {

namespace {



std::string reason(int error) {
    return std::system_category().message(error);
}

// The named temporary files that exist right now, for the signal clean-up: a slot each, taken and given back
// without a lock, read by a handler that may interrupt any of it. A list's runs each have one at a time; an unnamed
// file takes one only for the moment between its link and its rename.
constexpr int pendingSlots = 64;
struct PendingSlot {
    std::atomic<int> state{0}; // free, taken (its path not to be read), named (path holds a file's name)
    char path[4096];
};
enum : int { slotFree, slotTaken, slotNamed };
PendingSlot pending[pendingSlots];

void removeNamedAndEnd(int signalNumber) {
    removePendingTempFiles();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Handlers only where the program left the default, which would end it without a word. A face that handles
// these signals itself calls removePendingTempFiles() where it ends the process.
void removePendingOnSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction handler {};
            handler.sa_handler = removeNamedAndEnd;
            handler.sa_flags = SA_RESTART;
            sigemptyset(&handler.sa_mask);
            sigaction(signalNumber, &handler, nullptr);
        }
    });
}

int takeSlot() {
    removePendingOnSignals();
    for (int i = 0; i < pendingSlots; ++i) {
        int expected = slotFree;
        if (pending[i].state.compare_exchange_strong(expected, slotTaken)) return i;
    }
    return -1;
}

// False when the path does not fit, which no open() would take either.
bool setPending(int slot, const std::string& path) {
    if (slot < 0 || path.size() >= sizeof pending[slot].path) return false;
    pending[slot].state = slotTaken;
    std::memcpy(pending[slot].path, path.c_str(), path.size() + 1);
    pending[slot].state = slotNamed;
    return true;
}

void clearPending(int slot) {
    if (slot >= 0) pending[slot].state = slotTaken;
}

// Whether a temporary file's name is one of this process's own: a run's look for stale files goes on beside its
// writer, which names its file before it creates it and locks it only after. The random part of the name tells
// it, whatever form the folder was written in. One whose slot changes while it is read counts as its own: passed
// over, a stale file waits for the next run.
bool isOwnPending(const std::string& name) {
    for (PendingSlot& slot : pending) {
        if (slot.state.load() != slotNamed) continue;
        const char* slash = std::strrchr(slot.path, '/');
        const bool same = std::strncmp(slash ? slash + 1 : slot.path, name.c_str(), sizeof slot.path) == 0;
        if (same || slot.state.load() != slotNamed) return true;
    }
    return false;
}

void giveSlotBack(int& slot) {
    if (slot >= 0) pending[slot].state = slotFree;
    slot = -1;
}

// The lock that tells a live writer's file from one left behind. Not waited for: held, the file is another's.
// A file system that keeps no locks (a network share without a lock manager: ENOLCK) cannot tell, and the file
// is written unlocked: its name's random part keeps writers apart.
// EBADF is no holder either: a descriptor the lock cannot use (on NFS flock is an fcntl lock, and an exclusive one
// needs a descriptor open for writing).
enum class Lock { taken, heldByAnother, unsupported, needsWritable };

Lock lockForWriting(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::taken;
    if (errno == EBADF) return Lock::needsWritable;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? Lock::unsupported
                                                                                         : Lock::heldByAnother;
}

// Where no lock tells, a temporary file is taken for one left behind only once nobody has written it for longer
// than a run lasts: a live writer writes at least every stall bound (30 s) or gives the transfer up.
constexpr time_t unlockedStaleSeconds = 24 * 60 * 60;

bool leftBehind(Lock lock, const struct stat& info) {
    switch (lock) {
    case Lock::taken:
        return true;
    case Lock::unsupported:
    case Lock::needsWritable:
        return info.st_mtime < ::time(nullptr) - unlockedStaleSeconds;
    case Lock::heldByAnother:
        break;
    }
    return false;
}

bool sameFile(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// The folders whose flush failed in this process, by device and inode, with the system's reason. Linux tells a
// write-back error to one fsync only: a later flush of the same folder that succeeds proves nothing of the names
// committed while the first was failing, so none of its later flushes is trusted.
struct FailedFolder {
    dev_t device;
    ino_t inode;
    std::string why;
};
std::mutex failedFoldersInUse;
std::vector<FailedFolder> failedFolders;

// Judges a flush of the folder open as fd: one that failed is recorded, and after one that failed no later one is
// trusted. why: the system's reason of a failed flush, on entry; the reason told, on return.
bool judgedFlush(int fd, bool ok, std::string& why, int* error) {
    struct stat info {};
    bool known = ::fstat(fd, &info) == 0;
    std::lock_guard lock(failedFoldersInUse);
    for (const FailedFolder& failed : failedFolders) {
        if (!known || failed.device != info.st_dev || failed.inode != info.st_ino) continue;
        if (ok) {
            why = "uma gravação anterior desta pasta no disco falhou (" + failed.why + "); o sistema informa uma gravação que falhou uma só vez";
            if (error) *error = EIO;
        }
        ok = false;
        known = false; // recorded already
        break;
    }
    if (!ok && known) failedFolders.push_back({info.st_dev, info.st_ino, why});
    return ok;
}

bool syncFolder(const std::string& folder, std::string* failure, int* error = nullptr) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (failure) *failure = reason(errno);
        if (error) *error = errno;
        return false;
    }
    std::string why;
    bool ok = ::fsync(fd) == 0;
    if (!ok) why = reason(errno);
    if (!ok && error) *error = errno;
    ok = judgedFlush(fd, ok, why, error);
    ::close(fd);
    if (!ok && failure) *failure = why;
    return ok;
}

// The longest name the folder's file system takes, asked once for the folder a list's documents all go to.
long nameMaxOf(const std::string& folder) {
    static std::mutex inUse;
    static std::string lastFolder;
    static long lastNameMax = -1;
    std::lock_guard lock(inUse);
    if (folder == lastFolder && lastNameMax > 0) return lastNameMax;
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    lastFolder = folder;
    lastNameMax = nameMax;
    return nameMax;
}

} // namespace

void removePendingTempFiles() {
    for (PendingSlot& slot : pending)
        if (slot.state.load() == slotNamed) ::unlink(slot.path);
}

bool TempFile::failed(const char* step) {
    if (m_failure.empty()) {
        m_failure = std::string(step) + ": " + reason(errno);
        m_failureClass = diskClassOf(errno);
    }
    return false;
}

TempFile::TempFile(const std::string& destination, Naming naming) : m_destination(destination) {
    m_pending = takeSlot();
    if (m_pending < 0) {
        m_failure = "too many temporary files at once";
        m_failureClass = Cause::erroDeDisco;
        return;
    }
    const std::string folder = folderOf(destination);
    // The temporary name is longer than the destination's: a name that does not fit is told now, before any
    // transfer, rather than at the commit.
    const long nameMax = nameMaxOf(folder);
    const size_t tempNameLength = baseNameOf(destination, "/").size() + tempNameTailLength;
    if (nameMax > 0 && tempNameLength > static_cast<size_t>(nameMax)) {
        errno = ENAMETOOLONG;
        failed("open");
        giveSlotBack(m_pending);
        return;
    }
    // 0666 lets the umask decide, as for any file the user saves.
    if (naming == Naming::unnamedFirst) {
        m_file = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_file != noFile) {
            giveSlotBack(m_pending); // nothing to remove until it is linked: its slot is taken then
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            failed("open");
            giveSlotBack(m_pending);
            return;
        }
    }
    for (int attempt = 0; attempt < 16 && m_file == noFile; ++attempt) {
        m_path = randomTempName(destination);
        if (!setPending(m_pending, m_path)) {
            errno = ENAMETOOLONG;
            failed("open");
            break;
        }
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            failed("open");
            break;
        }
        // Locked (where the folder keeps locks), and still under its name: another run's clean-up may have taken
        // it for a stale one in between, and then removes it.
        if (lockForWriting(fd) != Lock::heldByAnother && sameFile(fd, m_path)) {
            m_file = fd;
        } else {
            ::close(fd);
            clearPending(m_pending);
        }
    }
    if (m_file == noFile) { // never remove a file this object did not create
        if (m_failure.empty()) {
            m_failure = "open: no free temporary name";
            m_failureClass = Cause::erroDeDisco;
        }
        clearPending(m_pending);
        giveSlotBack(m_pending);
        m_path.clear();
    }
}

TempFile::~TempFile() {
    discard();
    giveSlotBack(m_pending);
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_destination(std::move(other.m_destination)), m_path(std::exchange(other.m_path, {})),
      m_file(std::exchange(other.m_file, noFile)), m_pending(std::exchange(other.m_pending, -1)),
      m_written(other.m_written), m_writtenBack(other.m_writtenBack), m_flushed(other.m_flushed),
      m_failure(std::move(other.m_failure)), m_failureClass(other.m_failureClass) {}

bool TempFile::write(std::string_view bytes) {
    m_flushed = m_flushed && bytes.empty();
    while (m_file != noFile && !bytes.empty()) {
        ssize_t written = ::write(static_cast<int>(m_file), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = ENOSPC;
        if (written <= 0) return failed("write");
        bytes.remove_prefix(static_cast<size_t>(written));
        m_written += written;
    }
    // A large document starts going to disk while it arrives, so that the flush at commit waits for its tail
    // only. A hint: commit still flushes everything.
    constexpr long long writeBackEvery = 4 * 1024 * 1024;
    if (m_written - m_writtenBack >= writeBackEvery) startWriteBack();
    return m_file != noFile;
}

void TempFile::startWriteBack() {
    if (m_file == noFile || m_written == m_writtenBack) return;
    ::sync_file_range(static_cast<int>(m_file), m_writtenBack, m_written - m_writtenBack, SYNC_FILE_RANGE_WRITE);
    m_writtenBack = m_written;
}

bool TempFile::flush() {
    m_flushed = m_file != noFile && (::fsync(static_cast<int>(m_file)) == 0 || failed("fsync"));
    return m_flushed;
}

bool TempFile::commit(FolderFlush folderFlush) {
    if (m_file == noFile) return false;
    const int fd = static_cast<int>(m_file);
    bool ok = m_flushed || flush();
    bool linkedAsDestination = false;
    if (ok && m_path.empty()) {
        // An unnamed file is linked under the destination's name where there is none yet: the name appears with the
        // whole document behind it. Over one that is there, it is linked under a new name, renamed over it below.
        const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
        linkedAsDestination =
            ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, m_destination.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!linkedAsDestination && errno != EEXIST) {
            ok = failed("link");
        } else if (!linkedAsDestination) {
            lockForWriting(fd); // before it has a name: a named file without its writer's lock is another run's
            if (m_pending < 0) m_pending = takeSlot();
            if (m_pending < 0) errno = EMFILE;
            for (int attempt = 0; attempt < 16 && m_path.empty(); ++attempt) {
                std::string name = randomTempName(m_destination);
                if (!setPending(m_pending, name)) {
                    errno = ENAMETOOLONG;
                    break;
                }
                if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    m_path = name;
                } else {
                    clearPending(m_pending);
                    if (errno != EEXIST) break;
                }
            }
            ok = !m_path.empty() || failed("link");
        }
    }
    // Renamed while still open and locked: a named file without its writer's lock is another run's to remove.
    if (ok && !linkedAsDestination && std::rename(m_path.c_str(), m_destination.c_str()) != 0) ok = failed("rename");
    if (ok) {
        giveSlotBack(m_pending); // named as the destination: nothing of it is to be removed any more
        m_path.clear();
    }
    const bool closed = ::close(fd) == 0 || failed("close");
    m_file = noFile;
    if (!ok) {
        discard();
        return false;
    }
    if (!closed) return false;
    // The new name itself must survive a power cut: a folder that cannot be flushed fails the commit, though the
    // complete document now stands under its name.
    if (folderFlush == FolderFlush::now) {
        std::string why;
        int error = 0;
        if (!syncFolder(folderOf(m_destination), &why, &error)) {
            m_failure = "fsync da pasta: " + why;
            m_failureClass = diskClassOf(error);
            return false;
        }
    }
    return true;
}

CommitGroup::CommitGroup(const std::string& anyDestination) : m_folder(folderOf(anyDestination)) {}

bool CommitGroup::prepare(TempFile& file) {
    return file.m_flushed || file.flush();
}

void CommitGroup::commit(const std::vector<TempFile*>& files) {
    std::vector<TempFile*> named;
    for (TempFile* file : files) {
        // Each was flushed by its own run; one that was not is flushed here.
        const bool flushed = file->m_flushed || file->flush();
        if (flushed && file->commit(TempFile::FolderFlush::byCaller)) {
            named.push_back(file);
            continue;
        }
        file->discard();
        if (file->m_failure.empty()) {
            file->m_failure = "commit: o arquivo não está aberto";
            file->m_failureClass = Cause::erroDeDisco;
        }
    }
    if (named.empty()) return;
    // The folder the names went into, by its name, as a single commit flushes it.
    std::string why;
    int error = 0;
    if (syncFolder(m_folder, &why, &error)) return;
    for (TempFile* file : named) {
        file->m_failure = "fsync da pasta: " + why;
        file->m_failureClass = diskClassOf(error);
    }
}

bool removeFile(const std::string& path, std::string* failure) {
    if (::unlink(path.c_str()) == 0) return true;
    if (failure) *failure = std::string("remover: ") + std::strerror(errno);
    return false;
}

bool flushFolderOf(const std::string& file, std::string* failure, Cause* failureClass) {
    std::string why;
    int error = 0;
    if (syncFolder(folderOf(file), &why, &error)) return true;
    if (failure) *failure = "fsync da pasta: " + why;
    if (failureClass) *failureClass = diskClassOf(error);
    return false;
}

Cause diskClassOf(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Cause::discoCheio;
    case EROFS:
        return Cause::somenteLeitura;
    case ENOENT:
    case ENOTDIR:
        return Cause::pastaInexistente;
    case EACCES:
    case EPERM:
        return Cause::semPermissao;
    default:
        return Cause::erroDeDisco;
    }
}

std::string folderOf(const std::string& destination) {
    const size_t slash = destination.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : destination.substr(0, slash);
}

// The names in folder that ours() takes, in one look at it.
std::vector<std::string> tempFileNamesIn(const std::string& folder, const std::function<bool(const std::string&)>& ours) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing))
        if (ours(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

// Removes folder's file of this name when no live writer holds it.
void removeInFolderIfLeftBehind(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    if (isOwnPending(name)) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    // Held by its writer, it is still being written; a folder or a device of that name is nobody's temporary.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    Lock lock = lockForWriting(fd);
    if (lock == Lock::needsWritable) {
        // Asked again with a descriptor the lock can use, where the file may be opened for writing at all.
        if (const int writable = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); writable >= 0) {
            ::close(fd);
            fd = writable;
            lock = lockForWriting(fd);
        }
    }
    if (leftBehind(lock, info) && sameFile(fd, path)) ::unlink(path.c_str());
    ::close(fd);
}



void TempFile::discard() {
    if (m_file != noFile) {
        ::close(static_cast<int>(m_file));
        m_file = noFile;
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        clearPending(m_pending);
        m_path.clear();
    }
}

bool freeSpaceOf(const std::string& folder, unsigned long long& bytes, std::string& failure) {
    struct statvfs info {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0) {
        failure = reason(errno);
        return false;
    }
    bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return true;
}

} // namespace retrieval
