#include "ZipDirectory.h"

#include "HugePages.h"
#include "ZipFormat.h"

#include <QFile>
#include <QIODevice>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <unistd.h>

using namespace ZipFormat;

namespace {

// Exactly `size` bytes at `pos`, or nothing.
std::optional<QByteArray> readAt(QIODevice &file, qint64 pos, qint64 size)
{
    if (pos < 0 || !file.seek(pos))
        return std::nullopt;
    QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return std::nullopt;
    return bytes;
}

QByteArray cutAtNul(QByteArray bytes)
{
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

// What an end record (or its ZIP64 form) says about the central directory.
struct Directory
{
    qint64 recordPos; // the directory ends where this record starts
    quint64 disk;
    quint64 directoryDisk;
    quint64 entriesOnDisk;
    quint64 entries;
    quint64 size;
    quint64 offset; // where the directory starts, as stored
};

// The ZIP64 end record that the locator points to. An archive behind a
// self-extractor whose offsets were left as made has it elsewhere; then it is
// looked for where writers put it, right before the locator.
std::optional<Directory> zip64Directory(QIODevice &file, quint64 declaredPos, qint64 locatorPos)
{
    if (locatorPos < zip64EndSize)
        return std::nullopt;
    const qint64 adjacentPos = locatorPos - zip64EndSize;
    for (const quint64 pos : {declaredPos, quint64(adjacentPos)}) {
        if (pos > quint64(adjacentPos))
            continue;
        const std::optional<QByteArray> record = readAt(file, qint64(pos), zip64EndSize);
        if (!record || le32(record->constData()) != zip64EndSignature)
            continue;
        const char *r = record->constData();
        return Directory {qint64(pos),  le32(r + 16), le32(r + 20), le64(r + 24),
                          le64(r + 32), le64(r + 40), le64(r + 48)};
    }
    return std::nullopt;
}

// The directory an end record at `recordPos` describes, from its ZIP64 form
// when a locator precedes it. Empty when the record does not check out.
std::optional<Directory> describedDirectory(QIODevice &file, const char *record, qint64 recordPos)
{
    Directory directory {recordPos,         le16(record + 4),  le16(record + 6), le16(record + 8),
                         le16(record + 10), le32(record + 12), le32(record + 16)};
    if (recordPos >= zip64LocatorSize) {
        const qint64 locatorPos = recordPos - zip64LocatorSize;
        const std::optional<QByteArray> locator = readAt(file, locatorPos, zip64LocatorSize);
        if (locator && le32(locator->constData()) == zip64LocatorSignature) {
            const char *l = locator->constData();
            if (le32(l + 4) != 0 || le32(l + 16) > 1)
                return std::nullopt; // the ZIP64 record is on another disk
            if (const std::optional<Directory> zip64 = zip64Directory(file, le64(l + 8), locatorPos))
                directory = *zip64;
        }
    }
    // Only a directory that lies whole on this disk is read.
    if (directory.disk != 0 || directory.directoryDisk != 0 || directory.entriesOnDisk != directory.entries)
        return std::nullopt;
    return directory;
}

// Reads a stretch of the file front to back in large blocks: a directory of
// many small headers costs a few reads instead of two per header.
class BlockReader
{
public:
    BlockReader(QIODevice &file, qint64 end)
        : m_file(file)
        , m_end(end)
    {
    }

    // With `whole`, everything up to the end is read in one block, and what
    // take() gives stays valid as long as the block.
    bool start(qint64 pos, bool whole)
    {
        m_whole = whole;
        m_block.clear();
        // Room for a block and a header begun at its end, taken once: growing
        // the block as it fills would double what it holds.
        m_blockSize = whole ? std::max<qint64>(m_end - pos, 0) : blockSize;
        m_block.reserve(whole ? m_blockSize : m_blockSize + largestHeader);
        if (whole)
            adviseHugePages(m_block.constData(), size_t(m_block.capacity()));
        m_at = 0;
        return m_file.seek(pos);
    }

    // The bytes read, when read whole.
    QByteArray takeBlock() { return std::exchange(m_block, {}); }

    // The next `size` bytes, or null when fewer are left; valid until the
    // next call.
    const char *take(qint64 size)
    {
        if (m_block.size() - m_at < size) {
            if (m_whole && m_at > 0)
                return nullptr;
            // What is left of the block moves to its front and the next bytes
            // are read in behind it, into the room the block already has.
            const qsizetype kept = m_block.size() - m_at;
            std::memmove(m_block.data(), m_block.constData() + m_at, size_t(kept));
            m_at = 0;
            const qint64 wanted = std::min(std::max(size - kept, m_blockSize), m_end - m_file.pos());
            m_block.resize(kept + std::max<qint64>(wanted, 0));
            const qint64 got = wanted > 0 ? m_file.read(m_block.data() + kept, wanted) : 0;
            m_block.resize(kept + std::max<qint64>(got, 0));
            if (m_block.size() < size)
                return nullptr;
        }
        const char *bytes = m_block.constData() + m_at;
        m_at += size;
        return bytes;
    }

    // As take(), but the bytes are taken again by the next call.
    const char *peek(qint64 size)
    {
        const char *bytes = take(size);
        if (bytes)
            m_at -= size;
        return bytes;
    }

private:
    // 46 fixed bytes and three fields of at most 65,535 bytes each.
    static constexpr qint64 largestHeader = 46 + 3 * 0xFFFF;
    static constexpr qint64 blockSize = 256 * 1024;
    QIODevice &m_file;
    qint64 m_end;
    qint64 m_blockSize = blockSize;
    bool m_whole = false;
    QByteArray m_block;
    qsizetype m_at = 0;
};

// Takes the sizes, offset and disk the header defers to the ZIP64 extra field
// from it, in the order they are stored there. False when the field is there
// but one it defers to is missing from it or out of range; without the field
// the values stay as stored.
bool resolveZip64(ZipDirectoryEntry &entry)
{
    const char *extra = entry.extra.constData();
    const qsizetype extraSize = entry.extra.size();
    for (qsizetype at = 0; at + 4 <= extraSize;) {
        const quint16 id = le16(extra + at);
        const qsizetype size = std::min<qsizetype>(le16(extra + at + 2), extraSize - at - 4);
        at += 4;
        if (id != zip64ExtraId) {
            at += size;
            continue;
        }
        const char *field = extra + at;
        qsizetype left = size;
        const auto take64 = [&](quint64 &value) {
            if (value != deferred32)
                return true;
            if (left < 8 || le64(field) > quint64(std::numeric_limits<qint64>::max()))
                return false;
            value = le64(field);
            field += 8;
            left -= 8;
            return true;
        };
        quint64 offset = quint64(entry.localHeaderAt);
        if (!take64(entry.uncompressedSize) || !take64(entry.compressedSize) || !take64(offset))
            return false;
        entry.localHeaderAt = qint64(offset);
        if (entry.diskStart == deferred16 && left >= 4)
            entry.diskStart = le32(field);
        return true;
    }
    return true;
}

// What walking the directory's headers found.
struct Walk
{
    quint64 headers = 0;
    bool reachedEnd = false; // the headers fill the directory up to its end record
};

// Hands each header from `start` to `visit` until the headers stop, reach
// the directory's end or `visit` refuses one, in one entry reused from
// header to header. The end
// record's count is not trusted: it wraps around past 65,535 entries when a
// writer leaves out the ZIP64 record. Bounded by the end record's place,
// which lies inside the file. Offsets are moved by `prefixShift`. With
// `keptBytes`, the directory is read in one block, left there.
Walk readEntries(QIODevice &file, qint64 start, const Directory &directory, qint64 prefixShift,
                 const std::function<bool(const ZipDirectoryEntry &)> &visit, QByteArray *keptBytes)
{
    const qint64 end = directory.recordPos;
    BlockReader reader(file, end);
    const auto keep = qScopeGuard([&] {
        if (keptBytes)
            *keptBytes = reader.takeBlock();
    });
    Walk walk;
    if (!reader.start(start, keptBytes != nullptr))
        return walk;
    ZipDirectoryEntry entry;
    const auto assign = [](QByteArray &bytes, const char *data, qsizetype size) {
        bytes.resize(size); // keeps the capacity the last header's bytes left
        std::memcpy(bytes.data(), data, size_t(size));
    };
    for (; end - start >= directoryHeaderSize; ++walk.headers) {
        const char *header = reader.peek(directoryHeaderSize);
        if (!header || le32(header) != directoryHeaderSignature)
            break;
        const qint64 nameSize = le16(header + 28);
        const qint64 extraSize = le16(header + 30);
        const qint64 commentSize = le16(header + 32);
        const qint64 variableSize = nameSize + extraSize + commentSize;
        entry.versionMadeBy = le16(header + 4);
        entry.versionNeeded = le16(header + 6);
        entry.flags = le16(header + 8);
        entry.method = le16(header + 10);
        entry.dosTime = le16(header + 12);
        entry.dosDate = le16(header + 14);
        entry.crc = le32(header + 16);
        entry.compressedSize = le32(header + 20);
        entry.uncompressedSize = le32(header + 24);
        entry.diskStart = le16(header + 34);
        entry.internalAttributes = le16(header + 36);
        entry.externalAttributes = le32(header + 38);
        entry.localHeaderAt = le32(header + 42);
        // Lengths running past the directory leave the rest of it unknown.
        if (variableSize > end - start - directoryHeaderSize)
            break;
        // Taken with the fixed fields, so that the header lies in one piece.
        const char *stored = reader.take(directoryHeaderSize + variableSize);
        if (!stored)
            break;
        const char *variable = stored + directoryHeaderSize;
        entry.storedHeader = QByteArrayView(stored, directoryHeaderSize + variableSize);
        assign(entry.rawName, variable, nameSize);
        assign(entry.extra, variable + nameSize, extraSize);
        entry.comment.reset();
        if (commentSize > 0)
            entry.comment = cutAtNul(QByteArray(variable + nameSize + extraSize, commentSize));
        if (!resolveZip64(entry))
            break;
        // Wrapping: a declared offset may be anything.
        entry.localHeaderAt = qint64(quint64(entry.localHeaderAt) + quint64(prefixShift));
        entry.headerAt = start;
        if (!visit(entry))
            break;
        start += directoryHeaderSize + variableSize;
    }
    walk.reachedEnd = start == end;
    return walk;
}

bool directoryHeaderAt(QIODevice &file, qint64 pos)
{
    const std::optional<QByteArray> signature = readAt(file, pos, 4);
    return signature && le32(signature->constData()) == directoryHeaderSignature;
}

// Where the directory an end record describes starts: right before the
// record by its size, which holds wherever data put before the archive moved
// it; else at its stored offset, for a record whose size is wrong. Nothing
// when no directory header is at either place (an empty directory starts at
// the record).
std::optional<qint64> directoryStart(QIODevice &file, const Directory &directory)
{
    if (directory.size <= quint64(directory.recordPos)) {
        const qint64 bySize = directory.recordPos - qint64(directory.size);
        if (directory.entries == 0 && directory.size == 0)
            return bySize;
        if (directoryHeaderAt(file, bySize))
            return bySize;
    }
    if (directory.offset < quint64(directory.recordPos) && directoryHeaderAt(file, qint64(directory.offset)))
        return qint64(directory.offset);
    return std::nullopt;
}

constexpr quint32 localHeaderSignature = 0x04034B50;
constexpr qint64 localHeaderSize = 30;
constexpr quint16 dataDescriptorFlag = 0x0008;

// Whether the position lies inside the data of a member that the file's
// local headers lead to, one after another from its start. Members whose
// sizes follow their data are not passed over: nothing is known then.
bool insideMemberData(QIODevice &file, qint64 pos)
{
    for (qint64 at = 0; at <= pos;) {
        const std::optional<QByteArray> header = readAt(file, at, localHeaderSize);
        if (!header || le32(header->constData()) != localHeaderSignature)
            return false;
        const char *h = header->constData();
        const quint32 size = le32(h + 18);
        if ((le16(h + 6) & dataDescriptorFlag) || size == deferred32)
            return false;
        const qint64 dataStart = at + localHeaderSize + le16(h + 26) + le16(h + 28);
        const qint64 dataEnd = dataStart + qint64(size);
        if (pos >= dataStart && pos < dataEnd)
            return true;
        at = dataEnd;
    }
    return false;
}

// The file's last bytes, where its end record is, and where they start.
std::optional<std::pair<qint64, QByteArray>> readTail(QIODevice &file)
{
    if (!file.isReadable() || file.isSequential())
        return std::nullopt;
    const qint64 fileSize = file.size();
    if (fileSize < endSize)
        return std::nullopt;
    const qint64 tailPos = std::max<qint64>(0, fileSize - endSize - maxEndCommentSize);
    std::optional<QByteArray> tail = readAt(file, tailPos, fileSize - tailPos);
    if (!tail)
        return std::nullopt;
    return std::pair {tailPos, std::move(*tail)};
}

// The directory an end record at `recordPos` describes, and where it starts.
// The signature may also turn up inside a comment, so a candidate counts
// only when its fields check out and a directory header sits where they say
// the directory starts; and (`misplaced` tells) only where a directory can
// be: a directory whose archive would begin inside another member's data is
// that member's (the end record of a stored ZIP in a file cut after it).
std::optional<std::pair<Directory, qint64>> checkedDirectory(QIODevice &file, const char *record, qint64 recordPos,
                                                             bool &misplaced)
{
    misplaced = false;
    if (le32(record) != endSignature)
        return std::nullopt;
    const std::optional<Directory> directory = describedDirectory(file, record, recordPos);
    if (!directory)
        return std::nullopt;
    // An archive behind a prefix reads the same with offsets adjusted or not.
    const std::optional<qint64> start = directoryStart(file, *directory);
    if (!start)
        return std::nullopt;
    misplaced = quint64(*start) != directory->offset && insideMemberData(file, *start);
    if (misplaced)
        return std::nullopt;
    return std::pair {*directory, *start};
}

} // namespace

std::optional<ZipDirectory> readZipDirectory(QIODevice &file,
                                             const std::function<void(const ZipDirectoryEntry &)> &visit,
                                             const std::function<void(quint64 headers)> &expect, bool keepHeaders)
{
    const auto visitEach = [&visit](const ZipDirectoryEntry &entry) {
        visit(entry);
        return true;
    };
    return readZipDirectoryWhile(file, visitEach, expect, keepHeaders);
}

std::optional<ZipDirectory> readZipDirectoryWhile(QIODevice &file,
                                                  const std::function<bool(const ZipDirectoryEntry &)> &visit,
                                                  const std::function<void(quint64 headers)> &expect, bool keepHeaders)
{
    const std::optional<std::pair<qint64, QByteArray>> tailRead = readTail(file);
    if (!tailRead)
        return std::nullopt;
    const auto &[tailPos, tail] = *tailRead;

    // Searched backwards, for the first end record that checks out.
    for (qsizetype i = tail.size() - endSize; i >= 0; --i) {
        const char *record = tail.constData() + i;
        bool misplaced = false;
        const auto checked = checkedDirectory(file, record, tailPos + i, misplaced);
        if (!checked)
            continue;
        const Directory *directory = &checked->first;
        const std::optional<qint64> start = checked->second;
        ZipDirectory read;
        if (const quint16 commentSize = le16(record + 20); commentSize > 0)
            read.archiveComment = cutAtNul(tail.mid(i + endSize, commentSize));
        read.prefixShift = qint64(quint64(*start) - directory->offset);
        const quint64 room = quint64(directory->recordPos - *start) / quint64(directoryHeaderSize);
        if (expect)
            expect(std::min(directory->entries, room));
        const Walk walk
            = readEntries(file, *start, *directory, read.prefixShift, visit, keepHeaders ? &read.headers : nullptr);
        read.headersRead = walk.headers;
        read.reachedEnd = walk.reachedEnd;
        read.declaredEntries = directory->entries;
        read.endRecordHolds
            = walk.headers == directory->entries && quint64(directory->recordPos - *start) == directory->size;
        read.start = *start;
        read.end = directory->recordPos;
        read.endRecordAt = tailPos + i;
        if (directory->recordPos != tailPos + i)
            read.zip64RecordAt = directory->recordPos;
        return read;
    }
    return std::nullopt;
}

bool zipLacksEndRecord(QIODevice &file)
{
    const std::optional<std::pair<qint64, QByteArray>> tailRead = readTail(file);
    if (!tailRead)
        return file.isReadable() && !file.isSequential() && file.size() < endSize;
    const auto &[tailPos, tail] = *tailRead;
    bool anyRecord = false;
    bool anyMisplaced = false;
    for (qsizetype i = tail.size() - endSize; i >= 0; --i) {
        const char *record = tail.constData() + i;
        bool misplaced = false;
        if (checkedDirectory(file, record, tailPos + i, misplaced))
            return false;
        anyRecord = anyRecord || le32(record) == endSignature;
        anyMisplaced = anyMisplaced || misplaced;
    }
    return !anyRecord || anyMisplaced;
}

std::optional<ZipDirectory> readZipDirectory(QIODevice &file)
{
    QList<ZipDirectoryEntry> entries;
    const auto keep = [&entries](const ZipDirectoryEntry &entry) {
        entries.append(entry);
        entries.back().storedHeader = {};
    };
    std::optional<ZipDirectory> read = readZipDirectory(file, keep);
    if (read)
        read->entries = std::move(entries);
    return read;
}

std::optional<ZipDirectory> readZipDirectory(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readZipDirectory(file);
}

std::optional<ZipComments> readZipComments(QIODevice &file)
{
    const std::optional<ZipDirectory> directory = readZipDirectory(file);
    if (!directory)
        return std::nullopt;
    ZipComments comments {directory->archiveComment, {}};
    comments.entries.reserve(directory->entries.size());
    for (const ZipDirectoryEntry &entry : directory->entries)
        comments.entries.append({entry.rawName, entry.comment});
    return comments;
}

std::optional<ZipComments> readZipComments(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readZipComments(file);
}

bool writeZipComments(const QString &path, const std::optional<QByteArray> &archiveComment,
                      const QList<std::optional<QByteArray>> &entryComments)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const std::optional<ZipDirectory> directory = readZipDirectory(file);
    if (!directory || !directory->complete() || directory->entries.size() != entryComments.size())
        return false;

