#include "ufprincipal.h"

#include "Contrast.h"
#include "MessageBox.h"
#include "Text.h"
#include "Trace.h"
#include "ufrmaguarde.h"
#include "ui_ufprincipal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TFPrincipal::TFPrincipal(std::vector<std::string> arguments, retrieval::RetrievalSettings settings, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TFPrincipal>()), m_arguments(std::move(arguments)),
      m_settings(std::move(settings)) {
    m_ui->setupUi(this);
    ui::followContrastTheme(*this, ui::systemAsksForHighContrast());
    // Labels take their size from their text in whatever font the platform gives them.
    for (QLabel* label : {m_ui->Label1, m_ui->Label2, m_ui->Label3})
        label->adjustSize();
    // The host system's arguments have no length limit; a cut key would ask for, and save, another document.
    for (QLineEdit* edit : {m_ui->edtCNPJ, m_ui->edtChave, m_ui->edtCaminho})
        edit->setMaxLength(std::numeric_limits<int>::max());
    connect(m_ui->btnExecutar, &QPushButton::clicked, this, [this] { btnExecutarClick(); });
    connect(m_ui->btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });
    // Key preview: the window sees every key before the focused control.
    for (QWidget* control : {static_cast<QWidget*>(m_ui->edtCNPJ), static_cast<QWidget*>(m_ui->edtChave),
                             static_cast<QWidget*>(m_ui->edtCaminho), static_cast<QWidget*>(m_ui->btnExecutar),
                             static_cast<QWidget*>(m_ui->btnSair)})
        control->installEventFilter(this);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TFPrincipal::~TFPrincipal() = default;

void TFPrincipal::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

std::string TFPrincipal::argument(size_t index) const {
    if (index >= m_arguments.size()) return {};
    if (!retrieval::isValidUtf8(m_arguments[index])) throw std::runtime_error("o argumento não é texto UTF-8");
    return m_arguments[index];
}

void TFPrincipal::FormShow() {
    try {
        m_ui->edtCNPJ->clear();
        m_ui->edtChave->clear();
        m_ui->edtCaminho->clear();
        sCNPJ = retrieval::trimmed(argument(0));
        sChave = retrieval::trimmed(argument(1));
        sLocalSalvarArq = retrieval::trimmed(argument(2));
        m_ui->edtCNPJ->setText(QString::fromStdString(sCNPJ));
        m_ui->edtChave->setText(QString::fromStdString(sChave));
        m_ui->edtCaminho->setText(QString::fromStdString(sLocalSalvarArq));
    } catch (const std::exception&) {
        showMessage(retrieval::argumentsMessage);
        emit terminateRequested();
        return;
    }
    btnExecutarClick();
}

bool TFPrincipal::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        FormKeyDown(keyEvent->key(), keyEvent->modifiers());
        if (watched == m_ui->btnExecutar) btnExecutarKeyDown(keyEvent->key(), keyEvent->modifiers());
        // Enter has done its work: it never clicks a button or reaches an edit.
        if (isEnter(keyEvent->key())) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFPrincipal::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
    if (isEnter(key)) moveFocus(!(shift & Qt::ShiftModifier));
}

void TFPrincipal::moveFocus(bool forward) {
    const std::vector<QWidget*> order{m_ui->edtCNPJ, m_ui->edtChave, m_ui->edtCaminho, m_ui->btnExecutar,
                                      m_ui->btnSair};
    const int count = static_cast<int>(order.size());
    int current = -1;
    for (int i = 0; i < count; ++i)
        if (order[i] == focusWidget()) current = i;
    if (current < 0) current = forward ? count - 1 : 0;
    for (int step = 1; step <= count; ++step) {
        QWidget* candidate = order[((current + (forward ? step : -step)) % count + count) % count];
        if (candidate->isEnabled() && candidate->isVisibleTo(this) && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void TFPrincipal::btnExecutarKeyDown(int key, Qt::KeyboardModifiers) {
    if (isEnter(key)) btnExecutarClick();
}

void TFPrincipal::btnSairClick() {
    emit terminateRequested();
}

void TFPrincipal::btnExecutarClick() {
    // Input handled inside Aguarde or a message box must not start a second run.
    if (m_running) return;
    m_running = true;
    m_shown.clear();
    std::string causa = "erro_interno";
    try {
        const retrieval::RunOutcome outcome = retrieval::runRetrieval(*this, m_settings);
        const std::string word = retrieval::causeWord(outcome.causeClass);
        const bool already = outcome.kind == retrieval::RunOutcome::Kind::alreadyThere;
        causa = !word.empty() ? word : already ? "nenhuma (já existente)" : "nenhuma (salvo)";
    } catch (const std::exception& error) {
        // Unexpected: no wait window may stay behind the report.
        Aguarde("", 2);
        showMessage(error.what());
    }
    // What the person saw, so that a support desk can match a screen to a run.
    const retrieval::TraceOf trace(m_settings.trace, retrieval::trimmed(m_ui->edtChave->text().toStdString()));
    trace("janelas: causa " + causa + ", " +
          (m_shown.empty() ? std::string("nenhuma mensagem mostrada") : "mensagem mostrada: \"" + m_shown + "\""));
    m_running = false;
}

retrieval::RunFields TFPrincipal::fields() {
    return {m_ui->edtCNPJ->text().toStdString(), m_ui->edtChave->text().toStdString(),
            m_ui->edtCaminho->text().toStdString()};
}

void TFPrincipal::showMessage(const std::string& text, const std::string& detail) {
    m_shown = text;
    ui::showMessageBox(QString::fromStdString(text), QString::fromStdString(detail));
}

void TFPrincipal::Aguarde(const std::string& msg, int status) {
    switch (status) {
    case 0:
        if (!m_frmAguarde) m_frmAguarde = std::make_unique<TfrmAguarde>();
        m_frmAguarde->setMessage(QString::fromStdString(msg));
        m_frmAguarde->show();
        QCoreApplication::processEvents();
        break;
    case 1:
        if (m_frmAguarde) m_frmAguarde->setMessage(QString::fromStdString(msg));
        break;
    case 2:
        if (m_frmAguarde) {
            m_frmAguarde->close();
            m_frmAguarde.reset();
        }
        QCoreApplication::processEvents();
        break;
    default:
        break;
    }
}

void TFPrincipal::whileTransferring(const std::function<void()>& transfer) {
    // The transfer runs on a thread of its own while this one handles window events, so that both windows
    // repaint and the system sees a live program. Input stays queued: it is handled inside Aguarde or a message
    // box, as if the transfer had run here. Events are processed directly rather than in a local event loop,
    // which an end of the program asked for meanwhile would cut short.
    std::atomic<bool> done = false;
    std::thread worker([&] {
        transfer();
        done = true;
        // Wakes the wait below, also when it has not begun yet: the posted call stays queued until then.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
}
