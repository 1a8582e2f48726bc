#include "Exchange.h"

#include "CurlLibrary.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

// The system's resolver: the same call on both systems, declared in their own headers.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace retrieval {

Resolved resolveName(const std::string& host, long boundSeconds) {
    Resolved resolved;
    if (!curlLibraryReady()) { // on Windows, the sockets' own start-up too
        resolved.failure = "libcurl não pôde ser preparada";
        return resolved;
    }
    // The lookup's thread owns what it needs: one that outlives the bound ends on its own, with nobody waiting.
    auto answer = std::make_shared<std::promise<Resolved>>();
    std::future<Resolved> future = answer->get_future();
    try {
        std::thread([host, answer] {
            Resolved found;
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
            if (error != 0) {
                found.failure = gai_strerror(error);
            } else {
                for (const addrinfo* one = list; one; one = one->ai_next) {
                    char text[64] = "";
                    if (::getnameinfo(one->ai_addr, static_cast<socklen_t>(one->ai_addrlen), text, sizeof text,
                                      nullptr, 0, NI_NUMERICHOST) == 0 &&
                        std::find(found.addresses.begin(), found.addresses.end(), text) == found.addresses.end())
                        found.addresses.push_back(text);
                }
                ::freeaddrinfo(list);
            }
            answer->set_value(std::move(found));
        }).detach();
    } catch (const std::system_error& error) {
        resolved.failure = error.what();
        return resolved;
    }
    if (future.wait_for(std::chrono::seconds(boundSeconds)) != std::future_status::ready) {
        resolved.timedOut = true;
        resolved.failure = "o resolvedor não respondeu em " + std::to_string(boundSeconds) + " s";
        return resolved;
    }
    return future.get();
}

} // namespace retrieval
