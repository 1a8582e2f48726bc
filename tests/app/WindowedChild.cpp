// The windowed start as the program makes it, against the test's server (see BuildSettings.h here).
#include "Windowed.h"

int main(int argc, char** argv) {
    return baixarXmlWithWindows(argc, argv);
}
