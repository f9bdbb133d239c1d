#include "ZipRawCopy.h"

#include "FileWrites.h"
#include "HugePages.h"
#include "LocalNames.h"
#include "ZipDirectory.h"
#include "ZipListing.h"
#include "ZipFormat.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

using namespace ZipFormat;

namespace {

// Large enough that a copy costs few calls, small enough for smooth progress
// and a prompt cancel.
constexpr qint64 copyBlock = 8 << 20;
// How far apart local headers may lie to be read in one go.
constexpr qint64 headerWindow = 1 << 20;
// How much of a new central directory is written at once.
constexpr qsizetype directoryBlock = 1 << 20;

template<typename T> void put(QByteArray &bytes, qsizetype at, T value)
{
    qToLittleEndian<T>(value, bytes.data() + at);
}

template<typename T> void append(QByteArray &bytes, T value)
{
    const qsizetype at = bytes.size();
    bytes.resize(at + qsizetype(sizeof(T)));
    put(bytes, at, value);
}

// Exactly `size` bytes at `pos` into `bytes`, whose room is reused; false
// when they cannot be read.
bool readInto(QByteArray &bytes, int fd, qint64 pos, qint64 size)
{
    bytes.resize(size);
    return readExactly(fd, bytes.data(), size, pos);
}

std::optional<QByteArray> readAt(int fd, qint64 pos, qint64 size)
{
    QByteArray bytes;
    if (!readInto(bytes, fd, pos, size))
        return std::nullopt;
    return bytes;
}

// An extra field of a central header: where its data starts inside the
// header, and its size; nothing when the header has none of that id.
struct ExtraField
{
    qsizetype at;
    quint16 size;
};

std::optional<ExtraField> findExtra(QByteArrayView header, quint16 id)
{
    const qsizetype start = directoryHeaderSize + le<quint16>(header, 28);
    const qsizetype end = start + le<quint16>(header, 30);
    for (qsizetype field = start; field + 4 <= end;) {
        const quint16 size = le<quint16>(header, field + 2);
        if (field + 4 + size > end)
            return std::nullopt;
        if (le<quint16>(header, field) == id)
            return ExtraField {field + 4, size};
        field += 4 + size;
    }
    return std::nullopt;
}

// The bytes the sizes take in front of the offset in the ZIP64 extra field:
// 8 for each size the header defers to it.
qsizetype deferredSizesLength(QByteArrayView header)
{
    return 8 * ((le<quint32>(header, 24) == deferred32) + (le<quint32>(header, 20) == deferred32));
}

// Records `offset` as where the member of the central header at the end of
// `directory` (from `headerAt` on) has its local header; the offset moves
// into the ZIP64 extra field when it needs 64 bits. False when the extra
// fields would grow too long.
bool relocate(QByteArray &directory, qsizetype headerAt, quint64 offset)
{
    const QByteArrayView header = QByteArrayView(directory).sliced(headerAt);
    const std::optional<ExtraField> zip64 = findExtra(header, zip64ExtraId);
    if (le<quint32>(header, 42) == deferred32) {
        const qsizetype at = zip64 ? zip64->at + deferredSizesLength(header) : 0;
        if (!zip64 || at + 8 > zip64->at + zip64->size)
            return false;
        put<quint64>(directory, headerAt + at, offset);
        return true;
    }
    if (offset < deferred32) {
        put<quint32>(directory, headerAt + 42, quint32(offset));
        return true;
    }
    const qsizetype extraSize = le<quint16>(header, 30);
    if (extraSize + 12 > 0xFFFF)
        return false;
    QByteArray offsetBytes;
    append<quint64>(offsetBytes, offset);
    // The insertion moves the bytes: `header` is not read after it.
    if (zip64) {
        // The offset follows the sizes the field holds.
        directory.insert(headerAt + zip64->at + deferredSizesLength(header), offsetBytes);
        put<quint16>(directory, headerAt + zip64->at - 2, quint16(zip64->size + 8));
        put<quint16>(directory, headerAt + 30, quint16(extraSize + 8));
    } else {
        QByteArray field;
        append<quint16>(field, zip64ExtraId);
        append<quint16>(field, 8);
        directory.insert(headerAt + directoryHeaderSize + le<quint16>(header, 28) + extraSize, field + offsetBytes);
        put<quint16>(directory, headerAt + 30, quint16(extraSize + 12));
    }
    put<quint32>(directory, headerAt + 42, deferred32);
    put<quint16>(directory, headerAt + 6, std::max(le<quint16>(directory, headerAt + 6), zip64Version));
    return true;
}

} // namespace

