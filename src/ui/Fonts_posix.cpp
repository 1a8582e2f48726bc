#include "Fonts.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace ui {

// fontconfig keeps the configuration for the process; Qt's own call later finds it made.
FontSetUp::FontSetUp() {
    try {
        m_thread = std::jthread([] { FcInit(); });
    } catch (const std::system_error&) {
    }
}

} // namespace ui
