#include "Application.h"
#include "BuildSettings.h"

#include <QApplication>

#include <string>
#include <vector>

#ifdef _WIN32
#include "Text.h"
#include <windows.h>

namespace {

// Windows hands over one command line; the host systems quote it by the rule splitCommandLine implements.
std::vector<std::string> programArguments(int, char**) {
    const wchar_t* line = GetCommandLineW();
    int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8;
    if (size > 0) {
        utf8.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line, -1, utf8.data(), size, nullptr, nullptr);
        utf8.resize(static_cast<size_t>(size) - 1);
    } else {
        utf8 = "program \"\xFF\""; // not UTF-16: the start-up refuses it as it refuses bytes that are not UTF-8
    }
    std::vector<std::string> arguments = retrieval::splitCommandLine(utf8);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

} // namespace
#else
namespace {

std::vector<std::string> programArguments(int argc, char** argv) {
    return {argv + 1, argv + argc};
}

} // namespace
#endif

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    retrieval::RetrievalSettings settings;
    settings.serverHost = BAIXARXML_SERVER_HOST;
    settings.caBundle = BAIXARXML_CA_BUNDLE;
    return ui::Application(settings).run(programArguments(argc, argv));
}
