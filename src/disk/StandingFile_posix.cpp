/*
 * Opens the path once, in the constructor, and keeps the descriptor only when fstat on that same
 * descriptor reports a regular file. Each other outcome leaves a reason in m_failure and no open
 * file, so read() then gives 0 at once.
 */
#include "StandingFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace retrieval {

bool StandingFile::failed(const char* step) {
    if (m_failure.empty()) m_failure = std::string(step) + ": " + std::system_category().message(errno);
    return false;
}

StandingFile::StandingFile(const std::string& path) {
    // O_NONBLOCK: a FIFO of that name would otherwise hold the open until some writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_absent = errno == ENOENT;
        if (errno == ELOOP)
            m_failure = "um link simbólico, que não é seguido";
        else
            failed("open");
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Told before the close, which may overwrite the errno that failed() reads.
        failed("fstat");
        ::close(fd);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        m_failure = S_ISDIR(info.st_mode) ? "uma pasta, não um arquivo" : "não é um arquivo comum";
        ::close(fd);
        return;
    }
    m_file = fd;
}

StandingFile::~StandingFile() {
    if (m_file != noFile) ::close(static_cast<int>(m_file));
}

size_t StandingFile::read(char* into, size_t most) {
    for (;;) {
        const ssize_t n = m_file == noFile ? 0 : ::read(static_cast<int>(m_file), into, most);
        // A signal that interrupts the read before any byte came is neither the end nor a failure,
        // so the read is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed("read");
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

} // namespace retrieval
