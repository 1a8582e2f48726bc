#include "Display.h"

#include "Bounded.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace cli {

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// As Qt's own platform does it: libxcb's connection, its set-up and sign-in included. Asked on a thread of its
// own: an X server on the network that never answers must not hold the start for good. libxcb is loaded here,
// before that thread begins, since a library loading meanwhile on this thread (meanwhile) would hold the loader's
// lock the whole time. A connection made is kept for the rest of the process: an X server left with no client
// resets itself (Xvfb, a kiosk's), and the windows' own connection, made next, would wait for that.
bool xServerReachable(const std::function<void()>& meanwhile) {
    if (variable("DISPLAY").empty()) return false;
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL); // stays loaded: Qt's platform loads it again
    if (!xcb) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect) return false;
    const auto reachable = retrieval::finishedWithin(
        std::chrono::seconds(10),
        [=] {
            void* connection = connect(nullptr, nullptr);
            const bool connected = connection && hasError(connection) == 0;
            if (connection && !connected) disconnect(connection);
            return connected;
        },
        meanwhile);
    return reachable.value_or(false);
}

// A compositor listens on its socket, and asks for no sign-in.
bool waylandReachable() {
    std::string socketPath = variable("WAYLAND_DISPLAY");
    if (socketPath.empty()) return false;
    if (socketPath.front() != '/') {
        const std::string runtime = variable("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        socketPath = runtime + "/" + socketPath;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

bool windowsCanBeShown(const std::function<void()>& meanwhile) {
    DisplaySession session;
    session.qtPlatform = variable("QT_QPA_PLATFORM");
    session.xServerReachable = xServerReachable(meanwhile);
    session.waylandReachable = waylandReachable();
    return windowsCanBeShownIn(session);
}

} // namespace cli