    // The directory again, each header with its new comment.
    QByteArray rebuilt;
    for (qsizetype i = 0; i < directory->entries.size(); ++i) {
        const ZipDirectoryEntry &entry = directory->entries.at(i);
        const std::optional<QByteArray> header
            = readAt(file, entry.headerAt, directoryHeaderSize + entry.rawName.size() + entry.extra.size());
        if (!header)
            return false;
        const QByteArray comment = entryComments.at(i).value_or(QByteArray()).left(0xFFFF);
        QByteArray patched = *header;
        patched[32] = char(comment.size() & 0xFF);
        patched[33] = char(comment.size() >> 8);
        rebuilt += patched + comment;
    }
    const auto put32 = [](QByteArray &bytes, qsizetype at, quint32 value) {
        for (int b = 0; b < 4; ++b)
            bytes[at + b] = char(value >> (8 * b));
    };
    const auto put64 = [&](QByteArray &bytes, qsizetype at, quint64 value) {
        put32(bytes, at, quint32(value));
        put32(bytes, at + 4, quint32(value >> 32));
    };
    const quint64 size = quint64(rebuilt.size());
    // The directory stays where it starts; what follows it moves.
    if (directory->zip64RecordAt) {
        std::optional<QByteArray> record = readAt(file, *directory->zip64RecordAt, zip64EndSize);
        std::optional<QByteArray> locator = readAt(file, directory->endRecordAt - zip64LocatorSize, zip64LocatorSize);
        if (!record || !locator)
            return false;
        put64(*record, 40, size);
        put64(*locator, 8, quint64(directory->start) + size);
        rebuilt += *record + *locator;
    }
    std::optional<QByteArray> end = readAt(file, directory->endRecordAt, endSize);
    if (!end)
        return false;
    if (le32(end->constData() + 12) != 0xFFFFFFFF)
        put32(*end, 12, size > 0xFFFFFFFE ? 0xFFFFFFFF : quint32(size));
    const QByteArray comment = archiveComment.value_or(QByteArray()).left(0xFFFF);
    (*end)[20] = char(comment.size() & 0xFF);
    (*end)[21] = char(comment.size() >> 8);
    rebuilt += *end + comment;

