#include "StandingFile.h"

#include "WideText_win.h"

#include <windows.h>

namespace retrieval {

namespace {

HANDLE handleOf(std::intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

} // namespace

bool StandingFile::failed(const char* step) {
    if (m_failure.empty()) m_failure = std::string(step) + ": " + systemErrorText(GetLastError());
    return false;
}

StandingFile::StandingFile(const std::string& path) {
    std::wstring widePath;
    if (!wideFromUtf8(path, widePath)) {
        m_failure = "open: o nome não é texto UTF-8";
        return;
    }
    // Shared for deleting too: another run's commit may rename over the file while it is read. A reparse point is
    // opened as itself first, never followed here; a folder is not opened at all without backup semantics.
    constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        m_absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        failed("open");
        return;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) {
        m_failure = "não é um arquivo comum";
        CloseHandle(file);
        return;
    }
    const bool reparsePoint = info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // Only a name that stands for another (a symbolic link, a junction) is refused. A cloud folder's placeholder or a
    // deduplicated file is a reparse point too, of its own filter: it is read as the file it is, opened again
    // through this handle, so no other file can take its name in between.
    if (reparsePoint && IsReparseTagNameSurrogate(info.ReparseTag)) {
        m_failure = "um link simbólico, que não é seguido";
        CloseHandle(file);
        return;
    }
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        m_failure = "uma pasta, não um arquivo";
        CloseHandle(file);
        return;
    }
    if (reparsePoint) {
        HANDLE followed = ReOpenFile(file, GENERIC_READ, sharing, FILE_FLAG_SEQUENTIAL_SCAN);
        if (followed == INVALID_HANDLE_VALUE) failed("open");
        CloseHandle(file);
        if (followed == INVALID_HANDLE_VALUE) return;
        file = followed;
    }
    m_file = reinterpret_cast<std::intptr_t>(file);
}

StandingFile::~StandingFile() {
    if (m_file != noFile) CloseHandle(handleOf(m_file));
}

size_t StandingFile::read(char* into, size_t most) {
    DWORD got = 0;
    if (m_file != noFile && !ReadFile(handleOf(m_file), into, static_cast<DWORD>(most), &got, nullptr)) {
        failed("read");
        return 0;
    }
    return got;
}

} // namespace retrieval
