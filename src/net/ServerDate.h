#pragma once

#include "TransferLimits.h"

#include <optional>
#include <string>

namespace retrieval {

// The Date of a server's answer to a GET of url over a connection whose certificate is not verified: for a
// check-up whose certificate was refused, to tell this computer's clock apart from the certificate's dates. It
// takes the download's road (the system's proxy, with the sign-in the download gives that proxy) and sends what the
// check-up's own exchange sends: no cookies, no credentials for the server. It stops at the end of the answer's
// headers, before any byte of its body, follows no redirect, and takes nothing from it but Date; within limits.
// nullopt when no Date came.
std::optional<std::string> unverifiedServerDate(const std::string& url, const TransferLimits& limits);

} // namespace retrieval
