#include "ListRun.h"

#include "Arenas.h"

#include "Composition.h"
#include "SilentServer.h"
#include "TempFile.h"
#include "Text.h"
#include "Trace.h"
#include "TransferShare.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace retrieval {

namespace {

// Four documents on the network at a time, each share's connection used by four runs in turn: while one
// transfers, the others check theirs and hand them on to be committed (fewer kept the connections waiting).
constexpr size_t connections = 4;
constexpr size_t runsPerConnection = 4;
// The most documents taken and not yet told: those behind one the server holds wait, the rest of the list unread.
constexpr size_t maxUntold = 1024;
// The most documents checked and not yet committed, each with its file open: enough for a group's folder flush to
// cover what the transfers bring meanwhile, and, where the files have names until they are committed (a network
// share's, Windows'), within the named temporary files a process may have at once (TempFile.h).
constexpr size_t maxUncommitted = 8 * connections * runsPerConnection;
constexpr size_t maxUncommittedNamed = 2 * connections * runsPerConnection;

// Waits for up to a while, ending early once cancelled.
void waitUnlessCancelled(std::chrono::steady_clock::duration wait, const std::atomic<bool>* cancelled) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!(cancelled && cancelled->load()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(100), until - std::chrono::steady_clock::now()));
}

class WindowlessView : public RunView {
public:
    explicit WindowlessView(RunFields fields) : m_fields(std::move(fields)) {}
    RunFields fields() override { return m_fields; }
    void showMessage(const std::string&, const std::string&) override {}
    void Aguarde(const std::string&, int) override {}
    void clickSair() override {}

private:
    RunFields m_fields;
};

// A failure the list tells itself of a document, with what the document's key says, as its run's failures have.
RunOutcome noted(RunOutcome outcome, const std::string& key) {
    outcome.detail = detailWithKeyNote(outcome.detail, keyNoteOf(trimmed(key)));
    return outcome;
}

