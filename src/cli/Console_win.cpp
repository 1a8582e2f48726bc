#include "Console.h"

#include "WideText_win.h"

#include <windows.h>

namespace cli {

namespace {

// A console shows what it is given in its own code page, which is seldom UTF-8: it gets Unicode text. A file or
// a pipe gets the UTF-8 bytes, with Windows' line ends.
bool writeTo(DWORD which, const std::string& text, std::string& failure) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    std::string bytes;
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    DWORD mode = 0;
    std::wstring wide;
    if (GetConsoleMode(handle, &mode) && retrieval::wideFromUtf8(bytes, wide)) {
        for (size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) ||
                written == 0) {
                failure = retrieval::systemErrorText(GetLastError());
                return false;
            }
            done += written;
        }
        return true;
    }
    for (size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0) {
            failure = retrieval::systemErrorText(GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

bool writeToStandardOutput(const std::string& text, std::string& failure) {
    return writeTo(STD_OUTPUT_HANDLE, text, failure);
}

bool writeToStandardError(const std::string& text, std::string& failure) {
    return writeTo(STD_ERROR_HANDLE, text, failure);
}

void reserveStandardStreams() {}

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace cli
