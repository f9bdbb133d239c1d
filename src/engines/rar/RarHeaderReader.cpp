/*
 * Walks the block headers of a RAR 4 or RAR 5 volume and fills a RarHeaders with its file entries,
 * its encryption state and an optional stored comment, without decompressing or decrypting
 * anything. Bytes come through a ByteSource, either a buffer in memory or an opened file, and each
 * header's fields are parsed with a Cursor that fails instead of reading past the header. Every
 * header's CRC is checked before its fields are used. Reading stops at the first bad or cut-off
 * header, setting truncated and keeping the entries found so far. readVolumes reads volumes in
 * order, and addEntry merges a file's parts across volumes into one entry.
 */
#include "RarHeaderReader.h"

#include "LocalNames.h"

#include <QFile>
#include <QStringDecoder>

#include <array>
#include <limits>

namespace {

// The RAR 4 signature is 7 bytes and the RAR 5 one is 8; each reader starts its first header at
// its own signature's length.
const QByteArray rar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray rar5Signature("Rar!\x1A\x07\x01\x00", 8);

// RAR 5 headers are at most 2 MB by the format; RAR 4 sizes are 16-bit.
constexpr qint64 maxRar5HeaderSize = 2 * 1024 * 1024;
// A stored comment larger than this is left unread.
constexpr qint64 maxCommentSize = 256 * 1024;
// The most bytes a RAR 5 header size field takes (a 64-bit variable integer).
constexpr qint64 maxVintLength = 10;

// RAR 4 block types and flags.
constexpr quint8 rar4MainHeader = 0x73;
constexpr quint8 rar4FileHeader = 0x74;
constexpr quint8 rar4ServiceHeader = 0x7a;
constexpr quint8 rar4EndHeader = 0x7b;
constexpr quint16 rar4MainHeadersEncrypted = 0x0080;
constexpr quint16 rar4FileSplitBefore = 0x0001;
constexpr quint16 rar4FileSplitAfter = 0x0002;
constexpr quint16 rar4FileEncrypted = 0x0004;
constexpr quint16 rar4FileDirectoryMask = 0x00e0;
constexpr quint16 rar4FileLarge = 0x0100;
constexpr quint16 rar4FileUnicodeName = 0x0200;
constexpr quint16 rar4LongBlock = 0x8000;
constexpr quint8 rar4StoreMethod = 0x30;

// RAR 5 header types and flags.
constexpr quint64 rar5FileHeader = 2;
constexpr quint64 rar5ServiceHeader = 3;
constexpr quint64 rar5EncryptionHeader = 4;
constexpr quint64 rar5EndHeader = 5;
constexpr quint64 rar5HasExtraArea = 0x01;
constexpr quint64 rar5HasDataArea = 0x02;
constexpr quint64 rar5SplitBefore = 0x08;
constexpr quint64 rar5SplitAfter = 0x10;
constexpr quint64 rar5FileIsDirectory = 0x01;
constexpr quint64 rar5FileHasTime = 0x02;
constexpr quint64 rar5FileHasCrc = 0x04;
constexpr quint64 rar5FileSizeUnknown = 0x08;
constexpr quint64 rar5EncryptionRecord = 0x01;
// The method in bits 7 to 9 of a file's compression field.
constexpr quint64 rar5StoreMethod = 0;

// Byte-indexed table for the right-shifting (reflected) CRC-32, built once at static
// initialization: each entry is its byte value run through eight one-bit steps. crc32 below uses
// it to process one byte per lookup.
const std::array<quint32, 256> crcTable = [] {
    std::array<quint32, 256> table {};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        table[i] = value;
    }
    return table;
}();

// Where the bytes of one volume come from.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // At most length bytes from offset; fewer at the end.
    virtual QByteArray read(qint64 offset, qint64 length) = 0;
};

