#pragma once

#include <QPixmap>

namespace ui {

// Registers the pictures compiled into this static library (the linker would drop their initialiser) and
// gives the application its icon. Safe to call more than once.
void loadResources();

// The wait window's logo, 226 x 135 in the window's units, drawn for a display of that many pixels per unit:
// from the large artwork wherever a unit is more than one pixel, so that it stays sharp at 125 % and beyond.
QPixmap logoFor(qreal devicePixelRatio);

} // namespace ui
