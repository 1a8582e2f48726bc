/*
 * Lets a test see and answer windows while the code under test blocks the window thread in nested
 * event loops. A timer polls every 5 ms for the active modal message box, and an application-wide
 * event filter notes the showings of frmAguarde. Both work only while a QApplication exists and
 * events are being processed.
 */
#include "GuiSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QWidget>

QWidget* topLevel(const QString& objectName) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName) return widget;
    return nullptr;
}

bool waitWindowVisible() {
    QWidget* window = topLevel(QStringLiteral("frmAguarde"));
    return window && window->isVisible();
}

MessageBoxAnswerer::MessageBoxAnswerer() {
    answer = [](QMessageBox* box) { box->buttons().first()->click(); };
    connect(&m_timer, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("seen").toBool() || !box->isVisible()) return;
        // Marked before the answer runs: the timer keeps firing in the box's own event loop, so an
        // unmarked box would be recorded and answered again.
        box->setProperty("seen", true);
        SeenBox seen{box->text(),      box->windowTitle(),  {}, box->detailedText(), !box->iconPixmap().isNull(),
                     waitWindowVisible()};
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        boxes.push_back(seen);
        answer(box);
    });
    m_timer.start(5);
}

WaitWindowWatcher::WaitWindowWatcher() {
    qApp->installEventFilter(this);
}

WaitWindowWatcher::~WaitWindowWatcher() {
    qApp->removeEventFilter(this);
}

bool WaitWindowWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("frmAguarde")) {
        auto* message = watched->findChild<QLabel*>(QStringLiteral("lblMsg"));
        shownTexts << (message ? message->text() : QString());
    }
    return QObject::eventFilter(watched, event);
}
