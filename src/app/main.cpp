#include "Arguments.h"
#include "BuildSettings.h"
#include "Options.h"
#include "Unattended.h"
#include "Windowed.h"

int main(int argc, char** argv) {
    // A start with options makes no window, so Qt is not started for it: it needs no display.
    const cli::Options options = cli::parseOptions(programArguments(argc, argv));
    if (options.windowed || options.windowedList()) return startWithWindows(argc, argv);
    return cli::runFromCommandLine(options, builtSettings());
}
