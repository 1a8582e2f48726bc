#include "ListRun.h"

#include "TransferShare.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace retrieval {

namespace {

constexpr size_t documentsInFlight = 2;

class WindowlessView : public RunView {
public:
    explicit WindowlessView(RunFields fields) : m_fields(std::move(fields)) {}
    RunFields fields() override { return m_fields; }
    void showMessage(const std::string&) override {}
    void Aguarde(const std::string&, int) override {}
    void clickSair() override {}

private:
    RunFields m_fields;
};

} // namespace

RunOutcome runWithoutWindows(const RunFields& fields, const RetrievalSettings& settings, const TransferShare* share) {
    WindowlessView view(fields);
    try {
        return runRetrieval(view, settings, share);
    } catch (const std::exception& error) {
        return {RunOutcome::Kind::internalError, {}, error.what()};
    }
}

void runDocuments(const std::vector<ListedDocument>& documents, const std::string& folder,
                  const RetrievalSettings& settings, const ListProgress& progress) {
    std::mutex mutex;
    std::vector<std::optional<RunOutcome>> outcomes(documents.size());
    size_t next = 0, told = 0;
    const auto work = [&] {
        const TransferShare share; // this worker's own
        for (;;) {
            size_t index = 0;
            {
                std::lock_guard lock(mutex);
                if (next == documents.size()) return;
                index = next++;
                if (progress.started) progress.started(index);
            }
            const ListedDocument& document = documents[index];
            RunOutcome outcome = settings.cancelled && settings.cancelled->load()
                                     ? RunOutcome{RunOutcome::Kind::cancelled, {}, {}}
                                     : runWithoutWindows({document.cnpj, document.key, folder}, settings, &share);
            std::lock_guard lock(mutex);
            outcomes[index] = std::move(outcome);
            for (; told < outcomes.size() && outcomes[told]; ++told)
                if (progress.done) progress.done(told, *outcomes[told]);
        }
    };
    std::vector<std::thread> workers;
    for (size_t i = 1; i < std::min(documentsInFlight, documents.size()); ++i)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace retrieval
