#pragma once

#include <cstddef>

// Asks the system to back a large buffer with huge pages where it allows it
// (transparent huge pages in "madvise" mode, Debian's default). A listing
// fills arrays of hundreds of megabytes once; on 4 KiB pages the page faults
// alone cost a third of its time. Only the whole huge pages inside the
// buffer are advised; a smaller buffer is left as it is.
void adviseHugePages(const void *data, std::size_t bytes);
