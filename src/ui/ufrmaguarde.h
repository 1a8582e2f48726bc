#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class TfrmAguarde;
}

// The wait window: no buttons, no handlers; the main window's Aguarde() shows, updates and closes it. For a list
// of documents it also shows how far the list has got and a button that cancels it.
class TfrmAguarde : public QWidget {
    Q_OBJECT

public:
    explicit TfrmAguarde(QWidget* parent = nullptr);
    ~TfrmAguarde() override;

    void setMessage(const QString& message);
    QString message() const;

    // A list's wait window: taller, with "n de N" on a progress bar and the cancel button beneath the message.
    void showListProgress(int done, int total);
    int listDone() const;

signals:
    // The list's cancel button was pressed.
    void cancelRequested();

protected:
    bool event(QEvent* event) override;

private:
    void fitMessage();
    void drawLogo();
    void announceOnceHeard();

    std::unique_ptr<Ui::TfrmAguarde> m_ui;
    QTimer m_unheard; // shown while the program was not yet on the accessibility bus
};
