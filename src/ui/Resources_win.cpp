#include "Resources.h"

namespace ui {

// A thread that had decoded pictures faulted as it ended, in the destructor of a regular expression's
// thread-local stack that Qt's look through its image plugins leaves on it (MinGW's threads, under Wine). The
// pictures are decoded where they are needed.
bool picturesDecodedBeside() {
    return false;
}

} // namespace ui
