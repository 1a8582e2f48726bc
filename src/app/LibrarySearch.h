#pragma once

#include <string>

// Where the program looks for the libraries it or Qt loads by name while it runs. On Windows only its own folder
// and the system's, never the current folder (for a host often the shared folder the documents go to) nor PATH:
// a library planted there would run in whatever account runs the program. Called first thing in main.
void searchLibrariesSafely();

// The folder Qt's plugins come from, where the program sets one (Windows: its own folder; Linux: Qt's own, as the
// system installs them); empty to leave Qt's choice.
std::string qtPluginFolder();