QByteArrayView ZipStoredMember::centralHeader() const
{
    const QByteArrayView fixed(header, directoryHeaderSize);
    return QByteArrayView(
        header, directoryHeaderSize + le<quint16>(fixed, 28) + le<quint16>(fixed, 30) + le<quint16>(fixed, 32));
}

QByteArrayView ZipStoredMember::rawName() const
{
    return QByteArrayView(header + directoryHeaderSize, le<quint16>(QByteArrayView(header, directoryHeaderSize), 28));
}

bool ZipStoredMember::isFolder() const
{
    if (rawName().endsWith('/'))
        return true;
    const QByteArrayView fixed(header, directoryHeaderSize);
    const quint32 externalAttributes = le<quint32>(fixed, 38);
    constexpr quint8 unixHost = 3;
    if (quint8(le<quint16>(fixed, 4) >> 8) == unixHost && (externalAttributes >> 16) != 0)
        return S_ISDIR(externalAttributes >> 16);
    constexpr quint32 dosFolder = 0x10;
    return (externalAttributes & dosFolder) != 0;
}

bool ZipStoredMember::nameMarkedUtf8() const
{
    // A member named by a Unicode path field is never copied raw.
    return zipNameMarkedUtf8(rawName(), le<quint16>(QByteArrayView(header, directoryHeaderSize), 8), false);
}

bool ZipStoredMember::hasComment() const
{
    return le<quint16>(QByteArrayView(header, directoryHeaderSize), 32) != 0;
}

