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
    // opened as itself, never followed; a folder is not opened at all without backup semantics.
    HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        m_absent = error == ERROR_FILE_NOT_FOUND;
        failed("open");
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
        m_failure = "não é um arquivo comum";
        CloseHandle(file);
        return;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        m_failure = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? "um link simbólico, que não é seguido"
                                                                         : "uma pasta, não um arquivo";
        CloseHandle(file);
        return;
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
