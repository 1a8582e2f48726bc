#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "Run.h"
#include "Settings.h"

namespace Ui {
class TFPrincipal;
}
class TfrmAguarde;

// The main window: the three fields, the run and exit buttons, and the wait window's operation Aguarde.
class TFPrincipal : public QWidget, public retrieval::RunView {
    Q_OBJECT

public:
    // arguments: the program's arguments without the program's name, as UTF-8 bytes.
    TFPrincipal(std::vector<std::string> arguments, retrieval::RetrievalSettings settings, QWidget* parent = nullptr);
    ~TFPrincipal() override;

    void FormShow();
    void FormKeyDown(int key, Qt::KeyboardModifiers shift);
    void btnExecutarKeyDown(int key, Qt::KeyboardModifiers shift);
    void btnSairClick();
    void btnExecutarClick();
    void Aguarde(const std::string& msg, int status) override;

    TfrmAguarde* frmAguarde() const { return m_frmAguarde.get(); }

    std::string sCNPJ;
    std::string sChave;
    std::string sLocalSalvarArq;

signals:
    // The application is asked to end; the caller's code still runs to its end.
    void terminateRequested();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    retrieval::RunFields fields() override;
    void showMessage(const std::string& text, const std::string& detail = {}) override;
    void clickSair() override { btnSairClick(); }
    void whileTransferring(const std::function<void()>& transfer) override;

    void moveFocus(bool forward);
    std::string argument(size_t index) const;

    std::unique_ptr<Ui::TFPrincipal> m_ui;
    std::vector<std::string> m_arguments;
    retrieval::RetrievalSettings m_settings;
    std::unique_ptr<TfrmAguarde> m_frmAguarde;
    bool m_running = false;
    std::string m_shown; // the message box the run showed, if any: for the trace
};
