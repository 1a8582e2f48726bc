#include "List.h"

#include "WideText_win.h"

#include <memory>
#include <thread>
#include <windows.h>

namespace retrieval {

namespace {

constexpr DWORD pieceBytes = 64 * 1024;

// The bytes themselves, through the handle: the C runtime's text mode would end the list at a Ctrl+Z. A pipe is
// read only once it holds something, so that a cancel is seen while a host's pipe stays silent.
ListRead readPiece(HANDLE handle, const std::atomic<bool>* cancelled, std::string& piece, std::string& failure) {
    if (GetFileType(handle) == FILE_TYPE_PIPE) {
        for (DWORD available = 0; available == 0;) {
            if (cancelled && cancelled->load()) return ListRead::cancelled;
            if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
                break; // the writer closed its end, or this is no pipe to peek at: ReadFile tells which
            if (available == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    piece.resize(pieceBytes);
    DWORD read = 0;
    if (!ReadFile(handle, piece.data(), pieceBytes, &read, nullptr)) {
        const DWORD error = GetLastError();
        piece.clear();
        if (error == ERROR_BROKEN_PIPE) return ListRead::end; // the writer closed its end: all is read
        failure = systemErrorText(error);
        return ListRead::failed;
    }
    piece.resize(read);
    return read == 0 ? ListRead::end : ListRead::more;
}

struct File {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~File() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

} // namespace

ListSource listSource(const std::string& file, const std::atomic<bool>* cancelled) {
    if (file == "-")
        return [cancelled](std::string& piece, std::string& failure) {
            HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
            if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
                failure = "no standard input";
                return ListRead::failed;
            }
            return readPiece(handle, cancelled, piece, failure);
        };
    auto opened = std::make_shared<File>();
    return [file, opened, cancelled](std::string& piece, std::string& failure) {
        if (opened->handle == INVALID_HANDLE_VALUE) {
            std::wstring wide;
            if (!wideFromUtf8(file, wide)) {
                failure = "o nome não é texto UTF-8";
                return ListRead::failed;
            }
            // A folder opens only with backup semantics, which are not asked for: it is refused here, as it should.
            opened->handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (opened->handle == INVALID_HANDLE_VALUE) {
                failure = systemErrorText(GetLastError());
                return ListRead::failed;
            }
        }
        return readPiece(opened->handle, cancelled, piece, failure);
    };
}

} // namespace retrieval
