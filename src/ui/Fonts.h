#pragma once

#include <QFont>
#include <QStringList>

namespace ui {

// The first of the families that the platform has, else its sans-serif, at a height in pixels.
QFont pixelFont(const QStringList& families, int pixelHeight);

} // namespace ui
