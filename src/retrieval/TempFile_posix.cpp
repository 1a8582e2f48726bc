#include "TempFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <unistd.h>

// Linux: the document is written into an unnamed file in the destination's folder (O_TMPFILE) and gets a name
// only when it is complete, so that whatever ends the process, even SIGKILL or a power cut, nothing named is
// left behind. Where the file system has no unnamed files, a named temporary file is used instead, and a
// terminating signal removes it.
namespace retrieval {

namespace {

std::string folderOf(const std::string& destination) {
    const size_t slash = destination.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : destination.substr(0, slash);
}

std::string randomName(const std::string& destination) {
    static std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
    return destination + suffix;
}

// The named temporary file that exists right now, if any, for the signal handler. Transfers that run at once (a
// list's two) take turns at it: the handler removes the latest one's.
char pendingPath[4096];
std::atomic<bool> pendingSet{false};
std::mutex pendingWriters;

extern "C" void removePendingAndEnd(int signalNumber) {
    if (pendingSet.load()) ::unlink(pendingPath);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Handlers only where the program left the default, which would end it without a word.
void removePendingOnSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction handler {};
            handler.sa_handler = removePendingAndEnd;
            sigemptyset(&handler.sa_mask);
            sigaction(signalNumber, &handler, nullptr);
        }
    });
}

// False when the path does not fit, which no open() would take either.
bool setPending(const std::string& path) {
    if (path.size() >= sizeof pendingPath) return false;
    removePendingOnSignals();
    std::lock_guard lock(pendingWriters);
    pendingSet = false;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    pendingSet = true;
    return true;
}

// Only while the pending file is still this one: another transfer's may have taken its place.
void clearPending(const std::string& path) {
    std::lock_guard lock(pendingWriters);
    if (std::strcmp(pendingPath, path.c_str()) == 0) pendingSet = false;
}

bool syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TempFile::TempFile(const std::string& destination, Naming naming) : m_destination(destination) {
    // 0666 lets the umask decide, as for any file the user saves.
    if (naming == Naming::unnamedFirst) {
        m_file = ::open(folderOf(destination).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_file != noFile || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return;
    }
    for (int attempt = 0; attempt < 16 && m_file == noFile; ++attempt) {
        m_path = randomName(destination);
        if (!setPending(m_path)) break;
        m_file = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_file == noFile && errno != EEXIST) break;
    }
    if (m_file == noFile) { // never remove a file this object did not create
        clearPending(m_path);
        m_path.clear();
    }
}

TempFile::~TempFile() {
    discard();
}

bool TempFile::write(std::string_view bytes) {
    m_flushed = m_flushed && bytes.empty();
    while (m_file != noFile && !bytes.empty()) {
        ssize_t written = ::write(static_cast<int>(m_file), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
        m_written += written;
    }
    // A large document starts going to disk while it arrives, so that the flush at commit waits for its tail
    // only. A hint: commit still flushes everything.
    constexpr long long writeBackEvery = 4 * 1024 * 1024;
    if (m_file != noFile && m_written - m_writtenBack >= writeBackEvery) {
        ::sync_file_range(static_cast<int>(m_file), m_writtenBack, m_written - m_writtenBack, SYNC_FILE_RANGE_WRITE);
        m_writtenBack = m_written;
    }
    return m_file != noFile;
}

bool TempFile::flush() {
    m_flushed = m_file != noFile && ::fsync(static_cast<int>(m_file)) == 0;
    return m_flushed;
}

bool TempFile::commit(FolderFlush folderFlush) {
    if (m_file == noFile) return false;
    const int fd = static_cast<int>(m_file);
    bool ok = m_flushed || flush();
    if (ok && m_path.empty()) {
        // An unnamed file can only be linked under a new name; the rename below then replaces the destination.
        const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 16 && m_path.empty(); ++attempt) {
            std::string name = randomName(m_destination);
            if (!setPending(name)) break;
            if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                m_path = name;
            else if (errno != EEXIST)
                break;
        }
        ok = !m_path.empty();
    }
    ok = (::close(fd) == 0) && ok;
    m_file = noFile;
    if (ok && std::rename(m_path.c_str(), m_destination.c_str()) == 0) {
        clearPending(m_path);
        m_path.clear();
        // The new name itself must survive a power cut.
        if (folderFlush == FolderFlush::now) syncFolder(folderOf(m_destination));
        return true;
    }
    discard();
    return false;
}

void flushFolderOf(const std::string& file) {
    syncFolder(folderOf(file));
}

void TempFile::discard() {
    if (m_file != noFile) {
        ::close(static_cast<int>(m_file));
        m_file = noFile;
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        clearPending(m_path);
        m_path.clear();
    }
}

} // namespace retrieval
