#include "Arenas.h"

namespace retrieval {

void boundAllocatorArenas(std::size_t) {}

} // namespace retrieval
