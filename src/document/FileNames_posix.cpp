/*
 * Applies the POSIX file-name rule wherever the system's own is asked for.
 */
#include "Composition.h"

namespace retrieval {

bool keyIsSafeFileName(std::string_view key) {
    return keyIsSafePosixFileName(key);
}

} // namespace retrieval
