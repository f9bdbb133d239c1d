#pragma once

#include <cstddef>

// Asks the system to back a large buffer with huge pages where it allows it
// (transparent huge pages in "madvise" mode, Debian's default). A listing
// fills arrays of hundreds of megabytes once; on 4 KiB pages the page faults
// alone cost a third of its time. Only the whole huge pages inside the
// buffer are advised; a smaller buffer is left as it is.
void adviseHugePages(const void *data, std::size_t bytes);

// The huge page of x86-64 and of arm64 with 4 KiB pages.
inline constexpr std::size_t hugePageSize = 2 << 20;

// Fresh memory of its own, zeroed by the system and aligned to a huge page;
// `bytes` is a multiple of hugePageSize. With `hugePages`, advised to be
// backed by them; without, it holds only the small pages that are touched.
// Nullptr when the system has no room.
void *mapAligned(std::size_t bytes, bool hugePages);
void unmapAligned(void *data, std::size_t bytes);
