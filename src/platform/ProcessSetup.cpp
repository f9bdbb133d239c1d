#include "ProcessSetup.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <sys/prctl.h>

namespace ProcessSetup {

void prepare()
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
    // No other process of the person's opens this one's memory (through
    // /proc or ptrace), nor its descriptors: the program holds passwords and
    // the archives it reads.
    ::prctl(PR_SET_DUMPABLE, 0);
    // Compressing allocates and frees a deflate state of a few hundred
    // kilobytes per entry on a worker thread. With the default thresholds
    // every free hands those pages back to the system and the next entry
    // faults them in again: more than half the time of zipping many small
    // files. Freed memory up to this much stays with the process instead.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

} // namespace ProcessSetup
