#include "TempFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace retrieval {

TempFile::TempFile(const std::string& destination) : m_destination(destination) {
    std::random_device random;
    for (int attempt = 0; attempt < 16 && m_file == noFile; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        m_path = destination + suffix;
        // 0666 lets the umask decide, as for any file the user saves.
        m_file = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_file == noFile && errno != EEXIST) break;
    }
    if (m_file == noFile) m_path.clear(); // never remove a file this object did not create
}

TempFile::~TempFile() {
    discard();
}

bool TempFile::write(std::string_view bytes) {
    while (m_file != noFile && !bytes.empty()) {
        ssize_t written = ::write(static_cast<int>(m_file), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return m_file != noFile;
}

bool TempFile::commit() {
    if (m_file == noFile) return false;
    bool ok = ::fsync(static_cast<int>(m_file)) == 0;
    ok = (::close(static_cast<int>(m_file)) == 0) && ok;
    m_file = noFile;
    if (ok && std::rename(m_path.c_str(), m_destination.c_str()) == 0) {
        m_path.clear();
        return true;
    }
    discard();
    return false;
}

void TempFile::discard() {
    if (m_file != noFile) {
        ::close(static_cast<int>(m_file));
        m_file = noFile;
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

} // namespace retrieval
