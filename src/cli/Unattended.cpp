#include "Unattended.h"

#include "Console.h"
#include "CurlHandle.h"
#include "Interrupt.h"
#include "ListRun.h"
#include "Report.h"
#include "Run.h"
#include "Text.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace cli {

namespace {

// One document's run, its report whatever happens.
Report reportOfRun(const std::string& cnpj, const std::string& key, const std::string& folder,
                   const retrieval::RetrievalSettings& settings) {
    return reportOf(retrieval::trimmed(cnpj), retrieval::trimmed(key),
                    retrieval::runWithoutWindows({cnpj, key, folder}, settings));
}

bool readList(const std::string& file, const Streams& streams, std::string& text) {
    if (file == "-") return streams.readInput && streams.readInput(text);
    return retrieval::readListFile(file, text);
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
    const retrieval::ParsedList list = retrieval::parseList(text, cnpj);
    const auto print = [&](const Report& report) { streams.out(options.json ? jsonLine(report) : textLine(report)); };
    for (const retrieval::ListProblem& problem : list.problems)
        print({problem.cnpj, problem.key, Result::argumentsRefused, {}, problem.message});

    retrieval::RetrievalSettings listSettings = settings;
    const bool connected = list.documents.empty() || settings.connected();
    listSettings.connected = [connected] { return connected; };
    listSettings.cancelled = streams.cancelled;
    retrieval::prepareTransfers();
    Summary summary;
    summary.documents = list.documents.size() + list.problems.size();
    summary.duplicates = list.duplicates;

    size_t done = 0;
    retrieval::ListProgress progress;
    progress.done = [&](size_t index, const retrieval::RunOutcome& outcome) {
        const retrieval::ListedDocument& document = list.documents[index];
        const Report report = reportOf(document.cnpj, document.key, outcome);
        if (report.result == Result::saved) ++summary.saved;
        if (report.result == Result::cancelled) ++summary.cancelled;
        print(report);
        if (streams.errIsTerminal) streams.err(progressText(++done, list.documents.size()));
    };
    retrieval::runDocuments(list.documents, folder, listSettings, progress);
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
        const Report report = reportOfRun(given[0], given[1], given[2], runSettings);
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
