#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "Resources.h"
#include "Settings.h"

namespace ui {

// Raised by Application::run() when the system cannot make the main window (on Windows, a desktop that refuses
// it), before any run has begun: the caller fetches the document without windows instead.
class WindowsUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shows the main window, whose first run starts at once, and processes events until the program is asked to
// end. Needs a QApplication. Always returns the exit code 0.
class Application {
public:
    explicit Application(retrieval::RetrievalSettings settings);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    int run(const std::vector<std::string>& arguments);
    // Only sets a flag: the caller's code runs to its end, then the event loop passes once more and ends.
    void terminate();

    bool terminated() const { return m_terminated; }
    // True once the first run is over and events are being processed until the end.
    bool inEventLoop() const { return m_inEventLoop; }

private:
    retrieval::RetrievalSettings m_settings;
    PicturesDecoded m_pictures;
    bool m_terminated = false;
    bool m_inEventLoop = false;
};

} // namespace ui
