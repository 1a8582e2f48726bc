#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

// A message box as the user saw it.
struct SeenBox {
    QString text;
    QString title;
    QStringList buttons;
    QString details; // shown on request
    bool hasIcon = false;
    bool waitWindowVisible = false;
};

// Watches for the program's modal message boxes, records each one and answers it: by default it presses OK.
class MessageBoxAnswerer : public QObject {
public:
    MessageBoxAnswerer();
    std::vector<SeenBox> boxes;
    std::function<void(QMessageBox*)> answer;

private:
    QTimer m_timer;
};

// Records every showing of the wait window and the text it showed.
class WaitWindowWatcher : public QObject {
public:
    WaitWindowWatcher();
    ~WaitWindowWatcher() override;
    QStringList shownTexts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

QWidget* topLevel(const QString& objectName);
bool waitWindowVisible();
