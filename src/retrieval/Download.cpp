#include "Download.h"

#include "Exchange.h"
#include "Retry.h"
#include "StandingFile.h"
#include "TempFile.h"
#include "Text.h"
#include "Trace.h"
#include "TransferShare.h"
#include "XmlCheck.h"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>

namespace retrieval {

namespace {

// The page of a document the server does not have yet is read to its end and dropped, so that the connection
// stays open for the query that follows; a longer one is no such page, and the connection is given up.
constexpr long long maxErrorPageBytes = 64 * 1024;

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

enum class Attempt { saved, failed, again, refused };

Attempt download(const std::string& url, const std::string& destination, const std::string& caBundle,
                 const TransferLimits& limits, const TransferShare* share, DownloadFault& fault,
                 const std::string& key) {
    const auto trace = [&](const std::string& text) {
        if (limits.trace) (*limits.trace)(text);
    };
    TempFile file(destination);
    // Told before any transfer: the folder cannot take the file.
    const auto refused = [&] {
        fault.destination = file.failure();
        fault.cause = "disco: " + fault.destination;
        fault.causeClass = file.failureClass();
        trace(fault.cause);
        return Attempt::refused;
    };
    if (!file.isOpen()) return refused();
    BackgroundXmlCheck xml;
    xml.expectKey(key);
    long long received = 0;
    ExchangeRequest request(url, caBundle, limits, share);
    request.followRedirects = true;
    // Larger pieces of a large document: fewer hand-overs to the checker, each under the size malloc maps afresh.
    request.pieceBytes = 64L * 1024;
    // A list's downloads give their connection up at the headers of an answer that is no document, rather than
    // read it to its end and keep it: the query comes next, on a connection of its own.
    request.headersEnded = [&](long status) { return limits.keepConnectionOnError || isSuccess(status); };
    bool tooLarge = false, notXml = false;
    long statusOfStop = 0;
    request.bodyPiece = [&](long status, std::string_view piece) {
        statusOfStop = status;
        received += static_cast<long long>(piece.size());
        if (!isSuccess(status)) return received <= maxErrorPageBytes;
        // The file takes the bytes here while the checker reads its copy beside the transfer.
        tooLarge = received > limits.maxBytes;
        notXml = !tooLarge && !xml.feed(piece);
        return !tooLarge && !notXml && file.write(piece);
    };
    request.whyStopped = [&]() -> ExchangeRequest::Stopped {
        if (!isSuccess(statusOfStop)) return {"página de erro maior que " + std::to_string(maxErrorPageBytes) + " bytes"};
        if (tooLarge) return {"o corpo passa de " + std::to_string(limits.maxBytes) + " bytes", Cause::grandeDemais};
        // The checker has said so: what it found is known.
        if (notXml) return {"o corpo não é um documento XML", xml.isHtmlPage() ? Cause::paginaHtml : Cause::xmlInvalido};
        return {"disco: " + file.failure(), file.failureClass()};
    };
    const ExchangeResult result = exchange(request);
    fault.asked = true;
    fault.unanswered = unanswered(result);
    fault.cause = causeOf(result);
    fault.causeClass = causeClassOf(result);
    fault.status = result.status;
    // What the body was, when it was refused for itself.
    const auto notADocument = [&] {
        xml.finish();
        fault.cause = "o corpo (" + std::to_string(received) + " bytes) não é " +
                      (xml.isOtherDocument() ? "o documento desta chave: " : "um documento XML: ") + xml.failure();
        fault.causeClass = xml.isOtherDocument() ? Cause::outroDocumento
                           : xml.isHtmlPage()    ? Cause::paginaHtml
                                                 : Cause::xmlInvalido;
        trace("documento: " + fault.cause);
        return Attempt::failed;
    };
    if (result.end == ExchangeEnd::stoppedInBody && isSuccess(result.status)) {
        if (tooLarge) {
            fault.cause = "o corpo passa de " + std::to_string(limits.maxBytes) + " bytes";
            fault.causeClass = Cause::grandeDemais;
        }
        if (notXml) return notADocument();
    }
    if (result.end != ExchangeEnd::complete && result.end != ExchangeEnd::stoppedAtHeaders)
        return file.failure().empty() ? Attempt::failed : refused();
    if (!isSuccess(result.status)) {
        if (!waitedOutRetryAfter(result.retryAfter, result.status, limits.retryBudget, limits.cancelled))
            return Attempt::failed;
        trace("download: Retry-After " + excerpt(result.retryAfter.value_or(""), maxOutsidePieceBytes) +
              " esperado; de novo");
        return Attempt::again;
    }
    // The document is here, its connection back with the share: the share's next transfer may go on while it is
    // committed.
    if (limits.turn) limits.turn->giveUp();
    bool wellFormed = false;
    if (limits.grouped) {
        // A list commits its documents in groups: the file flushed here, beside the other runs' flushes. A small
        // document is flushed once checked, with no write-back started first: beside the other runs' checks and
        // flushes, that hint saved the list no time and cost a call a document.
        CommitGroup& group = *limits.grouped->group;
        std::optional<OnTheWay> onTheWay; // a small document's check and flush, which its group may wait for
        if (xml.checkingBeside()) {
            wellFormed = group.prepare(file) && xml.finish();
        } else {
            onTheWay.emplace(*limits.grouped);
            wellFormed = xml.finish() && group.prepare(file);
        }
        if (wellFormed) {
            trace("documento: um documento XML bem formado, " + std::to_string(received) + " bytes");
            trace("disco: completo; a lista o grava em " + destination + " com os que terminarem junto");
            limits.grouped->file.emplace(std::move(file));
            if (onTheWay) onTheWay->joins();
            return Attempt::saved;
        }
    } else if (xml.checkingBeside()) {
        // The checker is usually still busy with the last pieces: the file goes to disk meanwhile, not after.
        wellFormed = file.flush() && xml.finish();
    } else {
        // A small document is checked here, whole: its file starts on its way to the disk meanwhile, and is
        // flushed once it is known to be a document.
        file.startWriteBack();
        wellFormed = xml.finish() && file.flush();
    }
    if (wellFormed) trace("documento: um documento XML bem formado, " + std::to_string(received) + " bytes");
    if (wellFormed && file.commit()) {
        trace(std::string("disco: gravado em ") + destination + ", pasta gravada no disco");
        return Attempt::saved;
    }
    if (!file.failure().empty()) return refused();
    if (!wellFormed) notADocument();
    if (limits.turn) limits.turn->take(); // back for the query
    return Attempt::failed;
}

} // namespace

bool BaixarArquivo(const std::string& URL, const std::string& NomeArqSalvar, const std::string& caBundle,
                   const TransferLimits& limits, const TransferShare* share, DownloadFault* fault,
                   const std::string& key) {
    try {
        for (;;) {
            DownloadFault why;
            const Attempt attempt = download(URL, NomeArqSalvar, caBundle, limits, share, why, key);
            if (attempt == Attempt::again) continue;
            if (fault) *fault = std::move(why);
            return attempt == Attempt::saved;
        }
    } catch (...) {
        return false;
    }
}

StandingDocument standingDocument(const std::string& NomeArqSalvar, const TransferLimits& limits,
                                  const std::string& key) {
    StandingDocument standing;
    try {
        StandingFile file(NomeArqSalvar);
        if (!file.isOpen()) {
            standing.why = file.absent() ? "nenhum arquivo" : file.failure();
            return standing;
        }
        XmlCheck xml;
        xml.expectKey(key);
        // The pieces a large download hands its check.
        constexpr size_t pieceBytes = 64 * 1024;
        const auto buffer = std::make_unique_for_overwrite<char[]>(pieceBytes);
        bool wellFormed = true;
        size_t got = 0;
        while (wellFormed && (got = file.read(buffer.get(), pieceBytes)) > 0) {
            const std::string_view piece(buffer.get(), got);
            if (limits.cancelled && limits.cancelled->load()) {
                standing.why = "cancelado antes do fim da leitura";
                return standing;
            }
            standing.bytes += static_cast<long long>(piece.size());
            if (standing.bytes > limits.maxBytes) {
                standing.why = "o arquivo passa de " + std::to_string(limits.maxBytes) + " bytes";
                return standing;
            }
            wellFormed = xml.feed(piece);
        }
        if (!file.failure().empty()) {
            standing.why = file.failure();
            return standing;
        }
        standing.isDocument = wellFormed && xml.finish();
        if (!standing.isDocument)
            standing.why = "o arquivo (" + std::to_string(standing.bytes) + " bytes) não é " +
                           (xml.isOtherDocument() ? "o documento desta chave: " : "um documento XML: ") + xml.failure();
    } catch (const std::exception& error) {
        standing = {false, standing.bytes, std::string("programa: ") + error.what()};
    }
    return standing;
}

} // namespace retrieval
