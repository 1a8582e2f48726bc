/*
 * Builds a font sized in pixels, not points, so the logical DPI leaves it unchanged.
 */
#include "Fonts.h"

namespace ui {

QFont pixelFont(const QStringList& families, int pixelHeight) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

} // namespace ui
