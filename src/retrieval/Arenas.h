#pragma once

#include <cstddef>

namespace retrieval {

// Bounds how many heaps the allocator keeps for the threads of a list: glibc's own bound is eight a processor, and
// the freed pieces of a list's documents scattered over more heaps kept the resident memory growing with the list.
// One heap a worker: the resident memory grows by about 55 bytes a document here (one for two workers: 45, but
// their allocations waited for each other, an eighth of a list's processor time). Windows' heap is one already:
// nothing to do there.
void boundAllocatorArenas(std::size_t arenas);

} // namespace retrieval
