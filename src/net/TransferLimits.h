#pragma once

#include "Cause.h"

#include <atomic>

namespace retrieval {

struct GroupedCommit;
struct RetryBudget;
class TransferTurn;
class TraceOf;

// Bounds of one HTTPS transfer. The defaults are the program's; tests shorten them.
struct TransferLimits {
    long connectTimeoutSeconds = 30;
    long stallSeconds = 30;                  // so long with no byte at all from the server ends it (Stall.h)
    long long maxBytes = 64LL * 1024 * 1024; // far above any real document
    long totalMilliseconds = 0;              // the whole transfer within this (a check-up's check); 0: no such bound
    // Set from outside (an unattended run that is interrupted): the transfer ends at libcurl's next progress
    // check, within about a second, as a failed one.
    const std::atomic<bool>* cancelled = nullptr;
    // Where a 429 or 503 with Retry-After may be waited out (see Retry.h); none: never.
    RetryBudget* retryBudget = nullptr;
    // False: a download the server answers with an error gives its connection up at once rather than keep it for
    // the second download, so that the query after it is the run's one connection (a list keeps its workers
    // within the connections it may hold).
    bool keepConnectionOnError = true;
    // Where runs take turns at one share's transfers (see TransferShare.h), the turn this run holds: given up when
    // the document has arrived, taken again when its commit fails. None: the run has its share alone.
    TransferTurn* turn = nullptr;
    // Where a list commits its documents in groups (see CommitGroup): a checked document's file is left there,
    // flushed, for the list to name, flush the folder and tell. None: the download commits it itself.
    GroupedCommit* grouped = nullptr;
    // A 404's class as the road has it: none where it is the road's own step (a first download: the document is
    // not on the server yet), nao_localizado where the document should be there by now.
    Cause notFound = Cause::servidorRecusou;
    // A person is there to be asked: a proxy that wants a password no one has kept for it gets the system's own
    // credential prompt (Windows), once a process. Unattended runs never ask.
    bool mayAskForSignIn = false;
    // Where the run tells its steps, for support (see Trace.h); none: nowhere.
    const TraceOf* trace = nullptr;
};

} // namespace retrieval
