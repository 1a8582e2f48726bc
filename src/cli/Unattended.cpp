#include "Unattended.h"

#include "CurlHandle.h"
#include "Report.h"
#include "Run.h"
#include "Text.h"

#include <algorithm>
#include <exception>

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

} // namespace

int runWithOptions(const Options& options, const retrieval::RetrievalSettings& settings, const Output& out,
                   const Output& err) {
    if (options.help) {
        out(helpText());
        return 0;
    }
    if (options.version) {
        out(versionText());
        return 0;
    }
    const std::vector<std::string>& given = options.positional;
    const auto argument = [&](size_t i) { return i < given.size() ? retrieval::trimmed(given[i]) : std::string(); };
    Report report{argument(0), argument(1), Result::argumentsRefused, {}, retrieval::argumentsMessage};
    const bool utf8 = std::all_of(given.begin(), given.end(), [](const auto& a) { return retrieval::isValidUtf8(a); });
    if (!options.error.empty() || !utf8) {
        err("baixar-xml: " + (options.error.empty() ? std::string("the arguments are not UTF-8 text") : options.error) +
            " (see --help)\n");
    } else {
        retrieval::prepareTransfers();
        UnattendedView view({given[0], given[1], given[2]});
        try {
            report = reportOf(report.cnpj, report.chave, retrieval::runRetrieval(view, settings));
        } catch (const std::exception& error) {
            report.result = Result::internalError;
            report.message = error.what();
        }
    }
    out(options.json ? jsonLine(report) : textLine(report));
    return exitStatusOf(report.result);
}

} // namespace cli
