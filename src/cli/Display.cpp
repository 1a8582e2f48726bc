#include "Display.h"

#include <string_view>

namespace cli {

bool windowsCanBeShownIn(const DisplaySession& session) {
    if (session.qtPlatform.empty()) return session.xServerReachable || session.waylandReachable;
    // "name[:options][;name...]": Qt tries each in turn.
    std::string_view rest = session.qtPlatform;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        std::string_view name = rest.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (name == "xcb") {
            if (session.xServerReachable) return true;
        } else if (name.starts_with("wayland")) {
            if (session.waylandReachable) return true;
        } else if (name == "offscreen" || name == "minimal") {
            // Windows drawn where no person sees them: a message box there would wait for ever.
        } else if (!name.empty()) {
            return true; // vnc, a framebuffer: they need no session of their own
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

bool windowsCanBeShownOnStation(unsigned long flags) {
    constexpr unsigned long visible = 0x0001; // WSF_VISIBLE
    return (flags & visible) != 0;
}

} // namespace cli
