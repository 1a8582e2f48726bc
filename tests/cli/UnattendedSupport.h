#pragma once

#include "Unattended.h"

#include "LocalhostIdentity.h"
#include "TlsServer.h"

#include <string>

namespace testing_support {

// Streams that write into the test's strings and give input as all of standard input.
inline cli::Streams captured(std::string& out, std::string& err, std::string input = "") {
    cli::Streams streams;
    streams.out = [&out](const std::string& text) { out += text; };
    streams.err = [&err](const std::string& text) { err += text; };
    streams.readInput = [input](std::string& text) {
        text = input;
        return true;
    };
    return streams;
}

// A run against the test server, connected, trusting the test CA, with room for a server that holds a transfer.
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
