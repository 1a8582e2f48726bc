#pragma once

#include <cstddef>

namespace retrieval {

// Bounds how many heaps the allocator keeps for the threads of a list. glibc gives each new thread one of its own,
// and the freed pieces of sixteen workers' documents, scattered over sixteen heaps, keep the resident memory
// growing with the list (about 40 bytes a document here); a few shared heaps keep it still. Windows' heap is
// one already: nothing to do there.
void boundAllocatorArenas(std::size_t arenas);

} // namespace retrieval
