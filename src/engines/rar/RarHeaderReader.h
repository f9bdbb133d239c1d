#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the block headers of a RAR archive (RAR 1.5 to 4 and RAR 5) say that
// the decompressing reader does not report: which entries are encrypted,
// whether the headers themselves are, packed sizes, and a comment stored
// without compression. Nothing is decompressed or decrypted here.
//
// Archive bytes are untrusted: every field is bounds-checked, every header's
// checksum is verified, and reading stops at the first header that is cut
// short or damaged, keeping what came before it. Reads are bounded: data
// areas are skipped, never loaded, and no header larger than the formats
// allow is read.

// One file entry, in archive order. A file split over volumes is one entry.
struct RarHeaderEntry
{
    // The name as RAR 5 stores it (UTF-8), or for RAR 4 as decoded from a
    // name stored in plain ASCII; null when the stored name cannot be
    // compared with a decoded one (a RAR 4 name in a code page or in RAR's
    // compressed Unicode form).
    QString name;
    bool isDirectory = false;
    bool encrypted = false;
    // The data is stored without compression.
    bool stored = false;
    // The CRC-32 of the entry's whole unpacked data, when the headers give
    // it: never for an encrypted entry (whose check may be keyed by its
    // password), nor while its data go on in a volume not read.
    std::optional<quint32> dataCrc;
    // Summed over every volume the entry's data lies in.
    qint64 packedSize = 0;
    // -1 when the archive leaves it unknown.
    qint64 unpackedSize = -1;
};

struct RarHeaders
{
    // 4 for RAR 1.5 to 4, 5 for RAR 5; 0 when the bytes are no RAR archive.
    int version = 0;
    // Entry names and every header after the first ones are encrypted: the
    // entries cannot be listed without the password.
    bool headersEncrypted = false;
    // A comment stored without compression and without encryption.
    std::optional<QString> comment;
    QList<RarHeaderEntry> entries;
    // A header or a data area ran past the end of the bytes, or a header was
    // damaged; entries after it are missing.
    bool truncated = false;
    // The last entry's data goes on in a volume that was not given.
    bool continuesInMissingVolume = false;

    // 2 when the headers are encrypted, 1 when any entry's data is, else 0.
    int encryption() const;
};

namespace RarHeaderReader {

// The CRC-32 (the zip and RAR polynomial) of the bytes, continuing from crc.
quint32 crc32(QByteArrayView bytes, quint32 crc = 0);

// The headers of one volume held in memory.
RarHeaders read(QByteArrayView bytes);

// The headers of a volume set, first volume first: an entry split over
// volumes is merged into one; the comment comes from the first volume. A
// volume that cannot be opened ends the reading as truncated.
RarHeaders readVolumes(const QStringList &volumePaths);

} // namespace RarHeaderReader
