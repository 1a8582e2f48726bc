#pragma once

#include <functional>
#include <string>

namespace cli {

// Whether a windowed start can show its windows here. Where it cannot (a server without a display, a service's
// window station), the start fetches the document as --unattended does instead of aborting or waiting for
// nobody. meanwhile, if given, runs while a display server is being asked (Linux: only then), so that the
// windows' libraries can load while the server answers: one that has just reset itself answers once it is up.
bool windowsCanBeShown(const std::function<void()>& meanwhile = {});

// Linux: what Qt's platform needs of the session.
struct DisplaySession {
    std::string qtPlatform;        // QT_QPA_PLATFORM, as given
    bool xServerReachable = false; // DISPLAY names an X server that accepts this program
    bool waylandReachable = false; // WAYLAND_DISPLAY names a compositor that listens
};
// The decision itself: the platforms QT_QPA_PLATFORM names (any of them), or without it the X server or Wayland.
bool windowsCanBeShownIn(const DisplaySession& session);

// Windows: the window station's flags (UOI_FLAGS); only a visible one (WSF_VISIBLE) has a desktop a person sees.
bool windowsCanBeShownOnStation(unsigned long flags);

} // namespace cli
