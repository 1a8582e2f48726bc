#include "OutsideDamage.h"

#include <qpa/qwindowsysteminterface.h>

// The offscreen platform keeps each window's pixels in its backing store: a new size drops them.
void damageFromOutside(QWindow* window, WId) {
    QWindowSystemInterface::handleGeometryChange(window, QRect(QPoint(60, 60), QSize(900, 260)));
}
