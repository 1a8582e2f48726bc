#include "ufrmaguarde.h"

#include "Contrast.h"
#include "Fonts.h"
#include "Resources.h"
#include "ui_ufrmaguarde.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace {

const QColor maroon(128, 0, 0);
constexpr int messagePixelHeight = 20;
constexpr int smallestMessagePixelHeight = 8;

// Screen readers present the wait window as an alert: they read it, its title and its message, when it appears,
// though it takes no focus.
QAccessibleInterface* waitWindowForScreenReaders(const QString& className, QObject* object) {
    if (className == QLatin1String("TfrmAguarde") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

TfrmAguarde::TfrmAguarde(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::TfrmAguarde>()) {
    ui::loadResources();
    static const bool readable = [] {
        QAccessible::installFactory(waitWindowForScreenReaders);
        return true;
    }();
    (void)readable;
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(769, 181);
    setFont(ui::pixelFont({"MS Sans Serif", "Tahoma"}, 11));

    QFont title = ui::pixelFont({"Tahoma"}, 29);
    title.setBold(true);
    m_ui->Label1->setFont(title);
    m_ui->Label1->adjustSize();
    QFont message = ui::pixelFont({"Tahoma"}, messagePixelHeight);
    message.setBold(true);
    m_ui->lblMsg->setFont(message);
    for (QWidget* label : {static_cast<QWidget*>(m_ui->Label1), static_cast<QWidget*>(m_ui->lblMsg)}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, maroon);
        label->setPalette(palette);
    }
    ui::followContrastTheme(*this, ui::systemAsksForHighContrast());
    drawLogo();

    m_unheard.setInterval(100);
    connect(&m_unheard, &QTimer::timeout, this, [this] { announceOnceHeard(); });

    connect(m_ui->btnCancelar, &QPushButton::clicked, this, [this] {
        m_ui->btnCancelar->setEnabled(false); // once: the list ends at its next check
        emit cancelRequested();
    });

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmAguarde::showListProgress(int done, int total) {
    if (!m_ui->barProgresso->isVisible()) {
        constexpr int listHeight = 225;
        setFixedSize(769, listHeight);
        m_ui->Panel1->resize(m_ui->Panel1->width(), listHeight);
        m_ui->barProgresso->show();
        m_ui->btnCancelar->show();
    }
    m_ui->barProgresso->setRange(0, total);
    m_ui->barProgresso->setValue(done);
}

int TfrmAguarde::listDone() const {
    return m_ui->barProgresso->value();
}

TfrmAguarde::~TfrmAguarde() = default;

void TfrmAguarde::setMessage(const QString& message) {
    QString lines = message;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_ui->lblMsg->setText(lines);
    fitMessage();
    // The alert's description is what a screen reader reads of it, and reads again when it changes.
    setAccessibleDescription(message.simplified());
}

// The message grows downwards from its place, and the window keeps its size. A font substituted for Tahoma may
// have taller lines or wider letters, and the last line, the key, would fall outside: the message then takes the
// largest smaller size at which all of it shows.
void TfrmAguarde::fitMessage() {
    QLabel* label = m_ui->lblMsg;
    const QRect room = m_ui->Panel1->contentsRect();
    QFont font = label->font();
    for (int height = messagePixelHeight; height >= smallestMessagePixelHeight; --height) {
        font.setPixelSize(height);
        label->setFont(font);
        label->adjustSize();
        if (room.contains(label->geometry())) break;
    }
}

bool TfrmAguarde::event(QEvent* event) {
    // Shown on a display, or moved to one of another scale: the logo is drawn again for it.
    if (event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal) drawLogo();
    if (event->type() == QEvent::Show && !QAccessible::isActive()) m_unheard.start();
    if (event->type() == QEvent::Hide) m_unheard.stop();
    return QWidget::event(event);
}

// A program joins the accessibility bus only once its first window is up, and the first run shows this window at
// once: a screen reader would never hear of it. Once the program is on the bus, the window is announced again.
void TfrmAguarde::announceOnceHeard() {
    if (!QAccessible::isActive()) return;
    m_unheard.stop();
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void TfrmAguarde::drawLogo() {
    const qreal ratio = devicePixelRatioF();
    if (m_ui->imgLogo->pixmap().devicePixelRatio() != ratio) m_ui->imgLogo->setPixmap(ui::logoFor(ratio));
}

QString TfrmAguarde::message() const {
    return m_ui->lblMsg->text();
}
