#include "Unattended.h"

#include "Console.h"
#include "CurlLibrary.h"
#include "Interrupt.h"
#include "ListRun.h"
#include "Report.h"
#include "Run.h"
#include "Text.h"
#include "Trace.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <exception>
#include <vector>

namespace cli {

namespace {

// What the face writes. What a host reads is true or not there: the first write to standard output that fails ends
// the run (nothing more is started), its reason goes to standard error, and the status is 1.
class Printer {
public:
    Printer(const Streams& streams, bool json, retrieval::Trace* trace = nullptr)
        : m_streams(streams), m_json(json), m_trace(trace) {}

    void report(const Report& report) {
        if (m_trace)
            m_trace->line(report.chave, std::string("resultado: ") + resultWord(report.result) + " (status " +
                                            std::to_string(exitStatusOf(report.result)) + ")" +
                                            (inItsFile(report.result)
                                                 ? ""
                                                 : ", causa: " + retrieval::causeWord(classOf(report))) +
                                            (report.detail.empty() ? "" : ", detalhe: " + report.detail));
        out(m_json ? jsonLine(report) : textLine(report));
    }
    void out(const std::string& text) {
        m_held += text;
        if (!m_holding || m_held.size() >= 64 * 1024) flush();
    }
    // What a person reads on standard error is a courtesy: closed or full, it changes no outcome and no status.
    void err(const std::string& text) {
        flush();
        std::string ignored;
        if (!m_failed && m_streams.err) m_streams.err(text, ignored);
    }
    // While holding, lines are written a buffer at a time (a list's problems, met many at once as it is read).
    void hold(bool holding) {
        m_holding = holding;
        if (!holding) flush();
    }
    void flush() {
        if (!m_held.empty()) write(m_streams.out, m_held);
        m_held.clear();
    }

    // The status to end with: status, or 1 once a write has failed.
    int finish(int status) {
        flush();
        if (!m_failed) return status;
        std::string ignored; // when standard error fails too, nothing more can be said
        if (!m_failure.empty() && m_streams.err)
            m_streams.err("baixar-xml: a saída não pode ser gravada: " + m_failure + "\n", ignored);
        return exitStatusOf(Result::internalError);
    }

private:
    void write(const Output& output, const std::string& text) {
        if (m_failed || !output) return;
        std::string failure;
        if (output(text, failure)) return;
        m_failed = true;
        m_failure = failure.empty() ? "erro desconhecido" : failure;
        if (m_streams.cancelled) m_streams.cancelled->store(true);
    }

