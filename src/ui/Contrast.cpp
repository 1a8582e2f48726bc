#include "Contrast.h"

#include <QPalette>
#include <QWidget>

namespace ui {

void followContrastTheme(QWidget& window, bool highContrast) {
    if (!highContrast) return;
    // A palette with nothing set gives a widget back the one it inherits, in the end the system's.
    window.setPalette(QPalette());
    for (QWidget* child : window.findChildren<QWidget*>()) {
        // A shape drawn in a colour of its own keeps its place, in the system's colour for text.
        if (!child->styleSheet().isEmpty()) child->setStyleSheet("background-color: palette(window-text);");
        if (child->testAttribute(Qt::WA_SetPalette)) child->setPalette(QPalette());
    }
}

} // namespace ui
