#include "Trace.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

namespace retrieval {

struct Trace::Sink {
    int fd = -1;
    bool owned = false;
};

Trace::Trace(const std::string& file, std::function<void(const std::string& why)> unwritable)
    : m_sink(std::make_unique<Sink>()), m_unwritable(std::move(unwritable)) {
    if (file == "-") {
        m_sink->fd = STDERR_FILENO;
    } else {
        // Never waited on (a FIFO nobody reads would hold the start for ever), never through a link in a shared
        // folder to a file somebody else chose, and readable by its owner alone: it tells what a machine did.
        do
            m_sink->fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                                  O_NOFOLLOW, 0600);
        while (m_sink->fd < 0 && errno == EINTR);
        if (m_sink->fd < 0) {
            failed(file + ": " + (errno == ELOOP ? std::string("é um link simbólico, que o trace não segue")
                                                 : std::system_category().message(errno)));
            return;
        }
        m_sink->owned = true;
        struct stat status{};
        if (::fstat(m_sink->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            failed(file + ": não é um arquivo comum");
            return;
        }
    }
    begin();
}

Trace::~Trace() {
    if (m_sink->owned) ::close(m_sink->fd);
}

// One write a line: appending, the system puts it whole at the end, whoever else appends to the file.
bool Trace::write(const std::string& whole, std::string& why) {
    for (size_t done = 0; done < whole.size();) {
        const ssize_t written = ::write(m_sink->fd, whole.data() + done, whole.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            why = std::system_category().message(written == 0 ? ENOSPC : errno);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

std::string traceFileFromTheSystem() {
    const char* file = std::getenv("BAIXARXML_TRACE");
    return file ? file : "";
}

std::string systemDescription() {
    utsname names{};
    if (::uname(&names) != 0) return "Linux";
    return std::string(names.sysname) + " " + names.release + " " + names.machine + ", processo " +
           std::to_string(::getpid());
}

} // namespace retrieval
