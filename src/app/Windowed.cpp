#include "Windowed.h"

#include "Application.h"
#include "Arguments.h"
#include "BuildSettings.h"
#include "ListWindow.h"
#include "Options.h"

#include <QApplication>

extern "C" int baixarXmlWithWindows(int argc, char** argv) {
    const std::vector<std::string> arguments = programArguments(argc, argv);
    const cli::Options options = cli::parseOptions(arguments);
    QApplication application(argc, argv);
    if (options.windowedList())
        return ui::runListWithWindows(options.listFile, options.positional[0], options.positional[1], builtSettings());
    return ui::Application(builtSettings()).run(arguments);
}
