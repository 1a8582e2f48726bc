#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TfrmAguarde;
}

// The wait window: no buttons, no handlers; the main window's Aguarde() shows, updates and closes it.
class TfrmAguarde : public QWidget {
    Q_OBJECT

public:
    explicit TfrmAguarde(QWidget* parent = nullptr);
    ~TfrmAguarde() override;

    void setMessage(const QString& message);
    QString message() const;

private:
    void fitMessage();

    std::unique_ptr<Ui::TfrmAguarde> m_ui;
};
