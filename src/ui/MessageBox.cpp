#include "MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace ui {

namespace {

// Server answers end up in messages; a box must stay readable whatever they hold.
constexpr qsizetype maxShownCharacters = 2000;

} // namespace

void showMessageBox(const QString& text) {
    QMessageBox box;
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(text.size() > maxShownCharacters ? text.left(maxShownCharacters) + QStringLiteral("…") : text);
    QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace ui
