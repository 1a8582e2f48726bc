#pragma once

namespace ui {

// Registers the pictures compiled into this static library (the linker would drop their initialiser) and
// gives the application its icon. Safe to call more than once.
void loadResources();

} // namespace ui
