#include "Console.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace cli {

namespace {

// A write a signal cuts short is resumed where it stopped; a descriptor a host made non-blocking is waited for.
bool writeAll(int fd, const std::string& text, std::string& failure) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        failure = std::system_category().message(written == 0 ? EIO : errno);
        return false;
    }
    return true;
}

} // namespace

bool writeToStandardOutput(const std::string& text, std::string& failure) {
    return writeAll(STDOUT_FILENO, text, failure);
}

bool writeToStandardError(const std::string& text, std::string& failure) {
    return writeAll(STDERR_FILENO, text, failure);
}

void reserveStandardStreams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one: the ones before it are open by now.
        const int standIn = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        if (standIn >= 0 && standIn != fd) {
            ::dup2(standIn, fd);
            ::close(standIn);
        }
    }
}

bool standardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

} // namespace cli
