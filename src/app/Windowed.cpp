#include "Windowed.h"

#include "Application.h"
#include "Arguments.h"
#include "BuildSettings.h"
#include "ListWindow.h"
#include "MessageBox.h"
#include "Options.h"

#include <QApplication>

#include <exception>

extern "C" int baixarXmlWithWindows(int argc, char** argv) {
    const std::vector<std::string> arguments = programArguments(argc, argv);
    const cli::Options options = cli::parseOptions(arguments);
    QApplication application(argc, argv);
    // Nothing escapes as an abort: what the windows could not handle is told in a message box, and the start
    // ends with 1 (its only status other than 0: the document was not saved by it).
    try {
        if (options.windowedList())
            return ui::runListWithWindows(options.listFile, options.positional[0], options.positional[1],
                                          builtSettings());
        return ui::Application(builtSettings()).run(arguments);
    } catch (const std::exception& error) {
        ui::showMessageBox(QString::fromUtf8(error.what()));
    } catch (...) {
    }
    return 1;
}
