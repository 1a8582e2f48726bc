#pragma once

#include "Run.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The main window as a run sees it, writing down what the run did to it.
struct RecordingView : retrieval::RunView {
    retrieval::RunFields given;
    std::vector<std::string> events;

    retrieval::RunFields fields() override { return given; }
    void showMessage(const std::string& text, const std::string&) override { events.push_back("message " + text); }
    void Aguarde(const std::string&, int status) override { events.push_back("Aguarde " + std::to_string(status)); }
    void clickSair() override { events.push_back("Sair"); }
    void whileTransferring(const std::function<void()>& transfer) override {
        events.push_back("transfer");
        transfer();
    }
};

} // namespace testing_support
