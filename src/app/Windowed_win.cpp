/*
 * Both calls pass straight through, with no module to load first.
 */
#include "Windowed.h"

#include "Display.h"

int startWithWindows(int argc, char** argv) {
    return baixarXmlWithWindows(argc, argv);
}

bool windowsCanBeShownLoadingThem() {
    return cli::windowsCanBeShown();
}
