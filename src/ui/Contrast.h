#pragma once

class QWidget;

namespace ui {

// True when the system asks programs for its high-contrast colours (Windows' contrast themes).
bool systemAsksForHighContrast();

// The forms have colours of their own; where high contrast is asked for, the window and everything in it take the
// system's instead.
void followContrastTheme(QWidget& window, bool highContrast);

} // namespace ui
