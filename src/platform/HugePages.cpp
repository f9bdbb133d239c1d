/*
 * Rounds addresses to hugePageSize, a power of two, so a mask does the rounding. mapAligned
 * over-maps, trims the result to an aligned block, then may advise it.
 */
#include "HugePages.h"

#include <cstdint>
#include <sys/mman.h>

void adviseHugePages(const void *data, std::size_t bytes)
{
    // Example with 2 MiB pages: data at 0x1001000 and 4 MiB give start 0x1200000 and end
    // 0x1400000, so one whole huge page is advised.
    const std::uintptr_t start = (std::uintptr_t(data) + hugePageSize - 1) & ~(hugePageSize - 1);
    const std::uintptr_t end = (std::uintptr_t(data) + bytes) & ~(hugePageSize - 1);
    // Advice only: where the system refuses it, the pages stay small.
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

void *mapAligned(std::size_t bytes, bool hugePages)
{
    // A huge page more than asked for, cut down to the aligned part.
    void *mapped = ::mmap(nullptr, bytes + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePageSize - 1) & ~(hugePageSize - 1);
    // The head before the aligned start and the tail after aligned + bytes are both unmapped,
    // leaving exactly bytes mapped.
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t end = start + bytes + hugePageSize; end > aligned + bytes)
        ::munmap(reinterpret_cast<void *>(aligned + bytes), end - aligned - bytes);
    if (hugePages)
        adviseHugePages(reinterpret_cast<void *>(aligned), bytes);
    return reinterpret_cast<void *>(aligned);
}

void unmapAligned(void *data, std::size_t bytes)
{
    // Nullptr, which mapAligned returns on failure, is ignored.
    if (data)
        ::munmap(data, bytes);
}
