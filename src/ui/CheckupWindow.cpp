#include "CheckupWindow.h"

#include "Checkup.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QStandardPaths>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

namespace ui {

int runCheckupWindow(const std::string& folder, const retrieval::RetrievalSettings& settings,
                     const std::string& traceFile) {
    QDialog window;
    window.setObjectName("FDiagnostico");
    window.setWindowTitle(QStringLiteral("Diagnóstico de conexão (baixar-xml)"));
    auto* heading = new QLabel(QStringLiteral("Verificando, camada por camada, a conexão deste computador com o "
                                              "servidor de documentos..."));
    heading->setWordWrap(true);
    auto* text = new QPlainTextEdit;
    text->setObjectName("txtResultado");
    text->setReadOnly(true);
    text->setAccessibleName(QStringLiteral("Resultado do diagnóstico"));
    text->setMinimumSize(text->fontMetrics().averageCharWidth() * 90, text->fontMetrics().height() * 16);
    heading->setBuddy(text);
    auto* copy = new QPushButton(QStringLiteral("&Copiar"));
    copy->setObjectName("btnCopiar");
    auto* close = new QPushButton(QStringLiteral("&Fechar"));
    close->setObjectName("btnFechar");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(copy);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addLayout(buttons);
    QObject::connect(copy, &QPushButton::clicked, [text] { QApplication::clipboard()->setText(text->toPlainText()); });
    QObject::connect(close, &QPushButton::clicked, &window, &QDialog::accept);

    // Opened from the Start menu, no folder is named: the user's documents stand for the host's.
    const std::string checkedFolder =
        !folder.empty()
            ? folder
            : QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + '/')
                  .toStdString();
    // The checks go on a thread of their own while the window stays live; each line is handed to the window's.
    // Closed before the end, the checks under way end at once.
    std::atomic<bool> allPassed{true}, closed{false};
    retrieval::RetrievalSettings checked = settings;
    checked.cancelled = &closed;
    const auto runTheChecks = [&] {
        retrieval::runCheckup(checked, checkedFolder, traceFile, [&](const retrieval::Check& check) {
            allPassed = allPassed && check.ok;
            const QString shown = QString::fromStdString(retrieval::spokenLine(check));
            QMetaObject::invokeMethod(text, [text, shown] { text->appendPlainText(shown); }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            heading,
            [heading, &allPassed] {
                heading->setText(allPassed ? QStringLiteral("Todas as verificações passaram.")
                                           : QStringLiteral("Alguma verificação falhou: veja a causa e o que tentar "
                                                            "primeiro na linha marcada com ✘."));
            },
            Qt::QueuedConnection);
    };
    std::optional<std::thread> checks;
    try {
        checks.emplace(runTheChecks);
    } catch (const std::system_error&) {
        runTheChecks(); // a system that cannot start the thread: the window fills in at once afterwards
    }
    copy->setDefault(true);
    window.exec();
    closed = true;
    if (checks) checks->join();
    return allPassed ? 0 : 12;
}

} // namespace ui
