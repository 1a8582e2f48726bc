#include "Arguments.h"

#include "Text.h"
#include "WideText_win.h"

#include <cwchar>
#include <windows.h>

// Windows hands over one command line; the host systems quote it by the rule splitCommandLine implements.
std::string receivedCommandLine(int, char**) {
    const wchar_t* line = GetCommandLineW();
    std::string utf8;
    return retrieval::utf8FromWide(std::wstring_view(line, std::wcslen(line)), utf8) ? utf8
                                                                                     : "(a linha não é UTF-16)";
}

std::vector<std::string> programArguments(int, char**) {
    const wchar_t* line = GetCommandLineW();
    std::string utf8;
    if (!retrieval::utf8FromWide(std::wstring_view(line, std::wcslen(line)), utf8))
        utf8 = "program \"\xFF\""; // not UTF-16: the start-up refuses it as it refuses bytes that are not UTF-8
    std::vector<std::string> arguments = retrieval::splitCommandLine(utf8);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

void startAgainWithoutADisplay(char**) {}
