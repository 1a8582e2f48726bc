#include "List.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace retrieval {

namespace {

constexpr size_t pieceBytes = 64 * 1024;

std::string reason(int error) {
    return std::system_category().message(error);
}

// The next piece of fd. Standard input is waited for in short polls, so that a cancel is seen while a host's
// pipe stays silent: a read the signal handler's SA_RESTART resumes would wait on.
ListRead readPiece(int fd, bool waitInPolls, const std::atomic<bool>* cancelled, std::string& piece,
                   std::string& failure) {
    for (;;) {
        if (waitInPolls) {
            if (cancelled && cancelled->load()) return ListRead::cancelled;
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        }
        piece.resize(pieceBytes);
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            failure = reason(errno);
            piece.clear();
            return ListRead::failed;
        }
        piece.resize(static_cast<size_t>(got));
        return got == 0 ? ListRead::end : ListRead::more;
    }
}

struct File {
    int fd = -1;
    bool waitInPolls = false;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

ListSource listSource(const std::string& file, const std::atomic<bool>* cancelled) {
    if (file == "-")
        return [cancelled](std::string& piece, std::string& failure) {
            return readPiece(STDIN_FILENO, true, cancelled, piece, failure);
        };
    auto opened = std::make_shared<File>();
    return [file, opened, cancelled](std::string& piece, std::string& failure) {
        if (opened->fd < 0) {
            // Not waiting in the open: a FIFO nobody writes to yet would hold it until a writer comes.
            do
                opened->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            while (opened->fd < 0 && errno == EINTR);
            if (opened->fd < 0) {
                failure = reason(errno);
                return ListRead::failed;
            }
            // A path that can keep the reader waiting (a FIFO, a process substitution's pipe, /dev/stdin, a
            // terminal) is read as standard input is, in polls that see a cancel.
            struct stat info {};
            opened->waitInPolls = ::fstat(opened->fd, &info) == 0 &&
                                  (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode));
        }
        return readPiece(opened->fd, opened->waitInPolls, cancelled, piece, failure);
    };
}

} // namespace retrieval
