#include "Fonts.h"

namespace ui {

// The system's fonts are the system's own: nothing to set up ahead.
FontSetUp::FontSetUp() = default;

} // namespace ui
