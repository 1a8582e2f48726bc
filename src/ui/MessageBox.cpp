#include "MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTranslator>

namespace ui {

namespace {

// Server answers end up in messages; a box must stay readable whatever they hold.
constexpr qsizetype maxShownCharacters = 2000;

QString shown(const QString& text) {
    return text.size() > maxShownCharacters ? text.left(maxShownCharacters) + QStringLiteral("…") : text;
}

// The words of Qt's own details button, in the program's language.
class DetailsButtonWords : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        if (qstrcmp(context, "QMessageBox") != 0) return {};
        if (qstrcmp(sourceText, "Show Details...") == 0) return QStringLiteral("Mostrar &detalhes...");
        if (qstrcmp(sourceText, "Hide Details...") == 0) return QStringLiteral("Ocultar &detalhes...");
        return {};
    }
};

} // namespace

void showMessageBox(const QString& text, const QString& details) {
    static DetailsButtonWords words;
    static const bool wordsInstalled = QCoreApplication::installTranslator(&words);
    Q_UNUSED(wordsInstalled);
    QMessageBox box;
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(shown(text));
    if (!details.isEmpty()) {
        box.setDetailedText(shown(details));
        // Read by its name where a screen reader reaches it.
        if (auto* detailsText = box.findChild<QTextEdit*>()) detailsText->setAccessibleName(QStringLiteral("Detalhes"));
    }
    QPushButton* ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace ui
