#include "ListWindow.h"

#include "Composition.h"
#include "CurlLibrary.h"
#include "ListRun.h"
#include "MessageBox.h"
#include "Run.h"
#include "Text.h"
#include "ufrmaguarde.h"

#include <QEventLoop>

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

namespace ui {

namespace {

// The message box names at most this many documents; a longer list says how many more.
constexpr size_t namedInTheMessage = 20;

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// What a line of the message says of a document not saved: the message its window would have shown, or what
// happened when there was none.
std::string whyNotSaved(const retrieval::RunOutcome& outcome) {
    using Kind = retrieval::RunOutcome::Kind;
    if (!outcome.message.empty()) return outcome.message;
    switch (outcome.kind) {
    case Kind::queryWithoutSuccess:
        return "consulta sem sucesso";
    case Kind::cancelled:
        return "cancelado";
    default:
        return "consulta falhou";
    }
}

// What was not saved: the first ones named, the rest counted, so that a list of any length is held in bounded
// memory.
struct NotSaved {
    std::vector<std::string> named;
    size_t count = 0;

    void add(std::string line) {
        if (named.size() < namedInTheMessage) named.push_back(std::move(line));
        ++count;
    }
};

} // namespace

int runListWithWindows(const std::string& listFile, const std::string& cnpj, const std::string& folder,
                       retrieval::RetrievalSettings settings) {
    NotSaved notSaved;
    retrieval::ListParser parser(cnpj, [&](const retrieval::ListProblem& problem) { notSaved.add(problem.message); });
    std::string failure;
    if (retrieval::readList(retrieval::listSource(listFile, nullptr), parser, nullptr, failure) !=
        retrieval::ListRead::end) {
        showMessageBox(text("Erro: Não foi possível ler a lista " + listFile + ": " + failure));
        return 2;
    }
    // Read whole first: the window shows the list's progress against its whole.
    std::vector<retrieval::ListedDocument> documents;
    while (std::optional<retrieval::ListedDocument> document = parser.take())
        documents.push_back(std::move(*document));
    if (!documents.empty() && !settings.connected()) {
        showMessageBox(text(retrieval::noConnectionMessage));
        return 3;
    }
    settings.connected = [] { return true; };
    std::atomic<bool> cancelled{false};
    settings.cancelled = &cancelled;
    retrieval::prepareTransfers();

    TfrmAguarde wait;
    QObject::connect(&wait, &TfrmAguarde::cancelRequested, [&cancelled] { cancelled = true; });
    const int total = static_cast<int>(documents.size());
    size_t saved = 0, cancelledCount = 0;
    if (total > 0) {
        wait.setMessage(text(retrieval::composeRun(settings.serverHost, "", documents[0].key, "").waitText));
        wait.showListProgress(0, total);
        wait.show();
        // The documents go on the list's workers while this thread keeps the window live and its button pressable.
        QEventLoop loop;
        retrieval::ListProgress progress;
        progress.started = [&](size_t, const retrieval::ListedDocument& document) {
            const QString message = text(retrieval::composeRun(settings.serverHost, "", document.key, "").waitText);
            QMetaObject::invokeMethod(
                &wait, [&wait, message] { wait.setMessage(message); }, Qt::QueuedConnection);
        };
        progress.done = [&](size_t index, const retrieval::ListedDocument& document, const retrieval::RunOutcome& outcome) {
            using Kind = retrieval::RunOutcome::Kind;
            // Already in its file, it is as saved: nothing to say of it.
            if (retrieval::inItsFile(outcome.kind))
                ++saved;
            else
                notSaved.add(document.key + ": " + whyNotSaved(outcome));
            if (outcome.kind == Kind::cancelled) ++cancelledCount;
            const int done = static_cast<int>(index) + 1;
            QMetaObject::invokeMethod(
                &wait, [&wait, done, total] { wait.showListProgress(done, total); }, Qt::QueuedConnection);
        };
        const auto runTheList = [&] {
            retrieval::runDocuments(documents, folder, settings, progress);
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        };
        // A system that cannot start the list's thread runs it on this one, the window then still until the end.
        std::optional<std::thread> worker;
        try {
            worker.emplace(runTheList);
            loop.exec();
            worker->join();
        } catch (const std::system_error&) {
            runTheList();
        }
        wait.close();
    }
    if (notSaved.count > 0) {
        std::string message = "Documentos não salvos: " + std::to_string(notSaved.count) + " de " +
                              std::to_string(documents.size() + parser.problems());
        for (const std::string& line : notSaved.named)
            message += "\n" + line;
        if (notSaved.count > namedInTheMessage)
            message += "\n... e mais " + std::to_string(notSaved.count - namedInTheMessage);
        showMessageBox(text(message));
    }
    const retrieval::TraceOf trace(settings.trace, {});
    trace(notSaved.count > 0 ? "janelas: mensagem mostrada: \"Documentos não salvos: " + std::to_string(notSaved.count) +
                                   " de " + std::to_string(documents.size() + parser.problems()) + "\""
                             : std::string("janelas: nenhuma mensagem mostrada"));
    retrieval::awaitTransferPreparation();
    if (notSaved.count == 0) return 0;
    return cancelledCount > 0 ? 8 : 9;
}

} // namespace ui
