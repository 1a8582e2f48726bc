#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "Connectivity.h"
#include "Trace.h"
#include "TransferLimits.h"

namespace retrieval {

struct RetrievalSettings {
    std::string serverHost; // host of the document server, optionally with ":port"
    std::string caBundle;   // extra PEM file of trusted roots; empty: the system's roots only
    TransferLimits download;
    TransferLimits query{3, 60, 1024 * 1024};
    std::function<bool()> connected = ConexaoInternet;
    // When set, the run stops at the next step or transfer check and ends as cancelled; the windows never set it.
    const std::atomic<bool>* cancelled = nullptr;
    // How long one run's transfers may wait out a server's Retry-After (429, 503) in all; 0, as the windows
    // have it: never, the answer is taken as it is.
    long retryAfterBudgetSeconds = 0;
    // True where the caller has already removed what earlier processes left of the run's temporary files (a list
    // does it once for all its documents); false: the run does it for its own file.
    bool staleTempFilesRemoved = false;
    // True: a document whose file already stands in its folder as a download would have saved it is not asked of
    // the server (--skip-existing); false: every document is fetched.
    bool skipExisting = false;
    // True where the caller puts the names of documents found already there on the disk (a list flushes its folder
    // once for several); false: the run flushes the folder before it tells one.
    bool standingNamesFlushedByCaller = false;
    // Where the run tells its steps, for support; none: nowhere.
    Trace* trace = nullptr;
};

} // namespace retrieval
