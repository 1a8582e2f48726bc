#include "Contrast.h"

namespace ui {

// The desktops' own contrast themes reach Qt through the platform's palette; the forms' colours stay.
bool systemAsksForHighContrast() {
    return false;
}

} // namespace ui
