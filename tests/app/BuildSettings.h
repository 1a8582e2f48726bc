#pragma once

#include "Settings.h"

#include <cstdlib>

// The windowed start as the tests build it: the test's server and roots, from the environment the test starts it
// with, and a connection. The program itself has no run-time settings.
inline retrieval::RetrievalSettings builtSettings() {
    const auto given = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    retrieval::RetrievalSettings settings;
    settings.serverHost = given("TEST_SERVER_HOST");
    settings.caBundle = given("TEST_CA_FILE");
    settings.download = {5, 60, 1024 * 1024};
    settings.connected = [] { return true; };
    return settings;
}
