#include "Resources.h"

namespace ui {

bool picturesDecodedBeside() {
    return true;
}

} // namespace ui
