#include "Arguments.h"
#include "BuildSettings.h"
#include "Console.h"
#include "CurlLibrary.h"
#include "LibrarySearch.h"
#include "Options.h"
#include "Unattended.h"
#include "Windowed.h"

int main(int argc, char** argv) {
    searchLibrariesSafely();     // before anything is loaded by name
    retrieval::prepareOpenSsl(); // before anything of OpenSSL's starts: on Windows, no configuration file
    cli::reserveStandardStreams();
    // A start with options makes no window, so Qt is not started for it: it needs no display.
    const std::vector<std::string> arguments = programArguments(argc, argv);
    cli::Options options = cli::parseOptions(arguments);
    options.commandLine = receivedCommandLine(argc, argv);
    if (options.withWindows()) {
        // Host systems also start it on servers with no display: there it fetches the document unattended.
        if (!windowsCanBeShownLoadingThem()) return cli::runWithoutADisplay(arguments, builtSettings());
        return startWithWindows(argc, argv);
    }
    return cli::runFromCommandLine(options, builtSettings());
}
