#include "Application.h"
#include "Arguments.h"
#include "BuildSettings.h"
#include "ListWindow.h"
#include "Options.h"
#include "Unattended.h"

#include <QApplication>

int main(int argc, char** argv) {
    retrieval::RetrievalSettings settings;
    settings.serverHost = BAIXARXML_SERVER_HOST;
    settings.caBundle = BAIXARXML_CA_BUNDLE;
    // A start with options makes no window, so Qt is not started for it: it needs no display.
    const cli::Options options = cli::parseOptions(programArguments(argc, argv));
    if (options.windowedList()) {
        QApplication application(argc, argv);
        return ui::runListWithWindows(options.listFile, options.positional[0], options.positional[1], settings);
    }
    if (!options.windowed) return cli::runFromCommandLine(options, settings);
    QApplication application(argc, argv);
    return ui::Application(settings).run(programArguments(argc, argv));
}
