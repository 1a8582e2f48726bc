#pragma once

#include <functional>
#include <string>

#include "Settings.h"

namespace retrieval {

// The three edits of the main window, as they stand.
struct RunFields {
    std::string cnpj;
    std::string key;
    std::string folder;
};

// What a run needs of the main window.
class RunView {
public:
    virtual ~RunView() = default;
    virtual RunFields fields() = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual void Aguarde(const std::string& msg, int status) = 0;
    virtual void clickSair() = 0;
    // Runs one transfer and returns when it has ended. A view may run it on another thread and keep its windows
    // live meanwhile, as long as no input is handled before it returns. The transfer raises nothing.
    virtual void whileTransferring(const std::function<void()>& transfer) { transfer(); }
};

inline constexpr const char* noConnectionMessage = "Erro: Sem conexão com a Internet. Verifique!";
inline constexpr const char* unsafeKeyMessage = "Erro: Chave inválida para nome de arquivo. Verifique!";
inline constexpr const char* notFoundMessage = "Arquivo não localizado no servidor da Corvanta";

// One retrieval run: direct download, then the distribution query and a second download.
void runRetrieval(RunView& view, const RetrievalSettings& settings);

} // namespace retrieval
