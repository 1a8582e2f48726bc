#include "TempFile.h"

#include "TempFileFolder.h"
#include "TempFileName.h"
#include "WideText_win.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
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

// Whether a refused replace is another process holding the destination for a moment (the other run of the same
// key between its rename and its close, an antivirus scanner, the search indexer), which is worth another try.
bool heldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// A replace refused while another process holds the destination is tried again, as SQLite retries such an error:
// up to ten more times, after waits growing by 25 ms (1.4 s in all). Meanwhile the file is marked for deletion
// again, so that a process ended during the waits leaves nothing behind.
bool renameOverRetried(HANDLE file, const std::wstring& destination) {
    constexpr int retries = 10;
    constexpr DWORD delayStepMilliseconds = 25;
    for (int attempt = 0;; ++attempt) {
        if (!setDeleteOnClose(file, false)) return false;
        if (renameOver(file, destination)) return true;
        const DWORD error = GetLastError();
        setDeleteOnClose(file, true);
        if (attempt == retries || !heldByAnother(error)) {
            SetLastError(error);
            return false;
        }
        Sleep(delayStepMilliseconds * static_cast<DWORD>(attempt + 1));
    }
}


} // namespace

bool TempFile::failed(const char* step) {
    const DWORD error = GetLastError();
    if (m_failure.empty()) {
        m_failure = std::string(step) + ": " + systemErrorText(error);
        m_failureClass = diskClassOf(static_cast<int>(error));
    }
    return false;
}

TempFile::TempFile(const std::string& destination, Naming) : m_destination(destination) {
    std::wstring widePath;
    for (int attempt = 0; attempt < 16 && m_file == noFile; ++attempt) {
        m_path = randomTempName(destination);
        if (!wideFromUtf8(m_path, widePath)) {
            m_failure = "open: o nome não é texto UTF-8";
            m_failureClass = Cause::erroDeDisco;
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
        if (m_failure.empty()) {
            m_failure = "open: no free temporary name";
            m_failureClass = Cause::erroDeDisco;
        }
        m_path.clear();
    }
}

TempFile::~TempFile() {
    discard();
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_destination(std::move(other.m_destination)), m_path(std::exchange(other.m_path, {})),
      m_file(std::exchange(other.m_file, noFile)), m_pending(std::exchange(other.m_pending, -1)),
      m_written(other.m_written), m_writtenBack(other.m_writtenBack), m_flushed(other.m_flushed),
      m_failure(std::move(other.m_failure)), m_failureClass(other.m_failureClass) {}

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

// Windows offers no write-back begun without waiting: the flush does it all.
void TempFile::startWriteBack() {}

bool TempFile::flush() {
    m_flushed = m_file != noFile && (FlushFileBuffers(handleOf(m_file)) || failed("flush"));
    return m_flushed;
}

bool TempFile::commit(FolderFlush) {
    if (m_file == noFile) return false;
    HANDLE file = handleOf(m_file);
    std::wstring wideDestination;
    bool ok = wideFromUtf8(m_destination, wideDestination) && (m_flushed || flush());
    if (ok && !renameOverRetried(file, wideDestination)) {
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

// Windows flushes a file by its handle only, and keeps a renamed file's name with the rename: each file is flushed
// by its own run, beside the others, and the group renames them.
CommitGroup::CommitGroup(const std::string& anyDestination) : m_folder(folderOf(anyDestination)) {}

bool CommitGroup::prepare(TempFile& file) {
    return file.m_flushed || file.flush();
}

void CommitGroup::commit(const std::vector<TempFile*>& files) {
    for (TempFile* file : files)
        if (!file->commit() && file->m_failure.empty()) {
            file->m_failure = "rename: o nome não é texto UTF-8";
            file->m_failureClass = Cause::erroDeDisco;
        }
}

bool removeFile(const std::string& path, std::string* failure) {
    std::wstring wide;
    if (wideFromUtf8(path, wide) && DeleteFileW(wide.c_str())) return true;
    if (failure) *failure = "remover: " + systemErrorText(GetLastError());
    return false;
}

bool flushFolderOf(const std::string&, std::string*, Cause*) {
    return true;
}

Cause diskClassOf(int error) {
    switch (static_cast<DWORD>(error)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Cause::discoCheio;
    case ERROR_WRITE_PROTECT:
        return Cause::somenteLeitura;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
        return Cause::pastaInexistente;
    case ERROR_ACCESS_DENIED:
        return Cause::semPermissao;
    default:
        return Cause::erroDeDisco;
    }
}

// A temporary file whose process ended without the system's delete-on-close (a power cut, a crash of the system)
// is held by nobody: only then can it be opened for deletion with no sharing at all, and that removes it. A live
// writer's is open, and marked for deletion, so the open is refused.
std::string folderOf(const std::string& destination) {
    const size_t separator = destination.find_last_of("\\/");
    return separator == std::string::npos ? "." : destination.substr(0, separator);
}

// The names in folder that ours() takes, of files, in one look at it.
std::vector<std::string> tempFileNamesIn(const std::string& folder, const std::function<bool(const std::string&)>& ours) {
    std::vector<std::string> names;
    std::wstring pattern;
    if (!wideFromUtf8(folder + "\\*.part", pattern)) return names;
    WIN32_FIND_DATAW found{};
    HANDLE listing = FindFirstFileW(pattern.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && utf8FromWide(found.cFileName, name) && ours(name))
            names.push_back(name);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    return names;
}

void removeInFolderIfLeftBehind(const std::string& folder, const std::string& name) {
    std::wstring path;
    if (!wideFromUtf8(folder + "\\" + name, path)) return;
    HANDLE file = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}



void removePendingTempFiles() {}

// Closing the handle is enough: the system removes a file marked for deletion.
void TempFile::discard() {
    if (m_file != noFile) {
        CloseHandle(handleOf(m_file));
        m_file = noFile;
    }
}

bool freeSpaceOf(const std::string& folder, unsigned long long& bytes, std::string& failure) {
    std::wstring wide;
    if (!wideFromUtf8(folder.empty() ? "." : folder, wide)) {
        failure = "o nome não é texto UTF-8";
        return false;
    }
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
        failure = systemErrorText(GetLastError());
        return false;
    }
    bytes = available.QuadPart;
    return true;
}

} // namespace retrieval
