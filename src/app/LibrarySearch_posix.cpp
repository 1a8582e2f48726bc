#include "LibrarySearch.h"

// The system's loader and Qt's plugin folder are the system's own here: their paths are root's to change.
void searchLibrariesSafely() {}

std::string qtPluginFolder() {
    return {};
}
