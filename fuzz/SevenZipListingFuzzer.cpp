// Any text as the listing the 7z engine prints: the listing parser.
#include "K7Listing.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    parseK7Listing(text);
    return 0;
}
