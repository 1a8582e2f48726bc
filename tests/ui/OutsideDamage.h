#pragma once

#include <QWindow>

// Spoils what a shown window displays, from a thread other than the window's, as the window system does when
// another window covered it or its size changed. The window gets its pixels back only if its thread handles
// the window system's events.
void damageFromOutside(QWindow* window, WId id);
