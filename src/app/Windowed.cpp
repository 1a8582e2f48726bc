#include "Windowed.h"

#include "Application.h"
#include "Arguments.h"
#include "BuildSettings.h"
#include "ListWindow.h"
#include "MessageBox.h"
#include "Options.h"

#include "Console.h"
#include "Unattended.h"

#include <QApplication>

#include <cstdlib>
#include <exception>

namespace {

// The arguments of a start whose windows Qt is making its platform for, until it has.
const std::vector<std::string>* platformStarting = nullptr;
QtMessageHandler qtHandler = nullptr;

// A platform that cannot start here (a Wayland socket without Qt's Wayland plugin, a platform named that finds no
// GPU, an X server gone since the check) is a fatal message of Qt's, and then an abort. It is the same as no
// display: the document is fetched as --unattended does, and the process ends with that status, leaving Qt's
// half-made state alone.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg || !platformStarting) return qtHandler(type, context, message);
    std::string ignored;
    cli::writeToStandardError("baixar-xml: the windows cannot be shown: " + message.toStdString() + "\n", ignored);
    std::_Exit(cli::runWithoutADisplay(*platformStarting, builtSettings()));
}

} // namespace

extern "C" int baixarXmlWithWindows(int argc, char** argv) {
    const std::vector<std::string> arguments = programArguments(argc, argv);
    const cli::Options options = cli::parseOptions(arguments);
    platformStarting = &arguments;
    qtHandler = qInstallMessageHandler(onQtMessage);
    QApplication application(argc, argv);
    platformStarting = nullptr;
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
