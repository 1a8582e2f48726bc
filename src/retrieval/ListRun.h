#pragma once

#include "List.h"
#include "Run.h"
#include "Settings.h"

#include <functional>
#include <string>
#include <vector>

namespace retrieval {

class TransferShare;

// One document's run with no window of its own: its fields are these, it shows nothing and waits for nobody;
// the outcome carries what the window would have shown. An error the run raises becomes its outcome.
RunOutcome runWithoutWindows(const RunFields& fields, const RetrievalSettings& settings,
                             const TransferShare* share = nullptr);

// What a list's run tells as it goes. Called one at a time, from the worker threads: started when a document's
// run begins, done with its outcome, in the list's order.
struct ListProgress {
    std::function<void(size_t index)> started;
    std::function<void(size_t index, const RunOutcome& outcome)> done;
};

// The documents of a list, two at a time, each with the road and the outcome of a single run into folder. Each
// worker keeps its TLS sessions and the connections the server keeps open for all its documents (libcurl cannot
// share connections between threads that transfer at once). With its query a document may hold two connections
// (the download's, kept for its second download, and the query's own), so two at a time keep a list within
// four connections to the server. Once settings.cancelled is set, each document left ends as cancelled.
void runDocuments(const std::vector<ListedDocument>& documents, const std::string& folder,
                  const RetrievalSettings& settings, const ListProgress& progress);

} // namespace retrieval
