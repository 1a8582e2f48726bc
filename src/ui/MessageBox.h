#pragma once

#include <QString>

namespace ui {

// Every message of the program: the text, no icon, one "&OK" button, titled with the application's name.
// Escape and the close box dismiss it like OK. Details, when given (the cause, for support), are shown on request
// ("Mostrar &detalhes...", Alt+D), beneath the text.
void showMessageBox(const QString& text, const QString& details = {});

} // namespace ui
