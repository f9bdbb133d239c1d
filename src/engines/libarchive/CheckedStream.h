#pragma once

#include "ReadBudget.h"

#include <cerrno>
#include <memory>
#include <string>

// The outermost compression of a file (gzip, xz, zstd or lz4), decoded by
// our own reading of it with every check its format carries: the CRC and
// length of each gzip member, xz's and zstd's checks, lz4's checksums. The
// library's gzip decoder checks neither, the library stops reading a stream
// where the archive inside ends, before the checksums at its end, and its
// decoders drop the last block they decoded of a stream cut short.
namespace CheckedStream {

// The failure of a check over the decoded data, as the reader's error says
// it; a failure to decode at all keeps the decoder's own words.
inline constexpr const char *checksumMismatch = "checksum mismatch";
// The errno of every failure a decoder finds in the data.
inline constexpr int damagedData = EBADMSG;

// A decoder for the file by its first bytes; none for any other file (or
// one that cannot be read), which the library then reads as it is.
std::unique_ptr<InputDecoder> decoderFor(const std::string &path);

} // namespace CheckedStream
