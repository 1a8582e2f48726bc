#include "Run.h"

#include "AccessKey.h"
#include "Composition.h"
#include "DistQuery.h"
#include "Download.h"
#include "Retry.h"
#include "TempFile.h"
#include "Text.h"
#include "Trace.h"
#include "TransferShare.h"
#include "XmlCheck.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace retrieval {

namespace {

bool containsSuccess(const std::string& text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("success") != std::string::npos;
}

// The transfer's result, got where the view runs it; what it raised is raised here.
template <typename Transfer>
auto transferred(RunView& view, Transfer transfer) {
    std::optional<decltype(transfer())> result;
    std::exception_ptr error;
    view.whileTransferring([&]() noexcept {
        try {
            result = transfer();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    if (!result) throw std::logic_error("the transfer did not run");
    return std::move(*result);
}

bool isCancelled(const RetrievalSettings& settings) {
    return settings.cancelled && settings.cancelled->load();
}

// What one run's transfers share: connections and sessions, the time left to wait out the server, and the trace.
struct RunTransfers {
    const TransferShare& share;
    RetryBudget* budget;
    const TraceOf& trace;
};

// A transfer's bounds, with the run's cancellation, what is left of its wait for the server's Retry-After, its
// trace and what a 404 means at its step of the road.
TransferLimits limitsOf(TransferLimits limits, const RetrievalSettings& settings, const RunTransfers& transfers,
                        Cause notFound) {
    limits.cancelled = settings.cancelled;
    limits.retryBudget = transfers.budget;
    limits.trace = &transfers.trace;
    limits.notFound = notFound;
    return limits;
}

// A download's result: saved, or not, and then why.
struct Downloaded {
    bool saved = false;
    DownloadFault fault;
};

// The first download's 404 is the road's own step (the document is not there yet, which the query is for); the
// second's, after the query's success, is the document still missing.
enum class Step { first, second };

// key: the one the document must name, the run's own, as its address was composed with.
Downloaded download(RunView& view, const RetrievalSettings& settings, const RunTargets& targets,
                    const RunTransfers& transfers, Step step, const std::string& key) {
    return transferred(view, [&] {
        Downloaded result;
        const Cause notFound = step == Step::first ? Cause::none : Cause::naoLocalizado;
        result.saved = BaixarArquivo(targets.sUrlBase, targets.sCaminhoSalvarArq, settings.caBundle,
                                     limitsOf(settings.download, settings, transfers, notFound), &transfers.share,
                                     &result.fault, key);
        return result;
    });
}

using Kind = RunOutcome::Kind;
const RunOutcome cancelledOutcome{Kind::cancelled, {}, cancelledMessage, {},
                                  "cancelado: o processo foi chamado a terminar antes do fim", Cause::cancelado};

// Shows the message, if any, and gives the outcome that names it, its cause and the cause's class. keyNote: what the
// key's check digit says, which the details shown end with (the outcome's detail gets it at the run's end).
RunOutcome told(RunView& view, Kind kind, const std::string& message, const std::string& cause, Cause causeClass,
                const std::string& keyNote) {
    const std::string detail = shown(cause, maxDetailBytes);
    if (!message.empty()) view.showMessage(message, detailsShown(causeClass, detailWithKeyNote(detail, keyNote)));
    return {kind, {}, message, {}, detail, causeClass};
}

// A folder that cannot take the file is no missing document: no query is asked for it. road: what the run's
// earlier steps said, if any.
RunOutcome writeFailed(RunView& view, const DownloadFault& fault, const std::string& keyNote,
                       const std::string& road = {}) {
    view.Aguarde("", 2);
    return told(view, Kind::writeFailed, writeFailedMessage(trimmed(view.fields().folder), fault.destination),
                road + "disco: " + fault.destination, fault.causeClass, keyNote);
}

// The query's own refusal: a document it does not know, a limit, or another refusal.
Cause classOfRefusal(long status) {
    if (status == 404) return Cause::naoLocalizado;
    if (status == 429) return Cause::limiteDeRequisicoes;
    return Cause::servidorRecusou;
}

// What the query's answer was, for the causes: its status line and the start of its body.
std::string answerOf(const QueryAnswer& answer) {
    return (answer.statusLine.empty() ? "HTTP " + std::to_string(answer.status)
                                      : shown(answer.statusLine, maxOutsidePieceBytes)) +
           ": " + startOf(answer.body);
}

// What a download heard, for the road's judgement: a second download that got an answer is one for the road.
Heard heardOf(const Downloaded& download) {
    if (download.saved) return Heard::answered;
    if (!download.fault.asked) return Heard::notAsked;
    return download.fault.unanswered ? Heard::unanswered : Heard::answered;
}

// What the person reads of a download's failure: its class's words and the server's error status, the same at any
// timing (libcurl's words in the cause are not); the whole road is in the details.
std::string reasonOf(const DownloadFault& fault) {
    const std::string words = spokenOf(fault.causeClass == Cause::none ? Cause::erroInterno : fault.causeClass);
    const bool errorStatus = fault.status != 0 && (fault.status < 200 || fault.status > 299);
    return errorStatus ? words + " (HTTP " + std::to_string(fault.status) + ")" : words;
}

// A download that failed other than by the server's 404 never reached the document, whatever the query said: its
// failure is the outcome, and the window stays open for the proxy, the network or the server to be put right.
RunOutcome downloadFailed(RunView& view, const DownloadFault& fault, const std::string& road, Cause causeClass,
                          const std::string& keyNote) {
    view.Aguarde("", 2);
    return told(view, Kind::downloadFailed, downloadFailedMessage(reasonOf(fault)), road, causeClass, keyNote);
}

// heard: what the roads heard, filled in as the query and the second download go.
RunOutcome queryAndDownloadAgain(RunView& view, const RetrievalSettings& settings, const RunTargets& targets,
                                 const RunTransfers& transfers, const DownloadFault& first, RoadsHeard& heard,
                                 const std::string& key) {
    const RunFields fields = view.fields();
    const std::string sSRota_URL = composeQueryUrl(settings.serverHost, trimmed(fields.cnpj), trimmed(fields.key));
    // The causes of the road so far, in order, and the class that decides, unless the first download's was the road.
    const std::string road = "download: " + first.cause + "; consulta: ";
    const auto decided = [firstClass = first.causeClass](Cause later) {
        return firstClass != Cause::none ? firstClass : later;
    };
    const std::string keyNote = keyNoteOf(key);
    // A first download that failed other than by the road's 404 is the outcome wherever the query then saves nothing.
    const bool firstFailed = first.causeClass != Cause::none;
    // waitClosed: whether the query's own message is shown without the wait window (a query's error).
    // queryAnswered: the service answered with an HTTP status, so the server was there to be reached; a query that
    // failed on its own way there (the name, the connection, its TLS) keeps its own words, which say as much.
    const auto queryEnded = [&](Kind kind, const std::string& message, const std::string& cause, Cause causeClass,
                                bool waitClosed, bool queryAnswered) {
        if (firstFailed && queryAnswered) return downloadFailed(view, first, road + cause, first.causeClass, keyNote);
        if (waitClosed) view.Aguarde("", 2);
        return told(view, kind, message, road + cause, causeClass, keyNote);
    };
    transfers.trace("consulta: " + sSRota_URL);
    try {
        try {
            const QueryAnswer answer = transferred(view, [&] {
                return consultaDistDFe(sSRota_URL, settings.caBundle,
                                       limitsOf(settings.query, settings, transfers, Cause::naoLocalizado),
                                       &transfers.share);
            });
            heard.query = answer.status == 0 ? Heard::unanswered : Heard::answered;
            if (isCancelled(settings)) return cancelledOutcome;
            // The service's word is looked for in the whole body; a person is shown its start, on one line.
            const std::string sMensagemRetornoAPI = "Código de retorno WebService: " + std::to_string(answer.status) +
                                                    " - " + shown(trimmed(answer.body), maxBodyInMessageBytes);
            transfers.trace("consulta: respondeu " + answerOf(answer));
            if ((answer.status == 200 || answer.status == 201) && containsSuccess(answer.body)) {
                transfers.trace("segundo download: " + targets.sUrlBase);
                const Downloaded again = download(view, settings, targets, transfers, Step::second, key);
                if (heardOf(again) == Heard::answered) heard.download = Heard::answered;
                if (!again.saved && isCancelled(settings)) return cancelledOutcome;
                const std::string secondRoad = road + answerOf(answer) + "; segundo download: ";
                if (!again.fault.destination.empty()) return writeFailed(view, again.fault, keyNote, secondRoad);
                const std::string cause = secondRoad + again.fault.cause;
                if (!again.saved && again.fault.causeClass != Cause::naoLocalizado)
                    return downloadFailed(view, again.fault, cause, decided(again.fault.causeClass), keyNote);
                RunOutcome outcome = again.saved ? RunOutcome{Kind::saved, targets.sCaminhoSalvarArq, {}}
                                                 : told(view, Kind::notFound, notFoundMessage, cause,
                                                        decided(again.fault.causeClass), keyNote);
                view.clickSair();
                return outcome;
            }
            if (answer.status >= 400 && answer.status <= 499)
                return queryEnded(Kind::queryFailed, "Sem Json: " + sMensagemRetornoAPI, answerOf(answer),
                                  classOfRefusal(answer.status), false, true);
            // Status 0 is a server that closed before answering; the window says nothing of either, the outcome does.
            // The query heard no answer either: the road's own words stand.
            if (answer.status == 0)
                return {Kind::queryFailed, {}, queryClosedMessage, {},
                        road + (answer.closedCause.empty() ? "o servidor encerrou a conexão sem responder"
                                                           : answer.closedCause),
                        decided(Cause::conexaoEncerrada)};
            // A sign-in or error page in the service's place is no word of the service that the document is pending.
            if (firstFailed) return downloadFailed(view, first, road + answerOf(answer), first.causeClass, keyNote);
            return {Kind::queryWithoutSuccess, {}, withoutSuccessPrefix + sMensagemRetornoAPI, {},
                    road + answerOf(answer), startsAsHtmlPage(answer.body) ? Cause::paginaHtml : Cause::pendente};
        } catch (const QueryError& error) {
            heard.query = error.unanswered() ? Heard::unanswered : Heard::answered;
            if (isCancelled(settings)) return cancelledOutcome;
            return queryEnded(Kind::queryFailed, std::string("Erro retorno: ") + error.what(),
                              error.cause().empty() ? error.what() : error.cause(), decided(error.causeClass()), true,
                              error.statusCame());
        } catch (const std::exception& error) {
            if (isCancelled(settings)) return cancelledOutcome;
            return queryEnded(Kind::queryFailed, std::string("Erro retorno: ") + error.what(), error.what(),
                              decided(Cause::erroInterno), true, false);
        }
    } catch (const std::exception& error) {
        view.Aguarde("", 2);
        return told(view, Kind::queryFailed, std::string("Erro : ") + error.what(),
                    road + error.what(), decided(Cause::erroInterno), keyNote);
    }
}

} // namespace

std::string detailsShown(Cause causeClass, const std::string& detail) {
    const std::string word = causeWord(causeClass);
    return word.empty() ? detail : "causa: " + word + "\n" + detail;
}

std::string writeFailedMessage(const std::string& folder, const std::string& reason) {
    return "Erro: Não foi possível gravar o arquivo na pasta \"" + folder + "\": " + reason + ". Verifique!";
}

std::string downloadFailedMessage(const std::string& reason) {
    return "Erro: Não foi possível baixar o arquivo do servidor da Corvanta: " + reason + ". Verifique!";
}

std::string keyNoteOf(std::string_view key) {
    const std::optional<CheckDigit> digit = checkDigitOf(key);
    if (!digit || digit->right()) return {};
    return "; chave: o dígito verificador não confere (esperado " + std::to_string(digit->expected) + ", veio " +
           std::to_string(digit->given) + "): nenhum servidor terá este documento";
}

std::string detailWithKeyNote(std::string_view detail, const std::string& keyNote) {
    return shown(detail, maxDetailBytes - keyNote.size()) + keyNote;
}

std::optional<RunOutcome> alreadyThere(RunView& view, const RetrievalSettings& settings) {
    const RunFields fields = view.fields();
    const std::string key = trimmed(fields.key);
    // A key that cannot name a file is refused on the road, as it always is.
    if (!keyIsSafeFileName(key)) return std::nullopt;
    const TraceOf trace(settings.trace, key);
    const std::string file =
        composeRun(settings.serverHost, trimmed(fields.cnpj), key, trimmed(fields.folder)).sCaminhoSalvarArq;
    TransferLimits limits = settings.download;
    limits.cancelled = settings.cancelled;
    // Where the view runs transfers: a large file is read while the windows stay live.
    const StandingDocument standing = transferred(view, [&] { return standingDocument(file, limits, key); });
    if (!standing.isDocument) {
        trace("existente: " + file + ": " + standing.why + "; o documento é pedido ao servidor");
        return std::nullopt;
    }
    trace("existente: " + file + ": um documento XML bem formado desta chave, " + std::to_string(standing.bytes) +
          " bytes; não é pedido ao servidor");
    // An earlier process may have been ended between its rename and its folder's flush: the name is put on the disk
    // before the document is told there, as a commit's is.
    std::string why;
    Cause causeClass = Cause::erroDeDisco;
    if (!settings.standingNamesFlushedByCaller && !flushFolderOf(file, &why, &causeClass)) {
        const std::string keyNote = keyNoteOf(key);
        RunOutcome failed = told(view, Kind::writeFailed, writeFailedMessage(trimmed(fields.folder), why),
                                 "disco: " + why, causeClass, keyNote);
        failed.detail = detailWithKeyNote(failed.detail, keyNote);
        return failed;
    }
    view.clickSair();
    return RunOutcome{Kind::alreadyThere, file, {}};
}

RunOutcome runRetrieval(RunView& view, const RetrievalSettings& settings, const TransferShare* shared) {
    RunOutcome outcome;
    RoadsHeard heard;
    const RunFields fields = view.fields();
    const std::string key = trimmed(fields.key);
    const TraceOf trace(settings.trace, key);
    const std::string keyNote = keyNoteOf(key);
    if (trace.on())
        trace("execução: CNPJ \"" + excerpt(trimmed(fields.cnpj)) + "\", chave \"" + excerpt(key) + "\", pasta \"" +
              excerpt(trimmed(fields.folder), 1000) + "\"");
    if (settings.skipExisting && !isCancelled(settings)) {
        if (std::optional<RunOutcome> standing = alreadyThere(view, settings)) {
            if (trace.on())
                trace(standing->kind == Kind::alreadyThere
                          ? "fim da execução: já existente em " + standing->file
                          : "fim da execução: " + standing->message + " (causa " + causeWord(standing->causeClass) +
                                ": " + standing->detail + ")");
            return std::move(*standing);
        }
    }
    if (isCancelled(settings)) {
        outcome = cancelledOutcome; // asked to end before it began: nothing is tried
    } else if (!settings.connected()) {
        trace("conectividade: o sistema informa que não há conexão");
        outcome = told(view, Kind::noConnection, noConnectionMessage,
                       "conectividade: o sistema informa que não há conexão com a Internet", Cause::semConexao,
                       keyNote);
        view.clickSair();
    } else {
        trace("conectividade: o sistema informa conexão");
        if (!keyIsSafeFileName(key)) {
            outcome = told(view, Kind::keyRefused, unsafeKeyMessage,
                           "nome de arquivo: a chave tem um caractere que um nome de arquivo deste sistema não pode ter",
                           Cause::chaveInvalida, keyNote);
        } else {
            const RunTargets targets =
                composeRun(settings.serverHost, trimmed(fields.cnpj), key, trimmed(fields.folder));
            view.Aguarde(targets.waitText, 0);
            // A look through the folder (long in a company's archive of many thousand documents), beside the
            // transfers rather than before them; a writer's own file is locked, so it never takes this run's.
            std::optional<std::jthread> sweep; // joined when the run ends, however it ends
            const auto removeStale = [destination = targets.sCaminhoSalvarArq] {
                removeStaleTempFilesOf({destination});
            };
            if (!settings.staleTempFilesRemoved) {
                try {
                    sweep.emplace(removeStale);
                } catch (const std::system_error&) {
                    removeStale();
                }
            }
            std::optional<TransferShare> own;
            RetryBudget budget{std::chrono::steady_clock::now() +
                               std::chrono::seconds(settings.retryAfterBudgetSeconds)};
            const RunTransfers transfers{shared ? *shared : own.emplace(),
                                         settings.retryAfterBudgetSeconds > 0 ? &budget : nullptr, trace};
            trace("download: " + targets.sUrlBase + " para " + targets.sCaminhoSalvarArq);
            const Downloaded first = download(view, settings, targets, transfers, Step::first, key);
            heard.download = heardOf(first);
            if (first.saved) {
                outcome = {Kind::saved, targets.sCaminhoSalvarArq, {}};
                view.clickSair();
            } else if (isCancelled(settings)) {
                outcome = cancelledOutcome;
            } else if (!first.fault.destination.empty()) {
                outcome = writeFailed(view, first.fault, keyNote);
            } else {
                outcome = queryAndDownloadAgain(view, settings, targets, transfers, first.fault, heard, key);
            }
        }
    }
    view.Aguarde("", 2);
    // Every failure has a class, the same whether the run is traced or not: the kind's, where no step named one.
    if (outcome.kind != Kind::saved && outcome.causeClass == Cause::none)
        outcome.causeClass = outcome.kind == Kind::notFound              ? Cause::naoLocalizado
                             : outcome.kind == Kind::queryWithoutSuccess ? Cause::pendente
                                                                          : Cause::erroInterno;
    outcome.heard = heard;
    // A key no server can hold says so in every failure, traced or not.
    if (outcome.kind != Kind::saved) outcome.detail = detailWithKeyNote(outcome.detail, keyNote);
    if (trace.on())
        trace(outcome.kind == Kind::saved
                  ? (settings.download.grouped ? "fim da execução: completo, a lista o grava em "
                                               : "fim da execução: salvo em ") +
                        outcome.file
                  : "fim da execução: " + outcome.message + " (causa " + causeWord(outcome.causeClass) + ": " +
                        outcome.detail + ")");
    return outcome;
}

} // namespace retrieval
