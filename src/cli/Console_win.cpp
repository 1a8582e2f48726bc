#include "Console.h"

#include "WideText_win.h"

#include <windows.h>

namespace cli {

namespace {

// A console shows what it is given in its own code page, which is seldom UTF-8: it gets Unicode text. A file or
// a pipe gets the UTF-8 bytes, with Windows' line ends.
void writeTo(DWORD which, const std::string& text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    std::string bytes;
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    DWORD mode = 0, written = 0;
    std::wstring wide;
    if (GetConsoleMode(handle, &mode) && retrieval::wideFromUtf8(bytes, wide)) {
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace

void writeToStandardOutput(const std::string& text) {
    writeTo(STD_OUTPUT_HANDLE, text);
}

void writeToStandardError(const std::string& text) {
    writeTo(STD_ERROR_HANDLE, text);
}

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The bytes themselves, through the handle: the C runtime's text mode would end the list at a Ctrl+Z.
bool readStandardInput(std::string& text) {
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD read = 0;
    for (;;) {
        if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE; // the writer closed its end: all is read
        if (read == 0) return true;
        text.append(buffer, read);
    }
}

} // namespace cli
