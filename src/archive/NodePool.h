#pragma once

#include <cstddef>

// Memory for the entry tree's nodes: fixed-size slots carved from 2 MiB chunks
// that ask for huge pages. A tree holds one node per entry, and as one heap
// block each the nodes of a million-entry listing cost it a third of its time
// in the allocator and in page faults of the heap. A chunk goes back to the
// system once its last node is freed. Any thread may allocate and free.
namespace NodePool {

// A slot of `size` bytes, aligned to 8; every call must ask for the same size.
void *allocate(std::size_t size);
void release(void *slot) noexcept;
// What the chunks hold, used or not: for measuring the tree's memory.
std::size_t bytesHeld();

} // namespace NodePool
