#include "CheckupWindow.h"

#include "Checkup.h"
#include "Contrast.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QStandardPaths>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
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
    // The first check that failed, apart and before the rest: the system's error icon, its line, and what to try
    // first on a line of its own. Hidden while none has.
    auto* failure = new QFrame;
    failure->setObjectName("pnlFalha");
    failure->setFrameShape(QFrame::StyledPanel);
    auto* failureIcon = new QLabel;
    failureIcon->setPixmap(window.style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    failureIcon->setAlignment(Qt::AlignTop);
    auto* failedLine = new QLabel;
    failedLine->setObjectName("lblFalha");
    failedLine->setWordWrap(true);
    failedLine->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* tryFirst = new QLabel;
    tryFirst->setObjectName("lblTentePrimeiro");
    tryFirst->setWordWrap(true);
    // The system's error colour where the system's own colours are not asked for; under high contrast, those.
    if (!systemAsksForHighContrast()) failedLine->setStyleSheet(QStringLiteral("color: #c42b1c; font-weight: bold"));
    auto* failureText = new QVBoxLayout;
    failureText->addWidget(failedLine);
    failureText->addWidget(tryFirst);
    auto* failureRow = new QHBoxLayout(failure);
    failureRow->addWidget(failureIcon);
    failureRow->addLayout(failureText, 1);
    failure->hide();
    auto* list = new QListWidget;
    list->setObjectName("lstResultado");
    list->setAccessibleName(QStringLiteral("Resultado do diagnóstico"));
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setMinimumSize(list->fontMetrics().averageCharWidth() * 90, list->fontMetrics().height() * 16);
    heading->setBuddy(list);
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
    layout->addWidget(failure);
    layout->addWidget(list);
    layout->addLayout(buttons);
    // What is copied reads as the window does: the failure and what to try first, then every check in order.
    QObject::connect(copy, &QPushButton::clicked, [=] {
        QString all;
        if (failure->isVisible() || !failedLine->text().isEmpty())
            all = failedLine->text() + '\n' + tryFirst->text() + "\n\n";
        for (int i = 0; i < list->count(); ++i)
            all += list->item(i)->text() + (i + 1 < list->count() ? "\n" : "");
        QApplication::clipboard()->setText(all);
    });
    QObject::connect(close, &QPushButton::clicked, &window, &QDialog::accept);
    const QIcon passedIcon = window.style()->standardIcon(QStyle::SP_DialogApplyButton);
    const QIcon warningIcon = window.style()->standardIcon(QStyle::SP_MessageBoxWarning);
    const QIcon failedIcon = window.style()->standardIcon(QStyle::SP_MessageBoxCritical);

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
            allPassed = allPassed && !check.failed();
            const QString shown = QString::fromStdString(retrieval::spokenLine(check));
            const QIcon icon = check.mark == retrieval::Check::Mark::passed    ? passedIcon
                               : check.mark == retrieval::Check::Mark::warning ? warningIcon
                               : check.failed()                                ? failedIcon
                                                                               : QIcon();
            const QString first =
                check.failed() ? QStringLiteral("Tente primeiro: ") + QString::fromStdString(retrieval::firstTryOf(check.causa))
                               : QString();
            QMetaObject::invokeMethod(
                list,
                [=] {
                    list->addItem(new QListWidgetItem(icon, shown));
                    if (!first.isEmpty() && failedLine->text().isEmpty()) {
                        failedLine->setText(shown);
                        tryFirst->setText(first);
                        failure->show();
                    }
                },
                Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            heading,
            [heading, &allPassed] {
                heading->setText(allPassed ? QStringLiteral("Nenhuma verificação falhou.")
                                           : QStringLiteral("Uma verificação falhou: ela vem primeiro, com o que tentar "
                                                            "primeiro; a lista completa vem abaixo."));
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
