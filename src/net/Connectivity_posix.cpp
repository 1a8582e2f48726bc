/*
 * Collects the interfaces that carry a default route from the kernel's route tables, then asks for
 * the flags of each until one qualifies. No packet is sent, so a true result says nothing about
 * whether a remote host can be reached.
 */
#include "Connectivity.h"

#include <fstream>
#include <net/if.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Linux: there is a connection when a default route (IPv4 or IPv6) leads through an interface other than
// loopback that is up. Everything is read from this process's network namespace.
namespace retrieval {

namespace {

constexpr unsigned long routeUp = 0x0001;     // RTF_UP
constexpr unsigned long routeReject = 0x0200; // RTF_REJECT

// An interface with both IPv4 and IPv6 default routes appears once. A table that cannot be opened
// simply adds no names.
std::set<std::string> defaultRouteInterfaces() {
    std::set<std::string> names;
    std::ifstream ipv4("/proc/net/route");
    std::string line;
    std::getline(ipv4, line); // column titles
    while (std::getline(ipv4, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
        // The flags are hexadecimal text: "0003" has the up bit and lacks the reject bit, so it
        // passes. Text that is not a number throws, and ConexaoInternet() turns that into false.
        unsigned long flagBits = std::stoul(flags, nullptr, 16);
        if (destination == "00000000" && mask == "00000000" && (flagBits & routeUp) && !(flagBits & routeReject))
            names.insert(name);
    }
    std::ifstream ipv6("/proc/net/ipv6_route");
    while (std::getline(ipv6, line)) {
        std::istringstream fields(line);
        std::string destination, prefixLength, source, sourceLength, nextHop, metric, refCount, use, flags, name;
        if (!(fields >> destination >> prefixLength >> source >> sourceLength >> nextHop >> metric >> refCount >> use >>
              flags >> name))
            continue;
        unsigned long flagBits = std::stoul(flags, nullptr, 16);
        // IPv6 addresses appear as 32 hex digits without colons. Flags such as "00200200" hold the
        // reject bit and are skipped.
        if (destination == std::string(32, '0') && prefixLength == "00" && (flagBits & routeUp) &&
            !(flagBits & routeReject))
            names.insert(name);
    }
    return names;
}

bool interfaceIsUpAndNotLoopback(int socketFd, const std::string& name) {
    ifreq request{};
    // A name filling the whole array would leave no room for the ending NUL. copy() writes none;
    // the zeroed request supplies it.
    if (name.size() >= sizeof request.ifr_name) return false;
    name.copy(request.ifr_name, name.size());
    if (ioctl(socketFd, SIOCGIFFLAGS, &request) != 0) return false;
    return (request.ifr_flags & IFF_UP) && !(request.ifr_flags & IFF_LOOPBACK);
}

} // namespace

bool ConexaoInternet() {
    try {
        int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The socket serves only as a handle for the ioctl, so an IPv6 one does equally well where
        // IPv4 is unavailable.
        if (socketFd < 0) socketFd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socketFd < 0) return false;
        bool connected = false;
        for (const auto& name : defaultRouteInterfaces())
            connected = connected || interfaceIsUpAndNotLoopback(socketFd, name);
        close(socketFd);
        return connected;
    } catch (...) {
        return false;
    }
}

} // namespace retrieval
