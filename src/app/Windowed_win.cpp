/*
 * Calls the windowed entry point directly, with no module to load.
 */
#include "Windowed.h"

int startWithWindows(int argc, char** argv) {
    return baixarXmlWithWindows(argc, argv);
}