    const Streams& m_streams;
    bool m_json;
    retrieval::Trace* m_trace;
    bool m_holding = false;
    std::string m_held;
    bool m_failed = false;
    std::string m_failure;
};

// One document's run, its report whatever happens.
Report reportOfRun(const std::string& cnpj, const std::string& key, const std::string& folder,
                   const retrieval::RetrievalSettings& settings) {
    return reportOf(retrieval::trimmed(cnpj), retrieval::trimmed(key),
                    retrieval::runWithoutWindows({cnpj, key, folder}, settings));
}

struct Summary {
    size_t documents = 0;
    size_t saved = 0;
    size_t cancelled = 0; // not fetched, or cut short, because the process was asked to end
    size_t duplicates = 0;
    size_t notTried = 0; // left untried: the server had stopped answering
    size_t alreadyThere = 0; // with --skip-existing: in their files already, not asked for
};

std::string summaryLine(bool json, const Summary& summary) {
    const auto number = [](size_t n) { return std::to_string(n); };
    const std::string notSaved = number(summary.documents - summary.saved - summary.alreadyThere);
    // Named only when there are any, so that a summary of a list neither rule touched reads as it always has.
    if (json)
        return "{\"resumo\":{\"documentos\":" + number(summary.documents) + ",\"salvos\":" + number(summary.saved) +
               ",\"nao_salvos\":" + notSaved + ",\"cancelados\":" + number(summary.cancelled) +
               ",\"repetidos\":" + number(summary.duplicates) +
               (summary.alreadyThere > 0 ? ",\"ja_existentes\":" + number(summary.alreadyThere) : "") +
               (summary.notTried > 0 ? ",\"nao_tentados\":" + number(summary.notTried) : "") + "}}\n";
    return "# resumo: " + number(summary.documents) + " documentos, " + number(summary.saved) + " salvos, " + notSaved +
           " não salvos, " + number(summary.cancelled) + " cancelados, " + number(summary.duplicates) + " repetidos" +
           (summary.alreadyThere > 0 ? ", " + number(summary.alreadyThere) + " já existentes" : "") +
           (summary.notTried > 0 ? ", " + number(summary.notTried) + " não tentados" : "") + "\n";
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
// are a single run's. The list is read as a stream, a piece at a time as its documents are taken: lines that name no
// document are reported as they are met, ahead of the documents after them, and of a document told nothing stays
// but what the fetched-once rule needs.
int runList(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams,
            Printer& printer) {
    const std::string& cnpj = options.positional[0];
    const std::string& folder = options.positional[1];
    // The list's reader and the workers that tell outcomes write lines one at a time; the problems a piece holds
    // are written while the piece is fed, with the printer held for them.
    std::mutex printing;
    retrieval::ListParser parser(cnpj, [&](const retrieval::ListProblem& problem) {
        printer.report({problem.cnpj, problem.key, Result::argumentsRefused, {}, problem.message,
                        "lista: " + problem.message, retrieval::Cause::argumentosInvalidos});
    });
    const retrieval::ListSource input = options.listFile == "-" && streams.input
                                            ? streams.input
                                            : retrieval::listSource(options.listFile, streams.cancelled);
    const auto isCancelled = [&] { return streams.cancelled && streams.cancelled->load(); };
    retrieval::ListRead read = retrieval::ListRead::more;
    std::string failure;
    std::atomic<size_t> listed{0};
    // Called one at a time, by the workers, as they take documents.
    const retrieval::DocumentSource next = [&]() -> std::optional<retrieval::ListedDocument> {
        for (;;) {
            if (std::optional<retrieval::ListedDocument> document = parser.take()) {
                listed = parser.listed();
                return document;
            }
            if (read != retrieval::ListRead::more) return std::nullopt;
            if (isCancelled()) {
                read = retrieval::ListRead::cancelled;
                return std::nullopt;
            }
            std::string piece;
            const retrieval::ListRead got = input(piece, failure);
            std::lock_guard lock(printing);
            printer.hold(true);
            if (got == retrieval::ListRead::more) {
                parser.feed(piece);
            } else if (got == retrieval::ListRead::end) {
                parser.finish();
                // Asked to end while the last piece was awaited: the list was not read to its end for the host's sake.
                read = isCancelled() ? retrieval::ListRead::cancelled : retrieval::ListRead::end;
            } else {
                read = got;
            }
            // A list in an encoding it does not read is refused whole: one line, not one for each of its lines.
            if (!parser.refusal().empty()) {
                failure = parser.refusal();
                read = retrieval::ListRead::failed;
            }
            printer.hold(false);
        }
    };

    // One connectivity check for the list, at its first document; a list with none asks nothing.
    retrieval::RetrievalSettings listSettings = settings;
    // Asked by the first run, the others waiting for its answer (a plain lock: the runs ask it at once).
    std::mutex connectivity;
    std::optional<bool> connectedAnswer;
    listSettings.connected = [&] {
        std::lock_guard lock(connectivity);
        if (!connectedAnswer) connectedAnswer = isCancelled() || settings.connected();
        return *connectedAnswer;
    };
    listSettings.cancelled = streams.cancelled;
    retrieval::prepareTransfers();
    Summary summary;
    size_t done = 0;
    retrieval::ListProgress progress;
    progress.done = [&](size_t, const retrieval::ListedDocument& document, const retrieval::RunOutcome& outcome) {
        const Report report = reportOf(document.cnpj, document.key, outcome);
        if (report.result == Result::saved) ++summary.saved;
        if (report.result == Result::alreadyThere) ++summary.alreadyThere;
        if (report.result == Result::cancelled) ++summary.cancelled;
        if (report.result == Result::notTried) ++summary.notTried;
        std::lock_guard lock(printing);
        printer.report(report);
        if (streams.errIsTerminal) printer.err(progressText(++done, listed));
    };
    retrieval::runDocuments(next, folder, listSettings, progress);
    if (streams.errIsTerminal && done > 0) printer.err("\n");
    summary.documents = parser.listed() + parser.problems();
    summary.duplicates = parser.duplicates();
    // A list that could not be read is refused; what was read of it before has its lines, and then its summary.
    if (read == retrieval::ListRead::failed) {
        printer.err("baixar-xml: a lista " + options.listFile + " não pode ser lida: " + failure + "\n");
        if (summary.documents > 0 || summary.duplicates > 0) printer.out(summaryLine(options.json, summary));
        return printer.finish(exitStatusOf(Result::argumentsRefused));
    }
    printer.out(summaryLine(options.json, summary));
    if (read == retrieval::ListRead::cancelled) return printer.finish(exitStatusOf(Result::cancelled));
    if (summary.saved + summary.alreadyThere == summary.documents) return printer.finish(0);
    if (summary.cancelled > 0) return printer.finish(exitStatusOf(Result::cancelled));
    return printer.finish(connectedAnswer.value_or(true) ? notAllSavedStatus : exitStatusOf(Result::noConnection));
}

// The trace the start asks for (--trace FILE), or the one the system's settings name (BAIXARXML_TRACE; on Windows
// also the registry); none without either. One that cannot be written is told once on standard error.
std::unique_ptr<retrieval::Trace> traceFor(const Options& options, const Streams& streams) {
    const std::string file = options.traceFile.empty() ? retrieval::traceFileFromTheSystem() : options.traceFile;
    if (file.empty()) return nullptr;
    const Output err = streams.err;
    return std::make_unique<retrieval::Trace>(file, [err](const std::string& why) {
        std::string ignored;
        if (err) err("baixar-xml: o trace não pode ser gravado: " + why + "\n", ignored);
    });
}

std::string quoted(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments)
        text += (text.empty() ? "\"" : " \"") + retrieval::excerpt(argument, 1000) + "\"";
    return text;
}

int runTraced(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams,
              Printer& printer);

// The start with options, its help, its version, one document or a list.
int runStart(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams) {
    if (options.help || options.version) {
        Printer printer(streams, options.json);
        printer.out(options.help ? helpText() : versionText());
        return printer.finish(0);
    }
    const std::unique_ptr<retrieval::Trace> trace = traceFor(options, streams);
    if (trace) {
        trace->line({}, versionText().substr(0, versionText().size() - 1) + ", sem janelas");
        trace->line({}, options.commandLine.empty()
                            ? "argumentos: " + quoted(options.arguments)
                            : "linha de comando: " + retrieval::excerpt(options.commandLine, 4000));
    }
    retrieval::RetrievalSettings traced = settings;
    traced.trace = trace.get();
    traced.skipExisting = options.skipExisting;
    Printer printer(streams, options.json, trace.get());
    const int status = runTraced(options, traced, streams, printer);
    if (trace) trace->line({}, "fim: status " + std::to_string(status));
    return status;
}

// The check-up, a line a check as each ends; 0 when all passed.
// Asked to end (a signal, the console's close), it ends at once with the cancelled status: the check under way
// stops at its transfer's next progress check, and no check after it begins.
int runCheckupFace(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams,
                   Printer& printer, const std::string& traceFile) {
    bool allPassed = true;
    // Without a display, the window's check-up of no folder checks the working one.
    const std::string folder = options.checkupFolder().empty() ? "./" : options.checkupFolder();
    retrieval::RetrievalSettings checkupSettings = settings;
    checkupSettings.cancelled = streams.cancelled;
    retrieval::runCheckup(checkupSettings, folder, traceFile, [&](const retrieval::Check& check) {
        allPassed = allPassed && !check.failed();
        printer.out(options.json ? checkJsonLine(check) : checkLine(check));
    });
    if (streams.cancelled && streams.cancelled->load()) return printer.finish(exitStatusOf(Result::cancelled));
    return printer.finish(allPassed ? 0 : checkupFailedStatus);
}

int runTraced(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams,
              Printer& printer) {
    const std::vector<std::string>& given = options.positional;
    if (options.checkup && options.error.empty() && retrieval::isValidUtf8(options.checkupFolder()))
        return runCheckupFace(options, settings, streams, printer,
                              options.traceFile.empty() ? retrieval::traceFileFromTheSystem() : options.traceFile);
    const bool utf8 = retrieval::isValidUtf8(options.listFile) &&
                      std::all_of(given.begin(), given.end(), [](const auto& a) { return retrieval::isValidUtf8(a); });
    if (options.error.empty() && utf8) {
        if (options.list) return runList(options, settings, streams, printer);
        retrieval::RetrievalSettings runSettings = settings;
        runSettings.cancelled = streams.cancelled;
        retrieval::prepareTransfers();
        const Report report = reportOfRun(given[0], given[1], given[2], runSettings);
        printer.report(report);
        return printer.finish(exitStatusOf(report.result));
    }
    std::string reason = options.error.empty() ? "os argumentos não são texto UTF-8" : options.error;
    printer.err("baixar-xml: " + reason + " (veja --help)\n");
    // A single document's refusal has its line, as every other outcome; a list's or a check-up's names no document.
    if (!options.list && !options.checkup) {
        const auto argument = [&](size_t i) { return i < given.size() ? retrieval::trimmed(given[i]) : std::string(); };
        printer.report({argument(0), argument(1), Result::argumentsRefused, {}, retrieval::argumentsMessage,
                        "argumentos: " + reason, retrieval::Cause::argumentosInvalidos});
    }
    return printer.finish(exitStatusOf(Result::argumentsRefused));
}

} // namespace

namespace {

int runWithTheProcessStreams(const Options& options, retrieval::RetrievalSettings settings, const Output& lines,
                              const Output& errors) {
    static std::atomic<bool> cancelled{false};
    cancelOnInterrupt(cancelled);
    settings.retryAfterBudgetSeconds = retryAfterBudgetSeconds;
    const int status =
        runWithOptions(options, settings, {lines, errors, nullptr, standardErrorIsTerminal(), &cancelled});
    interruptHandled();
    return status;
}

} // namespace

int runFromCommandLine(const Options& options, retrieval::RetrievalSettings settings) {
    return runWithTheProcessStreams(options, std::move(settings), writeToStandardOutput, writeToStandardError);
}

int runWithoutADisplay(const std::vector<std::string>& arguments, retrieval::RetrievalSettings settings) {
    // A start with options keeps them (a list, a trace); the three arguments of the host systems' start are taken
    // as they stand.
    std::vector<std::string> given = {"--unattended"};
    if (parseOptions(arguments).windowed) given.push_back("--");
    given.insert(given.end(), arguments.begin(), arguments.end());
    // The host asked for windows: the text is a courtesy to whoever reads standard error, and a write that fails
    // (closed, a full disk) changes nothing of the run or its status.
    const Output courtesy = [](const std::string& text, std::string&) {
        std::string ignored;
        writeToStandardError(text, ignored);
        return true;
    };
    return runWithTheProcessStreams(parseOptions(given), std::move(settings), courtesy, courtesy);
}

int runWithOptions(const Options& options, const retrieval::RetrievalSettings& settings, const Streams& streams) {
    int status = exitStatusOf(Result::internalError);
    // Nothing escapes the face as an abort: what the run could not handle ends it with 1 and its reason.
    try {
        status = runStart(options, settings, streams);
    } catch (const std::exception& error) {
        std::string ignored;
        try {
            if (streams.err) streams.err(std::string("baixar-xml: ") + error.what() + "\n", ignored);
        } catch (...) {
        }
    } catch (...) {
    }
    // A run that ended at once leaves the set-up begun for it still under way: the face returns after it.
    retrieval::awaitTransferPreparation();
    return status;
}

} // namespace cli
