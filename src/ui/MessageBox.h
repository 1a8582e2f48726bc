#pragma once

#include <QString>

namespace ui {

// Every message of the program: the text, no icon, one "&OK" button, titled with the application's name.
// Escape and the close box dismiss it like OK.
void showMessageBox(const QString& text);

} // namespace ui
