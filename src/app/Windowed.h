#pragma once

// The faces with windows: the three-argument start and a list with windows. They need Qt, which the unattended
// face does without: on Linux they live in a module of their own (baixar-xml-gui.so), loaded only for them, so
// that an unattended start neither loads nor needs Qt's libraries; on Windows they are part of the program.
extern "C" int baixarXmlWithWindows(int argc, char** argv);

// Whether they can be shown here (see cli::windowsCanBeShown); on Linux their module loads while the display is
// asked.
bool windowsCanBeShownLoadingThem();

// Runs them, from the module where there is one.
int startWithWindows(int argc, char** argv);
