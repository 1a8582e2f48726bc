#include "Unattended.h"

#include "Console.h"
#include "CurlHandle.h"
#include "Interrupt.h"
#include "List.h"
#include "Report.h"
#include "Run.h"
#include "Text.h"
#include "TransferShare.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cli {

namespace {

// The run's view without windows: its fields are the arguments; the message and the wait window go nowhere, the
// outcome carries what the window would have shown.
class UnattendedView : public retrieval::RunView {
public:
    explicit UnattendedView(retrieval::RunFields fields) : m_fields(std::move(fields)) {}
    retrieval::RunFields fields() override { return m_fields; }
    void showMessage(const std::string&) override {}
    void Aguarde(const std::string&, int) override {}
    void clickSair() override {}

private:
    retrieval::RunFields m_fields;
};

// One document's run, its report whatever happens.
Report reportOfRun(const std::string& cnpj, const std::string& key, const std::string& folder,
                   const retrieval::RetrievalSettings& settings, const retrieval::TransferShare* share) {
    UnattendedView view({cnpj, key, folder});
    try {
        return reportOf(retrieval::trimmed(cnpj), retrieval::trimmed(key),
                        retrieval::runRetrieval(view, settings, share));
    } catch (const std::exception& error) {
        return {retrieval::trimmed(cnpj), retrieval::trimmed(key), Result::internalError, {}, error.what()};
    }
}

bool readList(const std::string& file, const Streams& streams, std::string& text) {
    if (file == "-") return streams.readInput && streams.readInput(text);
    std::ifstream in(std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(file.data()), file.size())),
                     std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

struct Summary {
    size_t documents = 0;
    size_t saved = 0;
    size_t cancelled = 0; // not fetched, or cut short, because the process was asked to end
    size_t duplicates = 0;
};

std::string summaryLine(bool json, const Summary& summary) {
    const auto number = [](size_t n) { return std::to_string(n); };
    const std::string notSaved = number(summary.documents - summary.saved);
    if (json)
        return "{\"resumo\":{\"documentos\":" + number(summary.documents) + ",\"salvos\":" + number(summary.saved) +
               ",\"nao_salvos\":" + notSaved + ",\"cancelados\":" + number(summary.cancelled) +
               ",\"repetidos\":" + number(summary.duplicates) + "}}\n";
    return "# resumo: " + number(summary.documents) + " documentos, " + number(summary.saved) + " salvos, " + notSaved +
           " não salvos, " + number(summary.cancelled) + " cancelados, " + number(summary.duplicates) + " repetidos\n";
}

// What a person watching standard error sees, on one line that each document overwrites.
std::string progressText(size_t done, size_t total) {
    std::string text = "\r";
    text += std::to_string(done);
    text += " de ";
    text += std::to_string(total);
    return text;
}

// Documents of a list fetched at once. With its query, a document may hold two connections (the download's,
// kept open for its second download, and the query's own), so two at a time keep the program within four
// connections to the server.
constexpr size_t documentsInFlight = 2;

// The documents of a list, a few at once, with one connectivity check for all; each worker's documents share
// their transfers' TLS sessions and the connections the server keeps open, and each document's road and outcome
// are a single run's. Lines that name no document are reported first.
int runList(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams) {
    const std::string& cnpj = options.positional[0];
    const std::string& folder = options.positional[1];
    std::string text;
    if (!readList(options.listFile, streams, text)) {
        streams.err("baixar-xml: the list " + options.listFile + " cannot be read\n");
        return exitStatusOf(Result::argumentsRefused);
    }
    const ParsedList list = parseList(text, cnpj);
    const auto print = [&](const Report& report) { streams.out(options.json ? jsonLine(report) : textLine(report)); };
    for (const ListProblem& problem : list.problems)
        print({problem.cnpj, problem.key, Result::argumentsRefused, {}, problem.message});

    retrieval::RetrievalSettings listSettings = settings;
    const bool connected = list.documents.empty() || settings.connected();
    listSettings.connected = [connected] { return connected; };
    listSettings.cancelled = streams.cancelled;
    retrieval::prepareTransfers();
    Summary summary;
    summary.documents = list.documents.size() + list.problems.size();
    summary.duplicates = list.duplicates;

    // Documents are fetched by a few workers at once and reported in the list's order, each as soon as every
    // one before it has been.
    std::mutex mutex;
    std::vector<std::optional<Report>> reports(list.documents.size());
    size_t next = 0, printed = 0, done = 0;
    const auto work = [&] {
        // Each worker's own: libcurl cannot share connections between threads that transfer at once.
        const retrieval::TransferShare share;
        for (;;) {
            size_t index = 0;
            {
                std::lock_guard lock(mutex);
                if (next == list.documents.size()) return;
                index = next++;
            }
            const ListedDocument& document = list.documents[index];
            // Once the process is asked to end, each document left is named as not fetched.
            Report report = streams.cancelled && streams.cancelled->load()
                                ? Report{document.cnpj, document.key, Result::cancelled, {}, {}}
                                : reportOfRun(document.cnpj, document.key, folder, listSettings, &share);
            std::lock_guard lock(mutex);
            if (report.result == Result::saved) ++summary.saved;
            if (report.result == Result::cancelled) ++summary.cancelled;
            reports[index] = std::move(report);
            for (; printed < reports.size() && reports[printed]; ++printed)
                print(*reports[printed]);
            ++done;
            if (streams.errIsTerminal) streams.err(progressText(done, list.documents.size()));
        }
    };
    std::vector<std::thread> workers;
    for (size_t i = 1; i < std::min(documentsInFlight, list.documents.size()); ++i)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    if (streams.errIsTerminal && !list.documents.empty()) streams.err("\n");
    streams.out(summaryLine(options.json, summary));
    if (summary.saved == summary.documents) return 0;
    if (summary.cancelled > 0) return exitStatusOf(Result::cancelled);
    return connected ? notAllSavedStatus : exitStatusOf(Result::noConnection);
}

// The start with options, its help, its version, one document or a list.
int runStart(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams) {
    const Output& out = streams.out;
    const Output& err = streams.err;
    if (options.help) {
        out(helpText());
        return 0;
    }
    if (options.version) {
        out(versionText());
        return 0;
    }
    const std::vector<std::string>& given = options.positional;
    const bool utf8 = retrieval::isValidUtf8(options.listFile) &&
                      std::all_of(given.begin(), given.end(), [](const auto& a) { return retrieval::isValidUtf8(a); });
    if (options.error.empty() && utf8) {
        if (options.list) return runList(options, settings, streams);
        retrieval::RetrievalSettings runSettings = settings;
        runSettings.cancelled = streams.cancelled;
        retrieval::prepareTransfers();
        const Report report = reportOfRun(given[0], given[1], given[2], runSettings, nullptr);
        out(options.json ? jsonLine(report) : textLine(report));
        return exitStatusOf(report.result);
    }
    std::string reason = options.error.empty() ? "the arguments are not UTF-8 text" : options.error;
    err("baixar-xml: " + reason + " (see --help)\n");
    // A single document's refusal has its line, as every other outcome; a list's has no document to name.
    if (!options.list) {
        const auto argument = [&](size_t i) { return i < given.size() ? retrieval::trimmed(given[i]) : std::string(); };
        const Report report{argument(0), argument(1), Result::argumentsRefused, {}, retrieval::argumentsMessage};
        out(options.json ? jsonLine(report) : textLine(report));
    }
    return exitStatusOf(Result::argumentsRefused);
}

} // namespace

int runFromCommandLine(const Options& options, retrieval::RetrievalSettings settings) {
    static std::atomic<bool> cancelled{false};
    cancelOnInterrupt(cancelled);
    settings.retryAfterBudgetSeconds = retryAfterBudgetSeconds;
    const int status = runWithOptions(
        options, settings,
        {writeToStandardOutput, writeToStandardError, readStandardInput, standardErrorIsTerminal(), &cancelled});
    interruptHandled();
    return status;
}

int runWithOptions(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams) {
    const int status = runStart(options, settings, streams);
    // A run that ended at once leaves the set-up begun for it still under way: the face returns after it.
    retrieval::awaitTransferPreparation();
    return status;
}

} // namespace cli
