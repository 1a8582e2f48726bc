#pragma once

#include "Settings.h"

#include <string>

namespace ui {

// The check-up in a window, as the Start menu's "Diagnóstico de conexão (baixar-xml)" opens it: the checklist
// filling in as the checks end, a "Copiar" button (Alt+C) that copies the whole text for the support desk, and
// "Fechar". Reachable by keyboard, its text read by screen readers as "Resultado do diagnóstico". Needs a
// QApplication; returns when it is closed, with the check-up's status (0 every check passed, 12 some did not).
int runCheckupWindow(const std::string& folder, const retrieval::RetrievalSettings& settings,
                     const std::string& traceFile);

} // namespace ui
