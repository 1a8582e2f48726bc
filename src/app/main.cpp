#include "Application.h"
#include "Arguments.h"
#include "BuildSettings.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    retrieval::RetrievalSettings settings;
    settings.serverHost = BAIXARXML_SERVER_HOST;
    settings.caBundle = BAIXARXML_CA_BUNDLE;
    return ui::Application(settings).run(programArguments(argc, argv));
}
