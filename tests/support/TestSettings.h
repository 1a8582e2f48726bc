#pragma once

#include "LocalhostIdentity.h"
#include "Settings.h"
#include "TlsServer.h"

namespace testing_support {

// A run against the test server, connected, trusting the test CA, with room for a server that holds a transfer.
// Header only: for the tests that link the retrieval library.
inline retrieval::RetrievalSettings settingsFor(const TlsServer& server) {
    retrieval::RetrievalSettings settings;
    settings.serverHost = server.host();
    settings.caBundle = localhostIdentity().caFile;
    settings.download = {5, 60, 1024 * 1024};
    settings.query = {3, 60, 64 * 1024};
    settings.connected = [] { return true; };
    return settings;
}

} // namespace testing_support
