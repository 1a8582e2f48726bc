/*
 * Asks Windows afresh at each call; a query that fails counts as no high contrast.
 */
#include "Contrast.h"

#include <windows.h>

namespace ui {

bool systemAsksForHighContrast() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

} // namespace ui
