#include "ListWindow.h"

#include "Composition.h"
#include "CurlHandle.h"
#include "ListRun.h"
#include "MessageBox.h"
#include "Run.h"
#include "Text.h"
#include "ufrmaguarde.h"

#include <QEventLoop>

#include <atomic>
#include <iostream>
#include <iterator>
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

bool readList(const std::string& file, std::string& bytes) {
    if (file != "-") return retrieval::readListFile(file, bytes);
    bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
    return !std::cin.bad();
}

} // namespace

int runListWithWindows(const std::string& listFile, const std::string& cnpj, const std::string& folder,
                       retrieval::RetrievalSettings settings) {
    std::string bytes;
    const bool read = readList(listFile, bytes);
    if (!read) {
        showMessageBox(text("Erro: Não foi possível ler a lista " + listFile));
        return 2;
    }
    const retrieval::ParsedList list = retrieval::parseList(bytes, cnpj);
    std::vector<std::string> notSaved;
    for (const retrieval::ListProblem& problem : list.problems)
        notSaved.push_back(problem.message);
    if (!list.documents.empty() && !settings.connected()) {
        showMessageBox(text(retrieval::noConnectionMessage));
        return 3;
    }
    settings.connected = [] { return true; };
    std::atomic<bool> cancelled{false};
    settings.cancelled = &cancelled;
    retrieval::prepareTransfers();

    TfrmAguarde wait;
    QObject::connect(&wait, &TfrmAguarde::cancelRequested, [&cancelled] { cancelled = true; });
    const int total = static_cast<int>(list.documents.size());
    size_t saved = 0, cancelledCount = 0;
    if (total > 0) {
        wait.setMessage(text(retrieval::composeRun(settings.serverHost, "", list.documents[0].key, "").waitText));
        wait.showListProgress(0, total);
        wait.show();
        // The documents go on the list's workers while this thread keeps the window live and its button pressable.
        QEventLoop loop;
        retrieval::ListProgress progress;
        progress.started = [&](size_t index) {
            const QString message =
                text(retrieval::composeRun(settings.serverHost, "", list.documents[index].key, "").waitText);
            QMetaObject::invokeMethod(
                &wait, [&wait, message] { wait.setMessage(message); }, Qt::QueuedConnection);
        };
        progress.done = [&](size_t index, const retrieval::RunOutcome& outcome) {
            using Kind = retrieval::RunOutcome::Kind;
            if (outcome.kind == Kind::saved)
                ++saved;
            else
                notSaved.push_back(list.documents[index].key + ": " + whyNotSaved(outcome));
            if (outcome.kind == Kind::cancelled) ++cancelledCount;
            const int done = static_cast<int>(index) + 1;
            QMetaObject::invokeMethod(
                &wait, [&wait, done, total] { wait.showListProgress(done, total); }, Qt::QueuedConnection);
        };
        std::thread worker([&] {
            retrieval::runDocuments(list.documents, folder, settings, progress);
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        wait.close();
    }
    if (!notSaved.empty()) {
        std::string message = "Documentos não salvos: " + std::to_string(notSaved.size()) + " de " +
                              std::to_string(list.documents.size() + list.problems.size());
        for (size_t i = 0; i < notSaved.size() && i < namedInTheMessage; ++i)
            message += "\n" + notSaved[i];
        if (notSaved.size() > namedInTheMessage)
            message += "\n... e mais " + std::to_string(notSaved.size() - namedInTheMessage);
        showMessageBox(text(message));
    }
    retrieval::awaitTransferPreparation();
    if (notSaved.empty()) return 0;
    return cancelledCount > 0 ? 8 : 9;
}

} // namespace ui
