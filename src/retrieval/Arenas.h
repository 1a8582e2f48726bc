#pragma once

#include <cstddef>

namespace retrieval {

// Bounds how many heaps the allocator keeps for the threads of a list. glibc gives each new thread one of its own,
// and the freed pieces of sixteen workers' documents, scattered over sixteen heaps, kept the resident memory growing
// with the list by about 80 bytes a document here; with one heap for two workers, under 50, their allocations
// contending little (four heaps: 40 bytes, and a list of 1,000 a tenth slower). Windows' heap is one already:
// nothing to do there.
void boundAllocatorArenas(std::size_t arenas);

} // namespace retrieval
