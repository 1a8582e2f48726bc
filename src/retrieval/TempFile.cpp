/*
 * Bytes gather in a randomly named file beside the destination, and commit() renames it over the
 * destination in one step. While m_path is set, there is a file to unlink; a successful commit
 * empties it, and other endings go through discard().
 */
#include "TempFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace retrieval {

TempFile::TempFile(const std::string& destination) : m_destination(destination) {
    std::random_device random;
    // Only a name already taken (EEXIST) earns another try; a missing folder would fail under
    // every name.
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        m_path = destination + suffix;
        // 0666 lets the umask decide, as for any file the user saves.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) m_path.clear(); // never remove a file this object did not create
}

TempFile::~TempFile() {
    discard();
}

bool TempFile::write(std::string_view bytes) {
    // A write may be short: if 60 of 100 bytes are taken, the next pass offers the remaining 40.
    while (m_fd >= 0 && !bytes.empty()) {
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return m_fd >= 0;
}

bool TempFile::commit() {
    if (m_fd < 0) return false;
    // Synced before the rename, or a power cut could leave the destination's name on incomplete
    // contents.
    bool ok = ::fsync(m_fd) == 0;
    ok = (::close(m_fd) == 0) && ok;
    m_fd = -1;
    if (ok && std::rename(m_path.c_str(), m_destination.c_str()) == 0) {
        m_path.clear();
        return true;
    }
    discard();
    return false;
}

void TempFile::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

} // namespace retrieval
