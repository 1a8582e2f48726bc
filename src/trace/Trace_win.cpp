#include "Trace.h"

#include "WideText_win.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace retrieval {

struct Trace::Sink {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool owned = false;
};

Trace::Trace(const std::string& file, std::function<void(const std::string& why)> unwritable)
    : m_sink(std::make_unique<Sink>()), m_unwritable(std::move(unwritable)) {
    if (file == "-") {
        m_sink->file = GetStdHandle(STD_ERROR_HANDLE);
        if (m_sink->file == nullptr || m_sink->file == INVALID_HANDLE_VALUE) {
            m_silent = true; // a program without a console: nowhere to write, and nobody to tell
            return;
        }
    } else {
        std::wstring wide;
        if (!wideFromUtf8(file, wide)) {
            failed(file + ": o nome não é texto UTF-8");
            return;
        }
        // Appending only: each write goes whole to the end, whoever else appends to the file. A link (or another
        // reparse point) is opened as itself, not followed to a file somebody else chose, and refused below, as
        // anything that is not a file on a disk is (a pipe, a console, NUL).
        m_sink->file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (m_sink->file == INVALID_HANDLE_VALUE) {
            failed(file + ": " + systemErrorText(GetLastError()));
            return;
        }
        m_sink->owned = true;
        BY_HANDLE_FILE_INFORMATION information{};
        if (GetFileType(m_sink->file) != FILE_TYPE_DISK || !GetFileInformationByHandle(m_sink->file, &information) ||
            (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            failed(file + ": não é um arquivo comum");
            return;
        }
    }
    begin();
}

Trace::~Trace() {
    if (m_sink->owned) CloseHandle(m_sink->file);
}

bool Trace::write(const std::string& whole, std::string& why) {
    std::string bytes;
    for (char c : whole) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    DWORD written = 0;
    if (!WriteFile(m_sink->file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        why = systemErrorText(GetLastError());
        return false;
    }
    return true;
}

namespace {

// A REG_SZ or REG_EXPAND_SZ value (expanded: "%TEMP%\baixar-xml.log"), or empty.
std::string registryText(HKEY root) {
    wchar_t value[2048];
    DWORD size = sizeof value;
    // REG_SZ takes a REG_EXPAND_SZ too, expanded.
    if (RegGetValueW(root, L"Software\\baixar-xml", L"Trace", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    std::string text;
    return utf8FromWide(value, text) ? text : std::string();
}

} // namespace

std::string traceFileFromTheSystem() {
    if (const wchar_t* file = _wgetenv(L"BAIXARXML_TRACE")) {
        std::string text;
        if (utf8FromWide(file, text) && !text.empty()) return text;
    }
    // As an administrator or a policy sets it: the user's own first, then the machine's.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        std::string file = registryText(root);
        if (!file.empty()) return file;
    }
    return {};
}

std::string systemDescription() {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    std::string text = "Windows";
    // The version the system reports of itself, whatever the program's manifest says.
    if (auto get = reinterpret_cast<GetVersion>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
        get && get(&version) == 0) {
        char number[48];
        std::snprintf(number, sizeof number, " %lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion,
                      version.dwBuildNumber);
        text += number;
    }
    using WineVersion = const char*(CDECL*)();
    if (auto wine = reinterpret_cast<WineVersion>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))))
        text += std::string(" (Wine ") + wine() + ")";
    return text + ", processo " + std::to_string(GetCurrentProcessId());
}

} // namespace retrieval