// A document already in its file, found with neither road taken: its outcome, or none. What the check could not
// handle is left to the document's run.
std::optional<RunOutcome> alreadyThereWithoutWindows(const RunFields& fields, const RetrievalSettings& settings) {
    WindowlessView view(fields);
    try {
        return alreadyThere(view, settings);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

RunOutcome runWithoutWindows(const RunFields& fields, const RetrievalSettings& settings, const TransferShare* share) {
    WindowlessView view(fields);
    try {
        return runRetrieval(view, settings, share);
    } catch (const std::exception& error) {
        return noted({RunOutcome::Kind::internalError, {}, error.what(), {}, std::string("programa: ") + error.what(),
                      Cause::erroInterno},
                     fields.key);
    }
}

void runDocuments(const DocumentSource& nextDocument, const std::string& folder, const RetrievalSettings& listSettings,
                  const ListProgress& progress) {
    // One allocator arena a worker, before they start: fewer made the runs wait for each other's allocations.
    boundAllocatorArenas(connections * runsPerConnection);
    // Each connection's share resumes the TLS session of the first one's handshake: one full handshake a list.
    struct Connection {
        explicit Connection(const TransferShare* sessionsOf) : share(sessionsOf) {}
        TransferShare share;
        std::mutex turns;
    };
    std::deque<Connection> shared;
    for (size_t i = 0; i < connections; ++i)
        shared.emplace_back(i == 0 ? nullptr : &shared.front().share);
    // A document taken waits for whichever share's turn is given up first.
    std::mutex turnsInUse;
    std::condition_variable turnFreed;
    const auto turnGivenUp = [&] {
        std::lock_guard pool(turnsInUse);
        turnFreed.notify_one(); // one turn, for one document
    };
    std::mutex mutex;
    std::condition_variable toldSome;
    // The documents taken and not yet told, from the first not told on: what a list holds of its documents.
    struct Taken {
        ListedDocument document;
        std::optional<RunOutcome> outcome;
    };
    std::deque<Taken> untold;
    size_t taken = 0, told = 0;
    bool telling = false; // a worker is telling the lines that are ready
    // The list is read by one worker at a time, as documents are taken; none is left once it has ended.
    std::mutex reading;
    bool listEnded = false;
    // Whether the server answers, as the documents found it.
    SilentServer server;
    using Server = SilentServer::State;
    std::condition_variable serverChanged;
    bool probeUnderWay = false;
    const auto isCancelled = [&] { return listSettings.cancelled && listSettings.cancelled->load(); };
    // Under the mutex: what has ended, told in the list's order, then let go: a list keeps nothing of a document
    // it has told (a list of thousands of failures keeps none of their causes). The worker that finds lines ready
    // and nobody telling tells them itself, outside the mutex, and those that become ready meanwhile; the others
    // go on.
    const auto ended = [&](std::unique_lock<std::mutex>& lock, size_t index, RunOutcome outcome) {
        untold[index - told].outcome = std::move(outcome);
        if (telling) return;
        telling = true;
        std::vector<Taken> ready;
        while (!untold.empty() && untold.front().outcome) {
            const bool wasFull = untold.size() >= maxUntold;
            for (; !untold.empty() && untold.front().outcome; ++told) {
                ready.push_back(std::move(untold.front()));
                untold.pop_front();
            }
            if (wasFull) toldSome.notify_all();
            lock.unlock();
            if (progress.done)
                for (size_t i = 0; i < ready.size(); ++i)
                    progress.done(told - ready.size() + i, ready[i].document, *ready[i].outcome);
            ready.clear();
            lock.lock();
        }
        telling = false;
    };
    // The next document of the list and its place in it; none once the list has ended.
    const auto take = [&]() -> std::optional<std::pair<size_t, ListedDocument>> {
        std::lock_guard read(reading);
        std::optional<ListedDocument> document = listEnded ? std::nullopt : nextDocument();
        if (!document) {
            listEnded = true;
            return std::nullopt;
        }
        std::lock_guard lock(mutex);
        untold.push_back({*document, std::nullopt});
        return std::make_pair(taken++, std::move(*document));
    };
    // What earlier processes left of the documents' temporary files, found in one look at the folder; each
    // document's own go as it is taken.
    const std::string anyDestination = composeRun(listSettings.serverHost, "", "x", trimmed(folder)).sCaminhoSalvarArq;
    LeftTempFiles leftBehind(anyDestination);
    // A list's documents all go into its one folder, committed in groups: those that are checked while a group is
    // being committed make the next group, committed by the worker that finds none under way, while the others go
    // on with their next documents. Each is told saved only once its data, its name and the folder are on the disk.
    CommitGroup group(anyDestination);
    struct Checked {
        size_t index;
        RunOutcome outcome;
        std::optional<TempFile> file; // given back once committed: a process has a bounded number at once; none for
                                      // a document found already under its name, whose name the folder's flush puts
                                      // on the disk
        std::uint64_t ticketsBefore;  // the documents on their way to the group when it came (their tickets below it)
        std::string failure;
        Cause failureClass = Cause::none;
    };
    std::vector<Checked> toCommit;
    bool committing = false;
    size_t uncommitted = 0, waitingToJoin = 0;
    std::condition_variable committedSome;
    // The small documents between their check's start and their joining a group, by ticket: a group waits for those
    // that were on their way when its first document came, each a check and a flush away, and the last of them to
    // come commits it. A disk whose folder flush is quick would otherwise flush the folder for every few documents.
    std::mutex onTheirWayInUse; // taken inside the list's mutex, never around it
    std::set<std::uint64_t> onTheirWay;
    std::uint64_t nextTicket = 0;
    const auto ticketsBegun = [&] {
        std::lock_guard joining(onTheirWayInUse);
        return nextTicket;
    };
    const auto arrived = [&](std::uint64_t ticket) {
        std::lock_guard joining(onTheirWayInUse);
        onTheirWay.erase(ticket);
    };
    // Under the mutex: whether the documents waiting make a group now (a worker waiting for room makes it at once).
    const auto groupReady = [&] {
        if (toCommit.empty()) return false;
        if (waitingToJoin > 0) return true;
        std::lock_guard joining(onTheirWayInUse);
        return onTheirWay.empty() || *onTheirWay.begin() >= toCommit.front().ticketsBefore;
    };
    const auto commitInGroups = [&](std::unique_lock<std::mutex>& lock) {
        committing = true;
        std::vector<Checked> batch;
        std::vector<TempFile*> files;
        for (bool first = true; first || groupReady(); first = false) {
            batch.swap(toCommit);
            lock.unlock();
            files.clear();
            bool standing = false;
            for (Checked& checked : batch)
                if (checked.file) files.push_back(&*checked.file);
                else standing = true;
            group.commit(files);
            // The documents found already there: their names are on the disk once a flush of the folder after
            // their check succeeded, the group's own or, where none of its files was named, one of their own.
            const bool someNamed = std::any_of(files.begin(), files.end(), [](const TempFile* file) {
                return file->failure().empty();
            });
            std::string standingFailure;
            Cause standingClass = Cause::erroDeDisco;
            if (standing && !someNamed && !flushFolderOf(anyDestination, &standingFailure, &standingClass) &&
                standingFailure.empty())
                standingFailure = "fsync da pasta";
            for (Checked& checked : batch) {
                if (!checked.file) {
                    checked.failure = standingFailure;
                    checked.failureClass = standingClass;
                    continue;
                }
                checked.failure = checked.file->failure();
                checked.failureClass = checked.file->failureClass();
                checked.file.reset();
            }
            lock.lock();
            uncommitted -= files.size();
            if (waitingToJoin > 0) committedSome.notify_all();
            for (Checked& checked : batch) {
                const std::string key = untold[checked.index - told].document.key;
                const TraceOf trace(listSettings.trace, trimmed(key));
                if (checked.failure.empty()) {
                    if (checked.outcome.kind == RunOutcome::Kind::saved)
                        trace("disco: gravado em " + checked.outcome.file + ", com " + std::to_string(files.size()) +
                              (files.size() == 1 ? " documento" : " documentos") + " da lista, pasta gravada no disco");
                    ended(lock, checked.index, std::move(checked.outcome));
                    continue;
                }
                const std::string& why = checked.failure;
                trace("disco: " + why);
                RunOutcome failed{RunOutcome::Kind::writeFailed, {}, writeFailedMessage(trimmed(folder), why)};
                failed.detail = "disco: " + why;
                failed.causeClass = checked.failureClass;
                ended(lock, checked.index, noted(std::move(failed), key));
            }
            batch.clear();
        }
        committing = false;
    };
    // Under the mutex, wherever a document joined or a ticket ended: the group is committed once it is ready.
    const auto commitIfReady = [&](std::unique_lock<std::mutex>& lock) {
        if (!committing && groupReady()) commitInGroups(lock);
    };
    // Under the mutex: what the server's answer, or its silence, to a document's run tells of it.
    const auto noteAnswer = [&](const RunOutcome& outcome, bool wasProbe) {
        if (wasProbe) probeUnderWay = false;
        const Server before = server.state();
        server.ended(outcome.heard, outcome.kind == RunOutcome::Kind::saved, wasProbe, outcome.detail);
        if (wasProbe || server.state() != before) serverChanged.notify_all();
    };
    // With skipExisting, a document already in its file is told so whatever the server's state: it needs neither
    // road. Its name is put on the disk by the folder's flush of a group, as the names the group commits are (a
    // flush of its own each was a flush of the device each).
    const auto alreadyThereOf = [&](const ListedDocument& document,
                                    const RetrievalSettings& settings) -> std::optional<RunOutcome> {
        if (!listSettings.skipExisting || isCancelled()) return std::nullopt;
        return alreadyThereWithoutWindows({document.cnpj, document.key, folder}, settings);
    };
    // Under the mutex: a document found already there joins a group, to be told once its name is on the disk.
    const auto standingJoins = [&](std::unique_lock<std::mutex>& lock, size_t index, RunOutcome outcome) {
        if (outcome.kind != RunOutcome::Kind::alreadyThere) return ended(lock, index, std::move(outcome));
        toCommit.push_back({index, std::move(outcome), std::nullopt, ticketsBegun(), {}, Cause::none});
        commitIfReady(lock);
    };
    // Once the server is given up: this document and every one after it are told at once, as the list is read
    // (those already in their files as such).
    const auto tellTheRestNotTried = [&](size_t index, const RetrievalSettings& settings) {
        RunOutcome notTried;
        {
            std::unique_lock lock(mutex);
            const std::string why = server.whyGivenUp();
            notTried = {RunOutcome::Kind::notTried, {}, "Não tentado: " + why, {},
                        "lista: não tentado: " + why + ", nem às sondagens de um minuto; o último: " + server.lastCause(),
                        Cause::naoTentado};
            ended(lock, index, noted(notTried, untold[index - told].document.key));
        }
        for (;;) {
            {
                std::unique_lock lock(mutex);
                toldSome.wait(lock, [&] { return untold.size() < maxUntold; });
            }
            const auto next = take();
            if (!next) return;
            std::optional<RunOutcome> standing = alreadyThereOf(next->second, settings);
            std::unique_lock lock(mutex);
            if (standing) standingJoins(lock, next->first, std::move(*standing));
            else ended(lock, next->first, noted(notTried, next->second.key));
        }
    };
    // A document on its way that will not join the group after all: a group that waited for it may be ready. (From
    // a destructor: what the commit cannot handle ends the process, as on a worker's own road, never a list that waits
    // for good.)
    const auto notComing = [&](std::uint64_t ticket) {
        arrived(ticket);
        std::unique_lock lock(mutex);
        commitIfReady(lock);
    };
    const auto work = [&](size_t worker) {
        RetrievalSettings settings = listSettings;
        settings.download.keepConnectionOnError = false;
        GroupedCommit left{&group, std::nullopt, [&] {
                               std::lock_guard joining(onTheirWayInUse);
                               onTheirWay.insert(nextTicket);
                               return nextTicket++;
                           },
                           notComing, std::nullopt};
        settings.download.grouped = &left;
        settings.staleTempFilesRemoved = true;
        settings.standingNamesFlushedByCaller = true;
        settings.skipExisting = false; // asked by the worker, before the document waits for the server
        for (;;) {
            // Not too far ahead of the first document not told (one the server holds): what waits to be told is
            // bounded, whatever the list's length.
            {
                std::unique_lock lock(mutex);
                toldSome.wait(lock, [&] { return untold.size() < maxUntold; });
            }
            // The next document is taken before a share's turn: a list read as its host writes it (standard
            // input) may keep its reader waiting for the next line, and a reader holding a turn would keep that
            // share's other runs from their queries and second downloads, and their lines from the host, for good.
            const std::optional<std::pair<size_t, ListedDocument>> next = take();
            if (!next) return;
            const auto& [index, document] = *next;
            if (keyIsSafeFileName(document.key))
                leftBehind.removeOf(
                    composeRun(listSettings.serverHost, document.cnpj, document.key, trimmed(folder)).sCaminhoSalvarArq);
            // Read before any share's turn, so that a large file holds no other run's transfer.
            if (std::optional<RunOutcome> standing = alreadyThereOf(document, settings)) {
                std::unique_lock lock(mutex);
                if (progress.started) progress.started(index, document);
                standingJoins(lock, index, std::move(*standing));
                continue;
            }
            // It goes to the first share free.
            Connection* connection = nullptr;
            std::unique_lock<std::mutex> freeTurn;
            {
                std::unique_lock pool(turnsInUse);
                for (;;) {
                    for (size_t k = 0; k < connections && !connection; ++k) {
                        Connection& candidate = shared[(worker + k) % connections];
                        if (std::unique_lock attempt(candidate.turns, std::try_to_lock); attempt.owns_lock()) {
                            connection = &candidate;
                            freeTurn = std::move(attempt);
                        }
                    }
                    if (connection) break;
                    turnFreed.wait(pool);
                }
            }
            TransferTurn turn(std::move(freeTurn), turnGivenUp);
            bool probe = false;
            {
                std::unique_lock lock(mutex);
                // While the server is probed, one worker at a time runs a document and the others wait for what
                // it finds.
                bool givenUp = false;
                for (;;) {
                    if (server.state() == Server::answering || isCancelled()) break;
                    if (server.state() == Server::givenUp) {
                        givenUp = true;
                        break;
                    }
                    if (!probeUnderWay) {
                        probeUnderWay = probe = true;
                        const auto wait = server.probeWait();
                        lock.unlock();
                        waitUnlessCancelled(wait, listSettings.cancelled);
                        lock.lock();
                        break;
                    }
                    serverChanged.wait_for(lock, std::chrono::milliseconds(100));
                }
                if (givenUp) {
                    lock.unlock();
                    // The rest of the list is read without a turn: a document of this share on the fallback road
                    // needs the turn back for its query, and its line goes before the rest.
                    turn.giveUp();
                    return tellTheRestNotTried(index, settings);
                }
                if (progress.started) progress.started(index, document);
            }
            settings.download.turn = &turn;
            RunOutcome outcome = runWithoutWindows({document.cnpj, document.key, folder}, settings, &connection->share);
            turn.giveUp();
            settings.download.turn = nullptr; // the turn ends with this document
            std::optional<TempFile> file = std::exchange(left.file, std::nullopt);
            const std::optional<std::uint64_t> ticket = std::exchange(left.ticket, std::nullopt);
            std::unique_lock lock(mutex);
            if (ticket) arrived(*ticket);
            noteAnswer(outcome, probe);
            if (outcome.kind == RunOutcome::Kind::saved && file) {
                // A disk slower than the transfers holds the workers back here, with their files still open.
                const size_t most = file->named() ? maxUncommittedNamed : maxUncommitted;
                if (uncommitted >= most) {
                    ++waitingToJoin;
                    commitIfReady(lock);
                    committedSome.wait(lock, [&] { return uncommitted < most; });
                    --waitingToJoin;
                }
                ++uncommitted;
                toCommit.push_back({index, std::move(outcome), std::move(file), ticketsBegun(), {}, Cause::none});
            } else {
                ended(lock, index, std::move(outcome));
            }
            commitIfReady(lock);
        }
    };
    std::vector<std::thread> workers;
    try {
        for (size_t i = 1; i < connections * runsPerConnection; ++i)
            workers.emplace_back(work, i);
    } catch (const std::system_error&) {
    }
    work(0);
    for (std::thread& worker : workers)
        worker.join();
    // Every document has come by now; what still waits would be a fault of the waiting above.
    std::unique_lock lock(mutex);
    if (!toCommit.empty()) commitInGroups(lock);
}

void runDocuments(const std::vector<ListedDocument>& documents, const std::string& folder,
                  const RetrievalSettings& settings, const ListProgress& progress) {
    size_t next = 0;
    runDocuments(
        [&]() -> std::optional<ListedDocument> {
            if (next == documents.size()) return std::nullopt;
            return documents[next++];
        },
        folder, settings, progress);
}

} // namespace retrieval
