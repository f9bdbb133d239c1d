#include "HugePages.h"

#include <cstdint>
#include <sys/mman.h>

void adviseHugePages(const void *data, std::size_t bytes)
{
    // The huge page of x86-64 and of arm64 with 4 KiB pages.
    constexpr std::uintptr_t hugePage = 2 << 20;
    const std::uintptr_t start = (std::uintptr_t(data) + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (std::uintptr_t(data) + bytes) & ~(hugePage - 1);
    // Advice only: where the system refuses it, the pages stay small.
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}
