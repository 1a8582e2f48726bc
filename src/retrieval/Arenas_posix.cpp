/*
 * Caps glibc's malloc arenas; elsewhere it does nothing.
 */
#include "Arenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace retrieval {

void boundAllocatorArenas(std::size_t arenas) {
#if defined(__GLIBC__)
    // mallopt takes an int, hence the cast.
    mallopt(M_ARENA_MAX, static_cast<int>(arenas));
#else
    (void)arenas;
#endif
}

} // namespace retrieval
