#include "ListRun.h"

#include "Arenas.h"

#include "Composition.h"
#include "SilentServer.h"
#include "TempFile.h"
#include "Text.h"
#include "TransferShare.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace retrieval {

namespace {

// Four documents on the network at a time, each share's connection used by four runs in turn: while one
// transfers, the others commit theirs to the disk, since a document's flush takes longer than its transfer and the
// disk flushes several at once faster than one by one.
constexpr size_t connections = 4;
constexpr size_t runsPerConnection = 4;
// The most documents taken and not yet told: those behind one the server holds wait, the rest of the list unread.
constexpr size_t maxUntold = 1024;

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
    boundAllocatorArenas(connections * runsPerConnection / 2); // before the workers start
    // Each connection's share resumes the TLS session of the first one's handshake: one full handshake a list.
    struct Connection {
        explicit Connection(const TransferShare* sessionsOf) : share(sessionsOf) {}
        TransferShare share;
        std::mutex turns;
    };
    std::deque<Connection> shared;
    for (size_t i = 0; i < connections; ++i)
        shared.emplace_back(i == 0 ? nullptr : &shared.front().share);
    std::mutex mutex;
    std::condition_variable savedOrDone, toldSome;
    // The documents taken and not yet told, from the first not told on: what a list holds of its documents.
    struct Taken {
        ListedDocument document;
        std::optional<RunOutcome> outcome;
    };
    std::deque<Taken> untold;
    std::vector<std::pair<size_t, RunOutcome>> toFlush; // saved, their folder not yet flushed since
    bool workersDone = false;
    size_t taken = 0, told = 0;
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
    // it has told (a list of thousands of failures keeps none of their causes).
    const auto ended = [&](size_t index, RunOutcome outcome) {
        untold[index - told].outcome = std::move(outcome);
        for (; !untold.empty() && untold.front().outcome; ++told) {
            if (progress.done) progress.done(told, untold.front().document, *untold.front().outcome);
            untold.pop_front();
        }
        toldSome.notify_all();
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
    LeftTempFiles leftBehind(composeRun(listSettings.serverHost, "", "x", trimmed(folder)).sCaminhoSalvarArq);
    // Saved only once the folder holds their names on the disk: what the documents saved end as when it cannot
    // be flushed (a list's documents all go into its one folder).
    const auto flushFailure = [&](const std::string& file) -> std::optional<RunOutcome> {
        std::string why;
        Cause causeClass = Cause::erroDeDisco;
        if (flushFolderOf(file, &why, &causeClass)) return std::nullopt;
        return RunOutcome{RunOutcome::Kind::writeFailed, {}, writeFailedMessage(trimmed(folder), why), {},
                          "disco: " + why, causeClass};
    };
    // A saved document is told once its name is on the disk: one folder flush covers every document committed
    // before it began, while the runs go on with the next ones.
    const auto flushAsTheyCome = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            savedOrDone.wait(lock, [&] { return !toFlush.empty() || workersDone; });
            if (toFlush.empty()) return;
            std::vector<std::pair<size_t, RunOutcome>> batch;
            batch.swap(toFlush);
            lock.unlock();
            const std::optional<RunOutcome> failed = flushFailure(batch.front().second.file);
            lock.lock();
            for (auto& [index, outcome] : batch)
                ended(index, failed ? noted(*failed, untold[index - told].document.key) : std::move(outcome));
        }
    };
    // A system that cannot start a thread gets fewer: without the flusher's, each run flushes its own document.
    std::optional<std::thread> flusher;
    try {
        flusher.emplace(flushAsTheyCome);
    } catch (const std::system_error&) {
    }
    // Under the mutex: what the server's answer, or its silence, to a document's run tells of it.
    const auto noteAnswer = [&](const RunOutcome& outcome, bool wasProbe) {
        if (wasProbe) probeUnderWay = false;
        server.ended(outcome.heard, outcome.kind == RunOutcome::Kind::saved, wasProbe, outcome.detail);
        serverChanged.notify_all();
    };
    // A document in its file is told once its folder has been flushed; either way in the list's order. Under the
    // mutex.
    const auto tellInOrder = [&](size_t index, RunOutcome outcome) {
        if (inItsFile(outcome.kind) && flusher) {
            toFlush.emplace_back(index, std::move(outcome));
            savedOrDone.notify_one();
        } else {
            ended(index, std::move(outcome));
        }
    };
    // Without the flusher, each run flushes its own document's folder.
    const auto flushedHere = [&](RunOutcome& outcome, const std::string& key) {
        if (inItsFile(outcome.kind) && !flusher)
            if (const std::optional<RunOutcome> failed = flushFailure(outcome.file)) outcome = noted(*failed, key);
    };
    // With skipExisting, a document already in its file is told so whatever the server's state: it needs neither
    // road.
    const auto alreadyThereOf = [&](const ListedDocument& document,
                                    const RetrievalSettings& settings) -> std::optional<RunOutcome> {
        if (!listSettings.skipExisting || isCancelled()) return std::nullopt;
        std::optional<RunOutcome> standing =
            alreadyThereWithoutWindows({document.cnpj, document.key, folder}, settings);
        if (standing) flushedHere(*standing, document.key);
        return standing;
    };
    // Once the server is given up: this document and every one after it are told at once, as the list is read
    // (those already in their files as such).
    const auto tellTheRestNotTried = [&](size_t index, const RetrievalSettings& settings) {
        RunOutcome notTried;
        {
            std::lock_guard lock(mutex);
            const std::string why = server.whyGivenUp();
            notTried = {RunOutcome::Kind::notTried, {}, "Não tentado: " + why, {},
                        "lista: não tentado: " + why + ", nem às sondagens de um minuto; o último: " + server.lastCause(),
                        Cause::naoTentado};
            ended(index, noted(notTried, untold[index - told].document.key));
        }
        for (;;) {
            {
                std::unique_lock lock(mutex);
                toldSome.wait(lock, [&] { return untold.size() < maxUntold; });
            }
            const auto next = take();
            if (!next) return;
            std::optional<RunOutcome> standing = alreadyThereOf(next->second, settings);
            std::lock_guard lock(mutex);
            if (standing)
                tellInOrder(next->first, std::move(*standing));
            else
                ended(next->first, noted(notTried, next->second.key));
        }
    };
    const auto work = [&](size_t worker) {
        Connection* connection = &shared[worker % connections];
        RetrievalSettings settings = listSettings;
        settings.download.keepConnectionOnError = false;
        settings.download.folderFlushedByCaller = true;
        settings.staleTempFilesRemoved = true;
        settings.skipExisting = false; // asked by the worker, before the document waits for the server
        for (;;) {
            // Not too far ahead of the first document not told (one the server holds): what waits to be told is
            // bounded, whatever the list's length.
            {
                std::unique_lock lock(mutex);
                toldSome.wait(lock, [&] { return untold.size() < maxUntold; });
            }
            // The next document goes to the first share free: the list's documents start in its order.
            TransferTurn turn(connection->turns);
            const std::optional<std::pair<size_t, ListedDocument>> next = take();
            if (!next) return;
            const auto& [index, document] = *next;
            if (keyIsSafeFileName(document.key))
                leftBehind.removeOf(
                    composeRun(listSettings.serverHost, document.cnpj, document.key, trimmed(folder)).sCaminhoSalvarArq);
            if (listSettings.skipExisting && !isCancelled()) {
                // Read with the share's turn given up, so that a large file holds no other run's transfer.
                turn.giveUp();
                if (std::optional<RunOutcome> standing = alreadyThereOf(document, settings)) {
                    std::lock_guard lock(mutex);
                    if (progress.started) progress.started(index, document);
                    tellInOrder(index, std::move(*standing));
                    continue;
                }
                turn.take();
            }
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
                    return tellTheRestNotTried(index, settings);
                }
                if (progress.started) progress.started(index, document);
            }
            settings.download.turn = &turn;
            RunOutcome outcome = runWithoutWindows({document.cnpj, document.key, folder}, settings, &connection->share);
            turn.giveUp();
            flushedHere(outcome, document.key);
            std::lock_guard lock(mutex);
            noteAnswer(outcome, probe);
            tellInOrder(index, std::move(outcome));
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
    {
        std::lock_guard lock(mutex);
        workersDone = true;
    }
    savedOrDone.notify_one();
    if (flusher) flusher->join();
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
