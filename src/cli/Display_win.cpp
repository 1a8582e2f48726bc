#include "Display.h"

#include <windows.h>

namespace cli {

// A service, or a task set to run whether the user is logged on or not, runs in a window station nobody sees:
// a window there would wait for a click that never comes.
bool windowsCanBeShown(const std::function<void()>&) {
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true; // as before: the windows
    return windowsCanBeShownOnStation(flags.dwFlags);
}

} // namespace cli
