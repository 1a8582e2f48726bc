#include "TempFile.h"

#include "WideText_win.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <windows.h>

// Windows: the temporary file is marked for deletion from the moment it exists, so that whatever ends the
// process, the system removes it; commit() lifts the mark and renames it over the destination by its handle.
namespace retrieval {

namespace {

HANDLE handleOf(std::intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

bool setDeleteOnClose(HANDLE file, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool renameOver(HANDLE file, const std::wstring& destination) {
    // FILE_RENAME_INFO ends in the first character of the new name; the rest follows it in the same buffer.
    const size_t nameBytes = destination.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, destination.data(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

} // namespace

bool TempFile::failed(const char* step) {
    const DWORD error = GetLastError();
    if (m_failure.empty()) m_failure = std::string(step) + ": " + systemErrorText(error);
    return false;
}

TempFile::TempFile(const std::string& destination, Naming) : m_destination(destination) {
    std::wstring widePath;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && m_file == noFile; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        m_path = destination + suffix;
        if (!wideFromUtf8(m_path, widePath)) {
            m_failure = "open: the name is not UTF-8 text";
            break;
        }
        HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
                failed("open");
                break;
            }
            continue;
        }
        if (!setDeleteOnClose(file, true)) {
            failed("open");
            CloseHandle(file);
            DeleteFileW(widePath.c_str());
            break;
        }
        m_file = reinterpret_cast<std::intptr_t>(file);
    }
    if (m_file == noFile) {
        if (m_failure.empty()) m_failure = "open: no free temporary name";
        m_path.clear();
    }
}

TempFile::~TempFile() {
    discard();
}

bool TempFile::write(std::string_view bytes) {
    m_flushed = m_flushed && bytes.empty();
    while (m_file != noFile && !bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handleOf(m_file), bytes.data(), chunk, &written, nullptr)) return failed("write");
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return failed("write");
        }
        bytes.remove_prefix(written);
    }
    return m_file != noFile;
}

bool TempFile::flush() {
    m_flushed = m_file != noFile && (FlushFileBuffers(handleOf(m_file)) || failed("flush"));
    return m_flushed;
}

bool TempFile::commit(FolderFlush) {
    if (m_file == noFile) return false;
    HANDLE file = handleOf(m_file);
    std::wstring wideDestination;
    bool ok = wideFromUtf8(m_destination, wideDestination) && (m_flushed || flush()) &&
              (setDeleteOnClose(file, false) || failed("rename"));
    if (ok && !renameOver(file, wideDestination)) {
        failed("rename");
        setDeleteOnClose(file, true);
        ok = false;
    }
    CloseHandle(file);
    m_file = noFile;
    if (!ok && wideFromUtf8(m_path, wideDestination))
        DeleteFileW(wideDestination.c_str()); // mark lost: remove it by name
    return ok;
}

bool flushFolderOf(const std::string&, std::string*) {
    return true;
}

void removeStaleTempFilesOf(const std::vector<std::string>&) {}

void removePendingTempFiles() {}

// Closing the handle is enough: the system removes a file marked for deletion.
void TempFile::discard() {
    if (m_file != noFile) {
        CloseHandle(handleOf(m_file));
        m_file = noFile;
    }
}

} // namespace retrieval