    return file.resize(directory->start) && file.seek(directory->start) && file.write(rebuilt) == rebuilt.size()
        && file.flush() && ::fsync(file.handle()) == 0;
}

void ZipEncryptionMethod::note(const ZipDirectoryEntry &entry)
{
    if (!m_method || !(entry.flags & 1))
        return;
    const auto mix = [this](const char *method) {
        if (m_method->empty())
            m_method = std::string(method);
        else if (*m_method != method)
            m_method.reset(); // one password option cannot write both back
    };
    // Strong encryption (flag bit 6) has no writer here.
    if (entry.flags & 0x40) {
        m_method.reset();
        return;
    }
    if (entry.method != 99) {
        mix("zipcrypt");
        return;
    }
    const char *extra = entry.extra.constData();
    for (qsizetype field = 0; field + 4 <= entry.extra.size();) {
        const quint16 id = le16(extra + field);
        const quint16 size = le16(extra + field + 2);
        if (id == 0x9901 && size >= 7 && field + 4 + 7 <= entry.extra.size()) {
            const char strength = extra[field + 4 + 4];
            if (strength == 1)
                mix("aes128");
            else if (strength == 3)
                mix("aes256");
            else
                m_method.reset();
            return;
        }
        field += 4 + size;
    }
    m_method.reset();
}

bool readExactly(int fd, char *into, qint64 size, qint64 at)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size_t(size), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = EIO;
        if (got <= 0)
            return false;
        into += got;
        size -= got;
        at += got;
    }
    return true;
}
