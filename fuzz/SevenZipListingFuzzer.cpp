// Any bytes as the listing the 7z engine prints: the listing parser, read
// whole and in pieces, which must agree.
#include "K7Listing.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const K7Listing whole = parseK7Listing(text);
    // The first byte picks the size of the pieces.
    const qsizetype pieceSize = size > 0 ? 1 + data[0] % 16 : 1;
    K7ListingParser parser;
    for (qsizetype at = 0; at < text.size(); at += pieceSize)
        parser.feed(text.sliced(at, std::min(pieceSize, text.size() - at)));
    const K7Listing pieces = parser.finish();
    if (pieces.entries.size() != whole.entries.size() || pieces.hasEntrySection != whole.hasEntrySection)
        std::abort();
    return 0;
}
