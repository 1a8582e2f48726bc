/*
 * Collects a request's head over as many reads as it takes; an error or timeout also gives an
 * empty string.
 */
#include "Sockets.h"

namespace testing_support {

std::string receiveHead(Socket socket) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        long got = receiveSome(socket, buffer, sizeof buffer);
        if (got <= 0) return {};
        head.append(buffer, static_cast<size_t>(got));
    }
    return head;
}

} // namespace testing_support