std::optional<ZipStoredMembers> readZipStoredMembers(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ZipStoredMembers stored;
    bool usable = true;
    ZipEncryptionMethod encryption;
    const auto expect = [&](quint64 headers) {
        stored.members.reserve(qsizetype(headers));
        adviseHugePages(stored.members.constData(), size_t(stored.members.capacity()) * sizeof(ZipStoredMember));
    };
    // The headers stay where the directory was read into, which the members
    // point into: nothing is copied.
    const auto visit = [&](const ZipDirectoryEntry &entry) {
        // Split sets and encrypted directories are left to the full rewrite,
        // as are names that readers may take from an extra field.
        usable = usable && entry.diskStart == 0 && !(entry.flags & maskedDirectoryFlag) && entry.localHeaderAt >= 0
            && !findExtra(entry.storedHeader, unicodePathExtraId);
        if (!usable)
            return;
        encryption.note(entry);
        ZipStoredMember member;
        member.header = entry.storedHeader.data();
        member.size = entry.uncompressedSize;
        member.begin = entry.localHeaderAt;
        // Until the members are placed, the end holds the compressed size,
        // which their local headers are checked with.
        member.end = qint64(entry.compressedSize);
        stored.members.append(member);
    };
    std::optional<ZipDirectory> directory = readZipDirectory(file, visit, expect, true);
    if (!usable || !directory || !directory->complete() || directory->prefixShift < 0)
        return std::nullopt;
    stored.directory = std::move(directory->headers);
    stored.encryption = encryption.method();
    const int fd = file.handle();
    stored.offsetShift = directory->prefixShift;
    // The comment exactly as stored, NULs and all.
    const std::optional<QByteArray> end = readAt(fd, directory->endRecordAt, endSize);
    if (!end)
        return std::nullopt;
    const qint64 commentSize = std::min<qint64>(le<quint16>(*end, 20), file.size() - directory->endRecordAt - endSize);
    stored.comment = readAt(fd, directory->endRecordAt + endSize, commentSize).value_or(QByteArray());
    for (const ZipStoredMember &member : std::as_const(stored.members))
        if (member.begin > directory->start - localHeaderSize)
            return std::nullopt;

    // Each member runs up to the next one in the file; the last to the
    // directory. Most directories list the members in file order already.
    // Where they do, no table of the order is made: a large one is fresh
    // memory to fault in.
    const auto before = [](const ZipStoredMember &a, const ZipStoredMember &b) { return a.begin < b.begin; };
    QList<qsizetype> order;
    if (!std::is_sorted(stored.members.cbegin(), stored.members.cend(), before)) {
        order.resize(stored.members.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](qsizetype a, qsizetype b) { return before(stored.members[a], stored.members[b]); });
    }
    const qsizetype memberCount = stored.members.size();
    const auto inFileOrder = [&](qsizetype n) { return order.isEmpty() ? n : order[n]; };
    stored.front = memberCount == 0 ? directory->start : stored.members[inFileOrder(0)].begin;
    const auto localHeaderEnd = [&](qsizetype n) {
        const ZipStoredMember &member = stored.members[inFileOrder(n)];
        return member.begin + localHeaderSize + member.rawName().size();
    };
    // Local headers are read front to back, as many in one read as lie
    // close together: small members cost few reads.
    QByteArray window;
    qint64 windowAt = 0;
    qsizetype windowHolds = 0; // the headers before this one, in file order, lie in the window
    for (qsizetype n = 0; n < memberCount; ++n) {
        ZipStoredMember &member = stored.members[inFileOrder(n)];
        const quint64 compressedSize = quint64(member.end);
        member.end = n + 1 < memberCount ? stored.members[inFileOrder(n + 1)].begin : directory->start;
        if (n >= windowHolds) {
            qint64 windowEnd = localHeaderEnd(n);
            for (windowHolds = n + 1;
                 windowHolds < memberCount && localHeaderEnd(windowHolds) - member.begin <= headerWindow; ++windowHolds)
                windowEnd = std::max(windowEnd, localHeaderEnd(windowHolds));
            if (!readInto(window, fd, member.begin, windowEnd - member.begin))
                return std::nullopt;
            windowAt = member.begin;
        }
        const QByteArrayView rawName = member.rawName();
        const QByteArrayView local
            = QByteArrayView(window).sliced(member.begin - windowAt, localHeaderSize + rawName.size());
        if (le<quint32>(local, 0) != localHeaderSignature || le<quint16>(local, 26) != rawName.size()
            || local.sliced(localHeaderSize) != rawName)
            return std::nullopt;
        const quint64 dataEnd = quint64(member.begin) + quint64(localHeaderSize) + quint64(rawName.size())
            + le<quint16>(local, 28) + compressedSize;
        if (dataEnd > quint64(member.end) || quint64(member.end) - dataEnd > quint64(longestDescriptor))
            return std::nullopt;
        // An archive extra data record would lie right before the directory.
        if (member.end == directory->start) {
            QByteArray signature;
            append<quint32>(signature, extraDataRecordSignature);
            const std::optional<QByteArray> tail = readAt(fd, qint64(dataEnd), member.end - qint64(dataEnd));
            if (!tail || tail->contains(signature))
                return std::nullopt;
        }
    }
    return stored;
}

ZipRawWriter::ZipRawWriter(qint64 offsetShift)
    : m_offsetShift(offsetShift)
{
}

ZipRawWriter::~ZipRawWriter()
{
    discard();
}

bool ZipRawWriter::open(const QString &path, mode_t mode)
{
    m_path = path;
    m_fd = ::open(LocalNames::encode(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_path.clear();
        return false;
    }
    // The exact mode, whatever the umask says.
    return ::fchmod(m_fd, mode & 07777) == 0;
}

void ZipRawWriter::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_path.isEmpty())
        ::unlink(LocalNames::encode(m_path).constData());
    m_path.clear();
}

bool ZipRawWriter::write(const QByteArray &bytes)
{
    if (!FileWrites::writeAll(m_fd, bytes.constData(), size_t(bytes.size())))
        return false;
    m_at += bytes.size();
    return true;
}

