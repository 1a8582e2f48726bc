#include "OutsideDamage.h"

#include <windows.h>

// Paints the window black on the screen and marks it for repainting, as an uncovered window is.
void damageFromOutside(QWindow*, WId id) {
    HWND window = reinterpret_cast<HWND>(id);
    RECT area;
    GetClientRect(window, &area);
    if (HDC screen = GetDC(window)) {
        FillRect(screen, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(window, screen);
    }
    InvalidateRect(window, nullptr, FALSE);
}
