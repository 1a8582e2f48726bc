#include "Windowed.h"

#include "Application.h"
#include "CheckupWindow.h"
#include "Fonts.h"
#include "Arguments.h"
#include "BuildSettings.h"
#include "LibrarySearch.h"
#include "ListWindow.h"
#include "MessageBox.h"
#include "Options.h"

#include "Console.h"
#include "TempFile.h"
#include "Trace.h"
#include "Unattended.h"

#include <QApplication>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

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
    cli::writeToStandardError("baixar-xml: as janelas não podem ser mostradas: " + message.toStdString() + "\n", ignored);
    std::_Exit(cli::runWithoutADisplay(*platformStarting, builtSettings()));
}

// The start whose windows are up, until the face returns.
char** windowsUp = nullptr;
retrieval::Trace* windowsTrace = nullptr;

// Qt ends the process with exit(1) when its display goes away under it (an X server killed or reset): a document
// under way would be given up and its temporary file left. The start ends instead as one that finds no display
// does: its temporary files removed, the program started afresh without a display, which fetches the document
// without windows and ends with the unattended status. Afresh, since the process is ending: what it holds is
// being taken down around this handler.
void onExitWhileTheWindowsAreUp() {
    if (!windowsUp) return;
    char** argv = std::exchange(windowsUp, nullptr);
    retrieval::removePendingTempFiles();
    if (windowsTrace) windowsTrace->line({}, "janelas: a tela se perdeu; o programa recomeça sem janelas");
    std::string ignored;
    cli::writeToStandardError("baixar-xml: as janelas se perderam: o documento é baixado sem elas\n", ignored);
    startAgainWithoutADisplay(argv);
}

// The trace the start asks for (--trace), or the one the system's settings name; none without either.
std::unique_ptr<retrieval::Trace> traceFor(const cli::Options& options, int argc, char** argv) {
    const std::string file = options.traceFile.empty() ? retrieval::traceFileFromTheSystem() : options.traceFile;
    if (file.empty()) return nullptr;
    auto trace = std::make_unique<retrieval::Trace>(file, [](const std::string& why) {
        std::string ignored;
        cli::writeToStandardError("baixar-xml: o trace não pode ser gravado: " + why + "\n", ignored);
    });
    std::string version = cli::versionText();
    version.pop_back();
    trace->line({}, version + ", com janelas");
    trace->line({}, "linha de comando: " + retrieval::excerpt(receivedCommandLine(argc, argv), 4000));
    return trace;
}

} // namespace

extern "C" int baixarXmlWithWindows(int argc, char** argv) {
    const std::vector<std::string> arguments = programArguments(argc, argv);
    const cli::Options options = cli::parseOptions(arguments);
    const std::unique_ptr<retrieval::Trace> trace = traceFor(options, argc, argv);
    retrieval::RetrievalSettings settings = builtSettings();
    settings.trace = trace.get();
    settings.download.mayAskForSignIn = true; // a person is at the desk: the system may ask for a proxy's password
    settings.skipExisting = options.skipExisting;
    platformStarting = &arguments;
    qtHandler = qInstallMessageHandler(onQtMessage);
    std::optional<ui::FontSetUp> fonts(std::in_place); // beside Qt's start, ended before the first window's text
    // Qt is given no argument of the host's: none of them can name a platform, a plugin folder or a style sheet for
    // it (-platformpluginpath, -stylesheet), and its plugins come from where the program says.
    if (const std::string plugins = qtPluginFolder(); !plugins.empty())
        QCoreApplication::setLibraryPaths({QString::fromStdString(plugins)});
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    fonts.reset();
    platformStarting = nullptr;
    // A platform that started without a screen (linuxfb without a framebuffer, after an X server that was not
    // there) would end in Qt's fatal "no screens available" at the first window: it is no display either, and its
    // half-made state is left alone, as after a fatal message.
    if (!QGuiApplication::primaryScreen()) {
        std::string ignored;
        cli::writeToStandardError("baixar-xml: as janelas não podem ser mostradas: a plataforma não tem tela\n", ignored);
        std::_Exit(cli::runWithoutADisplay(arguments, settings));
    }
    windowsUp = argv;
    windowsTrace = trace.get();
    static const bool exitHandled = std::atexit(onExitWhileTheWindowsAreUp) == 0;
    (void)exitHandled;
    struct WindowsDown {
        ~WindowsDown() { windowsUp = nullptr; }
    } down;
    // Nothing escapes as an abort: what the windows could not handle is told in a message box, and the start
    // ends with 1 (its only status other than 0: the document was not saved by it).
    // The trace ends with the status, however the windows ended (the person's exit button or the window's close).
    const auto ended = [&](int status) {
        if (trace) trace->line({}, "fim: status " + std::to_string(status));
        return status;
    };
    try {
        if (options.checkupWindow)
            return ended(ui::runCheckupWindow(options.checkupFolder(), settings,
                                              options.traceFile.empty() ? retrieval::traceFileFromTheSystem()
                                                                        : options.traceFile));
        if (options.windowedList())
            return ended(
                ui::runListWithWindows(options.listFile, options.positional[0], options.positional[1], settings));
        // The host systems' three arguments, or those after the options.
        return ended(ui::Application(settings).run(options.windowed ? arguments : options.positional));
    } catch (const ui::WindowsUnavailable& error) {
        windowsUp = nullptr;
        std::string ignored;
        cli::writeToStandardError(std::string("baixar-xml: as janelas não podem ser mostradas: ") + error.what() + "\n", ignored);
        return cli::runWithoutADisplay(arguments, settings);
    } catch (const std::exception& error) {
        ui::showMessageBox(QString::fromUtf8(error.what()));
        if (trace) trace->line({}, std::string("janelas: mensagem mostrada: \"") + error.what() + "\"");
    } catch (...) {
    }
    return ended(1);
}
