#pragma once

#include "List.h"
#include "Run.h"
#include "Settings.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace retrieval {

class TransferShare;

// One document's run with no window of its own: its fields are these, it shows nothing and waits for nobody;
// the outcome carries what the window would have shown. An error the run raises becomes its outcome.
RunOutcome runWithoutWindows(const RunFields& fields, const RetrievalSettings& settings,
                             const TransferShare* share = nullptr);

// What a list's run tells as it goes. Called one at a time, from the worker threads: started when a document's
// run begins, done with its outcome, in the list's order; index is the document's place among the list's.
struct ListProgress {
    std::function<void(size_t index, const ListedDocument& document)> started;
    std::function<void(size_t index, const ListedDocument& document, const RunOutcome& outcome)> done;
};

// Where a list's run takes its documents from, in the list's order, one call at a time (from any worker): the next,
// or none once there are no more. The list is read as its documents are taken.
using DocumentSource = std::function<std::optional<ListedDocument>()>;

// The documents of a list, each with the road and the outcome of a single run into folder, four on the network at
// a time: four shares, each used by four runs that take turns at its transfers (the others check their documents
// and hand them on to the list's commit in groups while one transfers), so that the connection the server keeps open
// serves all the documents (a libcurl handle serves one transfer at a time); all four resume the TLS session of the
// first handshake. A share holds one connection at a time: a download the server answers with an error gives its
// connection up before the query opens its own, so a list stays within four connections to the server. Once
// settings.cancelled is set, each document taken from then on ends as cancelled. What is held of the documents does not
// grow with the list: those taken and not yet told, at most a thousand or so ahead of the first not told.
void runDocuments(const DocumentSource& next, const std::string& folder, const RetrievalSettings& settings,
                  const ListProgress& progress);
// The same, of documents read beforehand (the windows show a list's progress against its whole).
void runDocuments(const std::vector<ListedDocument>& documents, const std::string& folder,
                  const RetrievalSettings& settings, const ListProgress& progress);

} // namespace retrieval