bool ZipRawWriter::copy(int source, qint64 from, qint64 length, const Step &step)
{
    static thread_local QByteArray buffer;
    while (length > 0) {
        const qint64 chunk = std::min(length, copyBlock);
        ssize_t copied = -1;
        if (m_copyFileRange) {
            // Within one file system the kernel copies (or shares) the blocks itself.
            loff_t in = from;
            copied = ::copy_file_range(source, &in, m_fd, nullptr, size_t(chunk), 0);
            if (copied < 0 && errno == EINTR)
                continue;
            if (copied < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            if (copied < 0)
                m_copyFileRange = false;
        }
        if (!m_copyFileRange) {
            buffer.resize(chunk);
            copied = ::pread(source, buffer.data(), size_t(chunk), off_t(from));
            if (copied < 0 && errno == EINTR)
                continue;
            if (copied > 0 && !FileWrites::writeAll(m_fd, buffer.constData(), size_t(copied)))
                return false;
        }
        // The source ends before the member does: it changed or is damaged.
        if (copied == 0)
            errno = ENODATA;
        if (copied <= 0)
            return false;
        from += copied;
        length -= copied;
        m_at += copied;
        if (step && !step(copied))
            return false;
    }
    return true;
}

bool ZipRawWriter::copyFront(int source, qint64 length)
{
    return copy(source, 0, length, {});
}

bool ZipRawWriter::copyMembers(int source, std::span<const ZipStoredMember> members, const Step &step)
{
    for (size_t first = 0; first < members.size();) {
        size_t last = first + 1;
        while (last < members.size() && members[last - 1].end == members[last].begin)
            ++last;
        const std::span<const ZipStoredMember> run = members.subspan(first, last - first);
        const qint64 at = m_at;
        if (!copy(source, run.front().begin, run.back().end - run.front().begin, step))
            return false;
        m_runs.push_back({run, at});
        m_entries += run.size();
        first = last;
    }
    return true;
}

bool ZipRawWriter::finish(const QByteArray &comment)
{
    // The central headers of the members copied, each with its new offset,
    // go out a block at a time.
    const quint64 start = quint64(m_at - m_offsetShift);
    quint64 size = 0;
    QByteArray block;
    block.reserve(directoryBlock);
    const auto writeBlock = [&] {
        size += quint64(block.size());
        const bool written = write(block);
        block.resize(0);
        return written;
    };
    for (const CopiedRun &run : m_runs) {
        for (const ZipStoredMember &member : run.members) {
            const qsizetype headerAt = block.size();
            block.append(member.centralHeader());
            if (!relocate(block, headerAt,
                          quint64(run.at + (member.begin - run.members.front().begin) - m_offsetShift)))
                return false;
            if (block.size() >= directoryBlock && !writeBlock())
                return false;
        }
    }
    m_runs.clear();
    if (!writeBlock())
        return false;
    QByteArray records;
    const bool zip64 = m_entries >= deferred16 || start >= deferred32 || size >= deferred32;
    if (zip64) {
        const quint64 recordAt = quint64(m_at - m_offsetShift);
        append<quint32>(records, zip64EndSignature);
        append<quint64>(records, zip64EndSize - 12);
        append<quint16>(records, zip64Version); // made by
        append<quint16>(records, zip64Version); // needed
        append<quint32>(records, 0); // this disk
        append<quint32>(records, 0); // the directory's disk
        append<quint64>(records, m_entries);
        append<quint64>(records, m_entries);
        append<quint64>(records, size);
        append<quint64>(records, start);
        append<quint32>(records, zip64LocatorSignature);
        append<quint32>(records, 0);
        append<quint64>(records, recordAt);
        append<quint32>(records, 1); // disks in all
    }
    const quint16 entries = quint16(std::min<quint64>(m_entries, deferred16));
    append<quint32>(records, endSignature);
    append<quint16>(records, 0);
    append<quint16>(records, 0);
    append<quint16>(records, entries);
    append<quint16>(records, entries);
    append<quint32>(records, quint32(std::min<quint64>(size, deferred32)));
    append<quint32>(records, quint32(std::min<quint64>(start, deferred32)));
    const QByteArray kept = comment.left(0xFFFF);
    append<quint16>(records, quint16(kept.size()));
    records += kept;
    if (!write(records) || ::fsync(m_fd) != 0)
        return false;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return false;
    // Complete: no longer the writer's to delete.
    m_path.clear();
    return true;
}