// Holds a QByteArrayView, which does not own its bytes: the buffer passed in must outlive the
// source.
class MemorySource : public ByteSource
{
public:
    explicit MemorySource(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    qint64 size() const override { return m_bytes.size(); }
    // An offset at or past the end, or a length of zero or less, gives an empty array; otherwise
    // the length is clamped to the bytes left.
    QByteArray read(qint64 offset, qint64 length) override
    {
        if (offset < 0 || offset >= m_bytes.size() || length <= 0)
            return {};
        return m_bytes.sliced(offset, std::min(length, m_bytes.size() - offset)).toByteArray();
    }

private:
    QByteArrayView m_bytes;
};

// open must succeed before size or read are used, since both work on m_file.
class FileSource : public ByteSource
{
public:
    explicit FileSource(const QString &path)
        : m_path(path)
    {
    }
    bool open() { return LocalNames::openForReading(m_file, m_path); }
    qint64 size() const override { return m_file.size(); }
    // A failed seek gives an empty array, as does any offset outside the file; the length is
    // clamped to the file's end.
    QByteArray read(qint64 offset, qint64 length) override
    {
        if (offset < 0 || offset >= size() || length <= 0 || !m_file.seek(offset))
            return {};
        return m_file.read(std::min(length, size() - offset));
    }

private:
    QString m_path;
    QFile m_file;
};

// Reads little-endian fields and RAR 5 variable-length integers from a
// header, never past its end; after a failed read ok() stays false.
class Cursor
{
public:
    explicit Cursor(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    bool ok() const { return m_ok; }
    qsizetype position() const { return m_position; }
    qsizetype remaining() const { return m_bytes.size() - m_position; }

    // Seven bits per byte, lowest group first, with the high bit meaning another byte follows. For
    // example, 0x85 0x01 gives 5 | (1 << 7) = 133. Running out of bytes, or a tenth byte that
    // still continues, fails the cursor and returns 0.
    quint64 vint()
    {
        quint64 value = 0;
        for (int shift = 0; shift < 70 && m_ok; shift += 7) {
            if (remaining() < 1)
                break;
            const quint8 byte = quint8(m_bytes[m_position++]);
            // The tenth byte may only carry the 64th bit.
            if (shift == 63 && (byte & 0x7e)) {
                m_ok = false;
                return 0;
            }
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_ok = false;
        return 0;
    }

    // For example, width 2 over the bytes 0x34 0x12 gives 0x1234. On failure the position does not
    // move and 0 is returned.
    quint64 little(int width)
    {
        if (!m_ok || remaining() < width) {
            m_ok = false;
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value |= quint64(quint8(m_bytes[m_position + i])) << (8 * i);
        m_position += width;
        return value;
    }

    // The returned view points into the cursor's bytes, so it is only valid while they are. The
    // length is compared as unsigned, so any value larger than what remains fails.
    QByteArrayView take(quint64 length)
    {
        if (!m_ok || length > quint64(remaining())) {
            m_ok = false;
            return {};
        }
        const QByteArrayView part = m_bytes.sliced(m_position, qsizetype(length));
        m_position += qsizetype(length);
        return part;
    }

    // Seeking to exactly the end is allowed. Seeking does not clear an earlier failure.
    void seek(qsizetype position)
    {
        if (position < 0 || position > m_bytes.size())
            m_ok = false;
        else
            m_position = position;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_position = 0;
    bool m_ok = true;
};

// Trailing zero bytes are dropped first. Text that is not valid UTF-8 is read as Latin-1 instead,
// so a comment is never lost to a decoding error.
QString decodeComment(QByteArray bytes)
{
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// Callers pass non-negative sizes; with those, the sum stops at the qint64 maximum instead of
// overflowing.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// Adds an entry, or its next part when the previous volume left it open.
// The data CRC of a part that goes on in the next volume is that part's own:
// only the last part's is the whole file's.
void addEntry(RarHeaders &out, RarHeaderEntry entry, bool splitBefore, bool splitAfter)
{
    // A part that goes on in the next volume carries only its own CRC, and an encrypted entry's
    // CRC may be keyed, so neither is kept.
    if (splitAfter || entry.encrypted)
        entry.dataCrc.reset();
    // Parts are merged only when the previous volume left an entry open; a split-before part with
    // nothing open becomes an entry of its own.
    if (splitBefore && out.continuesInMissingVolume && !out.entries.isEmpty()) {
        RarHeaderEntry &open = out.entries.last();
        open.packedSize = saturatingAdd(open.packedSize, entry.packedSize);
        open.encrypted = open.encrypted || entry.encrypted;
        // Earlier parts had splitAfter set and so lost their CRC; the final part, the one without
        // splitAfter, supplies the whole file's CRC.
        open.dataCrc = open.encrypted ? std::nullopt : entry.dataCrc;
    } else {
        out.entries.append(std::move(entry));
    }
    out.continuesInMissingVolume = splitAfter;
}

void readRar4(ByteSource &source, RarHeaders &out, bool firstVolume)
{
    const qint64 size = source.size();
    qint64 position = rar4Signature.size();
    // Archives of the oldest writers end without an end block.
    while (position < size) {
        // Each block starts with a 7-byte base: a 16-bit CRC, a type byte, 16-bit flags and a
        // 16-bit header size.
        const QByteArray base = source.read(position, 7);
        if (base.size() < 7) {
            out.truncated = true;
            return;
        }
        Cursor fields(base);
        const quint64 crc = fields.little(2);
        const quint8 type = quint8(fields.little(1));
        const quint16 flags = quint16(fields.little(2));
        const qint64 headerSize = qint64(fields.little(2));
        // A size below 7 cannot hold the base itself, and it would also keep position from moving
        // forward enough.
        if (headerSize < 7) {
            out.truncated = true;
            return;
        }
        const QByteArray header = source.read(position, headerSize);
        // The stored value is the low 16 bits of the CRC-32 of the header after its 2-byte CRC
        // field.
        if (header.size() < headerSize || (RarHeaderReader::crc32(QByteArrayView(header).sliced(2)) & 0xffff) != crc) {
            out.truncated = true;
            return;
        }

        Cursor cursor(header);
        cursor.seek(7);
        // Only blocks flagged as long carry a 4-byte data size right after the base; all other
        // blocks are followed directly by the next header.
        qint64 dataSize = (flags & rar4LongBlock) ? qint64(cursor.little(4)) : 0;
        // Once the main header says later headers are encrypted, nothing after it can be parsed,
        // so reading ends without marking the volume truncated.
        if (type == rar4MainHeader && (flags & rar4MainHeadersEncrypted)) {
            out.headersEncrypted = true;
            return;
        }
        if (type == rar4FileHeader || type == rar4ServiceHeader) {
            // The packed size is the same field that was just read as dataSize, so the cursor goes
            // back to offset 7.
            cursor.seek(7);
            quint64 packed = cursor.little(4);
            quint64 unpacked = cursor.little(4);
            cursor.little(1); // host system
            const auto dataCrc = quint32(cursor.little(4));
            // The CRC ends at offset 20; the 5 bytes from 20 to 24 are skipped, and the method
            // byte is at 25.
            cursor.seek(25);
            const quint8 method = quint8(cursor.little(1));
            const quint64 nameSize = cursor.little(2);
            cursor.little(4); // attributes
            // The high 32-bit halves of both sizes follow the attributes only when this flag is
            // set.
            if (flags & rar4FileLarge) {
                packed |= cursor.little(4) << 32;
                unpacked |= cursor.little(4) << 32;
            }
            const QByteArrayView storedName = cursor.take(nameSize);
            // Packed sizes above the qint64 maximum are rejected so that the signed position
            // arithmetic below stays valid.
            if (!cursor.ok() || packed > quint64(std::numeric_limits<qint64>::max())) {
                out.truncated = true;
                return;
            }
            dataSize = qint64(packed);
            const bool encrypted = flags & rar4FileEncrypted;
            const bool dataComplete = dataSize <= size - position - headerSize;

            if (type == rar4FileHeader) {
                RarHeaderEntry entry;
                // A Unicode name is stored either as UTF-8 or, after a zero
                // byte, in a compressed form that is not decoded here.
                if ((flags & rar4FileUnicodeName) && !storedName.contains('\0')) {
                    entry.name = QString::fromUtf8(storedName);
                } else if (!(flags & rar4FileUnicodeName)) {
                    bool ascii = true;
                    for (const char c : storedName)
                        ascii = ascii && quint8(c) < 0x80 && c != '\0';
                    if (ascii)
                        entry.name = QString::fromLatin1(storedName);
                }
                entry.name.replace(u'\\', u'/');
                // An entry is a directory only when all three bits of the mask are set.
                entry.isDirectory = (flags & rar4FileDirectoryMask) == rar4FileDirectoryMask;
                entry.encrypted = encrypted;
                entry.stored = method == rar4StoreMethod;
                entry.dataCrc = dataCrc;
                entry.packedSize = dataSize;
                entry.unpackedSize = unpacked > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(unpacked);
                addEntry(out, std::move(entry), flags & rar4FileSplitBefore, flags & rar4FileSplitAfter);
            } else if (storedName == "CMT" && firstVolume && !out.comment && method == rar4StoreMethod && !encrypted
                       && dataComplete && dataSize <= maxCommentSize) {
                out.comment = decodeComment(source.read(position + headerSize, dataSize));
            }
        }
        // The end block ends the volume before its data size is checked.
        if (type == rar4EndHeader)
            return;
        if (dataSize > size - position - headerSize) {
            out.truncated = true;
            return;
        }
        position += headerSize + dataSize;
    }
}

// Each RAR 5 header is a 4-byte CRC-32, a variable-length header size, and then that many header
// bytes, optionally followed by a data area.
void readRar5(ByteSource &source, RarHeaders &out, bool firstVolume)
{
    const qint64 size = source.size();
    qint64 position = rar5Signature.size();
    for (;;) {
        // This many bytes covers the CRC and the longest possible size field.
        const QByteArray start = source.read(position, 4 + maxVintLength);
        // If 4 or fewer bytes could be read, the cursor gets an empty view, so vint fails and the
        // check below marks the volume truncated.
        Cursor sizeField(start.size() > 4 ? QByteArrayView(start).sliced(4) : QByteArrayView());
        const quint64 headerSize = sizeField.vint();
        if (start.size() < 5 || !sizeField.ok() || headerSize == 0 || headerSize > quint64(maxRar5HeaderSize)) {
            out.truncated = true;
            return;
        }
        // The checksum covers the size field and the header after it.
        const qint64 checkedSize = sizeField.position() + qint64(headerSize);
        const QByteArray checked = source.read(position + 4, checkedSize);
        if (checked.size() < checkedSize || RarHeaderReader::crc32(checked) != Cursor(start).little(4)) {
            out.truncated = true;
            return;
        }

        Cursor header(QByteArrayView(checked).sliced(sizeField.position()));
        const quint64 type = header.vint();
        const quint64 flags = header.vint();
        const quint64 extraSize = (flags & rar5HasExtraArea) ? header.vint() : 0;
        const quint64 dataField = (flags & rar5HasDataArea) ? header.vint() : 0;
        // The extra area must fit in what is left of the header, and the data size must fit qint64
        // so that dataStart + dataSize stays meaningful.
        if (!header.ok() || extraSize > quint64(header.remaining())
            || dataField > quint64(std::numeric_limits<qint64>::max())) {
            out.truncated = true;
            return;
        }
        const qint64 dataSize = qint64(dataField);
        const qint64 dataStart = position + 4 + checkedSize;
        // This is computed before the type checks, but the encryption and end headers return
        // before it is used.
        const bool dataComplete = dataSize <= size - dataStart;

        if (type == rar5EncryptionHeader) {
            out.headersEncrypted = true;
            return;
        }
        if (type == rar5EndHeader)
            return;
        if (type == rar5FileHeader || type == rar5ServiceHeader) {
            // Fields are read in their stored order: file flags, unpacked size, attributes, an
            // optional 4-byte time, an optional CRC, compression information, host system, then
            // the name's length and bytes. A failure anywhere shows up in the check after the
            // name.
            const quint64 fileFlags = header.vint();
            const quint64 unpacked = header.vint();
            header.vint(); // attributes
            if (fileFlags & rar5FileHasTime)
                header.little(4);
            const std::optional<quint32> dataCrc
                = (fileFlags & rar5FileHasCrc) ? std::optional<quint32>(quint32(header.little(4))) : std::nullopt;
            // For example, a compression value of 0x80 has method 1 and so is not stored.
            const bool stored = ((header.vint() >> 7) & 7) == rar5StoreMethod;
            header.vint(); // host system
            const QByteArrayView name = header.take(header.vint());
            // The extra area is the header's last extraSize bytes, so its offset is counted from
            // the start of the header proper.
            const qsizetype extraStart = qsizetype(headerSize - extraSize);
            // The fixed fields must end where the extra area begins, not run into it.
            if (!header.ok() || header.position() > extraStart) {
                out.truncated = true;
                return;
            }

            bool encrypted = false;
            // Each record is a vint size that counts everything after the size field, then a vint
            // type. A malformed record ends the walk, keeping whatever the earlier records showed.
            Cursor extra(QByteArrayView(checked).sliced(sizeField.position() + extraStart));
            while (extra.ok() && extra.remaining() > 0) {
                const quint64 recordSize = extra.vint();
                const qsizetype recordStart = extra.position();
                if (!extra.ok() || recordSize == 0 || recordSize > quint64(extra.remaining()))
                    break;
                if (extra.vint() == rar5EncryptionRecord)
                    encrypted = true;
                // Jumping from recordStart skips the record's body without parsing it.
                extra.seek(recordStart + qsizetype(recordSize));
            }

            if (type == rar5FileHeader) {
                RarHeaderEntry entry;
                entry.name = QString::fromUtf8(name);
                entry.isDirectory = fileFlags & rar5FileIsDirectory;
                entry.encrypted = encrypted;
                entry.stored = stored;
                entry.dataCrc = dataCrc;
                entry.packedSize = dataSize;
                entry.unpackedSize
                    = (fileFlags & rar5FileSizeUnknown) || unpacked > quint64(std::numeric_limits<qint64>::max())
                    ? -1
                    : qint64(unpacked);
                addEntry(out, std::move(entry), flags & rar5SplitBefore, flags & rar5SplitAfter);
            } else if (name == "CMT" && firstVolume && !out.comment && stored && !encrypted && dataComplete
                       && dataSize <= maxCommentSize) {
                out.comment = decodeComment(source.read(dataStart, dataSize));
            }
        }
        // The entry has already been added by this point; only the headers after it are lost.
        if (!dataComplete) {
            out.truncated = true;
            return;
        }
        position = dataStart + dataSize;
    }
}

// Only the first 8 bytes are read to pick the version, and the RAR 5 signature is tested first.
// The first volume sets out.version; any later volume without a signature, or with another
// version, ends the reading as truncated.
void readVolume(ByteSource &source, RarHeaders &out, bool firstVolume)
{
    const QByteArray head = source.read(0, rar5Signature.size());
    int version = 0;
    if (head.startsWith(rar5Signature))
        version = 5;
    else if (head.startsWith(rar4Signature))
        version = 4;
    if (firstVolume)
        out.version = version;
    if (version == 0 || version != out.version) {
        out.truncated = true;
        return;
    }
    if (version == 5)
        readRar5(source, out, firstVolume);
    else
        readRar4(source, out, firstVolume);
}

} // namespace

// Encrypted headers take precedence over encrypted entries.
int RarHeaders::encryption() const
{
    if (headersEncrypted)
        return 2;
    for (const RarHeaderEntry &entry : entries) {
        if (entry.encrypted)
            return 1;
    }
    return 0;
}

namespace RarHeaderReader {

// The value is inverted before and after the table loop, so passing an earlier result continues
// it: crc32(b, crc32(a)) equals the CRC of a followed by b.
quint32 crc32(QByteArrayView bytes, quint32 crc)
{
    crc = ~crc;
    for (const char byte : bytes)
        crc = crcTable[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// A single buffer in memory is always read as a first volume.
RarHeaders read(QByteArrayView bytes)
{
    RarHeaders out;
    MemorySource source(bytes);
    readVolume(source, out, true);
    return out;
}

// An empty list gives a default RarHeaders, with version 0 and truncated false. Entries from
// volumes read before a stop are kept.
RarHeaders readVolumes(const QStringList &volumePaths)
{
    RarHeaders out;
    for (qsizetype i = 0; i < volumePaths.size(); ++i) {
        FileSource source(volumePaths.at(i));
        if (!source.open()) {
            out.truncated = true;
            break;
        }
        readVolume(source, out, i == 0);
        if (out.truncated || out.headersEncrypted)
            break;
    }
    return out;
}

} // namespace RarHeaderReader
