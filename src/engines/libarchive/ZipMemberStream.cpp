#include "ZipMemberStream.h"

#include "ZipDirectory.h"
#include "ZipFormat.h"
#include "ZipListing.h"
#include "ZipMemberFaults.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

struct ZipMemberStream::Piece
{
    QByteArray bytes; // made here; empty for a range of the file
    qint64 fileAt = 0;
    qint64 size = 0;
};

using namespace ZipFormat;

namespace {

constexpr qint64 blockSize = 256 << 10;

// After the last member: where a central directory would start, and room
// for the reader to look ahead past a data descriptor.
const QByteArray streamEnd = QByteArray("PK\x01\x02", 4) + QByteArray(42, '\0');

struct ExtraField
{
    quint16 id;
    qsizetype at; // where its data starts in the block
    qsizetype size;
};

// The fields of an extra field block; nothing when they do not fill it
// exactly (the library fails such a local header).
std::optional<std::vector<ExtraField>> extraFields(QByteArrayView extra)
{
    std::vector<ExtraField> fields;
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint16 id = qFromLittleEndian<quint16>(extra.data() + at);
        const qsizetype size = qFromLittleEndian<quint16>(extra.data() + at + 2);
        at += 4;
        if (size > extra.size() - at)
            return std::nullopt;
        fields.push_back({id, at, size});
        at += size;
    }
    if (at != extra.size())
        return std::nullopt;
    return fields;
}

const ExtraField *findField(const std::vector<ExtraField> &fields, quint16 id)
{
    const auto found
        = std::find_if(fields.cbegin(), fields.cend(), [id](const ExtraField &field) { return field.id == id; });
    return found == fields.cend() ? nullptr : &*found;
}

// What the directory says of a chosen member.
struct Chosen
{
    QByteArray rawName;
    QByteArray extra;
    qint64 localHeaderAt = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
    mode_t mode = 0;
};

// A value of the local header the reader takes from the directory when it
// is zero: where it is stored, and in how many bytes.
struct Slot
{
    qsizetype at;
    int width;
};

// Gives the slot the directory's value where it is zero; false when it
// holds another value (the seeking reader would warn and go by the local
// one) or the directory's does not fit.
bool settle(QByteArray &header, Slot slot, quint64 directoryValue)
{
    char *place = header.data() + slot.at;
    const quint64 stored = slot.width == 8 ? qFromLittleEndian<quint64>(place) : qFromLittleEndian<quint32>(place);
    if (stored != 0)
        return stored == directoryValue;
    if (slot.width == 8) {
        qToLittleEndian<quint64>(directoryValue, place);
        return true;
    }
    if (directoryValue >= deferred32)
        return false;
    qToLittleEndian<quint32>(quint32(directoryValue), place);
    return true;
}

// A chosen member as the stream gives it.
struct MemberBytes
{
    QByteArray header;
    qint64 dataAt = 0;
    QByteArray descriptor; // made for a member that keeps deferring to one
};

// The local header and where the data of a chosen member lie, completed as
// the seeking reader completes them from the directory; nothing when the
// member cannot be read this way. `dataEnd`: where the members' data must
// end (the directory's start).
std::optional<MemberBytes> memberBytes(int fd, const Chosen &member, qint64 dataEnd)
{
    const qint64 at = member.localHeaderAt;
    if (at < 0 || at > dataEnd - localHeaderSize)
        return std::nullopt;
    MemberBytes bytes;
    bytes.header.resize(localHeaderSize);
    if (!readExactly(fd, bytes.header.data(), localHeaderSize, at)
        || qFromLittleEndian<quint32>(bytes.header.constData()) != localHeaderSignature)
        return std::nullopt;
    const qint64 nameSize = qFromLittleEndian<quint16>(bytes.header.constData() + 26);
    const qint64 extraSize = qFromLittleEndian<quint16>(bytes.header.constData() + 28);
    const qint64 headerSize = localHeaderSize + nameSize + extraSize;
    if (headerSize > dataEnd - at)
        return std::nullopt;
    bytes.header.resize(headerSize);
    if (!readExactly(fd, bytes.header.data() + localHeaderSize, nameSize + extraSize, at + localHeaderSize)
        || QByteArrayView(bytes.header).sliced(localHeaderSize, nameSize) != member.rawName)
        return std::nullopt;

    // The streaming reader takes the mode from the directory (completeEntry)
    // and times and encryption from the local header alone: they must all
    // be there, and no attributes field may change the mode.
    const QByteArrayView localExtra = QByteArrayView(bytes.header).sliced(localHeaderSize + nameSize);
    const std::optional<std::vector<ExtraField>> local = extraFields(localExtra);
    const std::optional<std::vector<ExtraField>> central = extraFields(member.extra);
    if (!local || !central || findField(*local, attributesExtraId))
        return std::nullopt;
    for (const ExtraField &field : *central) {
        const bool read = field.id == timestampExtraId || field.id == oldUnixExtraId || field.id == attributesExtraId
            || field.id == aesExtraId;
        if (read && !findField(*local, field.id))
            return std::nullopt;
    }

    // The sizes: in the fixed fields, or in the ZIP64 field where those
    // hold the marker (the uncompressed size first, as the reader reads it).
    const ExtraField *zip64 = findField(*local, zip64ExtraId);
    const qsizetype extraAt = localHeaderSize + nameSize;
    qsizetype zip64Used = 0;
    const auto sizeSlot = [&](qsizetype fixedAt) -> std::optional<Slot> {
        if (qFromLittleEndian<quint32>(bytes.header.constData() + fixedAt) != deferred32)
            return Slot {fixedAt, 4};
        if (!zip64 || zip64->size < zip64Used + 8)
            return std::nullopt;
        zip64Used += 8;
        return Slot {extraAt + zip64->at + zip64Used - 8, 8};
    };
    const std::optional<Slot> uncompressed = sizeSlot(uncompressedSizeAt);
    const std::optional<Slot> compressed = sizeSlot(compressedSizeAt);
    if (!uncompressed || !compressed || !settle(bytes.header, {crcAt, 4}, member.crc)
        || !settle(bytes.header, *uncompressed, member.uncompressedSize)
        || !settle(bytes.header, *compressed, member.compressedSize))
        return std::nullopt;
    bytes.dataAt = at + headerSize;
    if (member.compressedSize > quint64(dataEnd - bytes.dataAt))
        return std::nullopt;

    // A member that defers its sizes to a data descriptor: the seeking
    // reader knows them from the directory and reads none. The streaming one
    // is told them in the header instead, except for traditional encryption,
    // whose password check byte depends on the flag: it keeps the flag and
    // reads a descriptor made from the directory.
    quint16 flags = qFromLittleEndian<quint16>(bytes.header.constData() + flagsAt);
    // A name flagged UTF-8 that is not is a legacy one, as the listing reads it.
    if ((flags & utf8NameFlag) && !member.rawName.isValidUtf8()) {
        flags &= ~utf8NameFlag;
        qToLittleEndian<quint16>(flags, bytes.header.data() + flagsAt);
    }
    if (flags & lengthAtEndFlag) {
        const quint16 method = qFromLittleEndian<quint16>(bytes.header.constData() + methodAt);
        if (!(flags & encryptedFlag) || method == aesMethod) {
            qToLittleEndian<quint16>(flags & ~lengthAtEndFlag, bytes.header.data() + flagsAt);
        } else {
            const int width = zip64 ? 8 : 4;
            if (width == 4 && std::max(member.compressedSize, member.uncompressedSize) >= deferred32)
                return std::nullopt;
            bytes.descriptor.resize(8 + 2 * width);
            char *place = bytes.descriptor.data();
            const auto put = [&](quint64 value, qsizetype offset) {
                if (width == 8)
                    qToLittleEndian<quint64>(value, place + offset);
                else
                    qToLittleEndian<quint32>(quint32(value), place + offset);
            };
            qToLittleEndian<quint32>(descriptorSignature, place);
            qToLittleEndian<quint32>(member.crc, place + 4);
            put(member.compressedSize, 8);
            put(member.uncompressedSize, 8 + width);
        }
    }
    return bytes;
}

} // namespace

std::unique_ptr<ZipMemberStream> ZipMemberStream::open(const std::string &path, const Chooser &chosen)
{
    std::unique_ptr<ZipMemberStream> stream(new ZipMemberStream);
    stream->m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    if (stream->m_fd < 0 || ::fstat(stream->m_fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    QFile file;
    if (!file.open(stream->m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return nullptr;

    std::vector<Chosen> members;
    ZipMemberPlaces chosenPlaces;
    size_t member = 0; // in the directory's order
    qint64 firstMember = info.st_size;
    bool readable = true;
    const auto visit = [&](const ZipDirectoryEntry &stored, const std::string &path, mode_t mode) {
        firstMember = std::min(firstMember, stored.localHeaderAt);
        if (readable && chosen(path, mode)) {
            readable = (mode & typeMask) == fileType || (mode & typeMask) == folderType;
            members.push_back({stored.rawName, stored.extra, stored.localHeaderAt, stored.crc, stored.compressedSize,
                               stored.uncompressedSize, mode});
            chosenPlaces.note(member, stored);
        }
        ++member;
    };
    const std::optional<ZipDirectory> directory = readZipListedPaths(file, visit);
    // Data before the first member may make the library take the file for
    // another format: only its own reading says.
    if (!directory || !readable || members.empty() || firstMember != 0 || directory->prefixShift != 0)
        return nullptr;

    // The library reads the members in the order they lie in the file.
    std::stable_sort(members.begin(), members.end(),
                     [](const Chosen &a, const Chosen &b) { return a.localHeaderAt < b.localHeaderAt; });
    std::vector<MemberBytes> found;
    found.reserve(members.size());
    for (const Chosen &member : members) {
        std::optional<MemberBytes> bytes = memberBytes(stream->m_fd, member, directory->start);
        if (!bytes)
            return nullptr;
        found.push_back(std::move(*bytes));
    }
    // A member that overlaps another or that its local header names
    // otherwise is refused by the full reading, which says why.
    const std::optional<ZipMemberFaults> faults = ZipMemberFaults::readOf(file, chosenPlaces);
    if (!faults || !faults->faults().empty())
        return nullptr;

    for (size_t n = 0; n < members.size(); ++n) {
        MemberBytes &bytes = found[n];
        const qint64 headerSize = bytes.header.size();
        stream->m_firstPieces.push_back(stream->m_pieces.size());
        stream->m_pieces.push_back({std::move(bytes.header), 0, headerSize});
        stream->m_pieces.push_back({QByteArray(), bytes.dataAt, qint64(members[n].compressedSize)});
        if (!bytes.descriptor.isEmpty())
            stream->m_pieces.push_back({bytes.descriptor, 0, bytes.descriptor.size()});
        stream->m_modes.push_back(members[n].mode);
    }
    stream->m_pieces.push_back({streamEnd, 0, streamEnd.size()});
    return stream;
}

void ZipMemberStream::restartAt(size_t member)
{
    m_headersRead = std::min(member, m_modes.size());
    m_piece = m_headersRead < m_firstPieces.size() ? m_firstPieces[m_headersRead] : m_pieces.size() - 1;
    m_pieceDone = 0;
}

ZipMemberStream::~ZipMemberStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int ZipMemberStream::openReader(archive *reader)
{
    archive_read_support_format_zip_streamable(reader);
    archive_read_set_read_callback(reader, [](archive *handle, void *data, const void **block) -> la_ssize_t {
        return static_cast<ZipMemberStream *>(data)->nextBlock(handle, block);
    });
    archive_read_set_callback_data(reader, this);
    return archive_read_open1(reader);
}

void ZipMemberStream::completeEntry(archive_entry *entry)
{
    if (m_headersRead < m_modes.size())
        archive_entry_set_mode(entry, m_modes[m_headersRead]);
    ++m_headersRead;
}

long ZipMemberStream::nextBlock(archive *reader, const void **block)
{
    while (m_piece < m_pieces.size() && m_pieceDone == m_pieces[m_piece].size) {
        ++m_piece;
        m_pieceDone = 0;
    }
    if (m_piece == m_pieces.size())
        return 0;
    const Piece &piece = m_pieces[m_piece];
    if (!piece.bytes.isEmpty()) {
        *block = piece.bytes.constData() + m_pieceDone;
        const qint64 size = piece.size - m_pieceDone;
        m_pieceDone = piece.size;
        return long(size);
    }
    // The file's own bytes, a block at a time.
    const qint64 size = std::min(piece.size - m_pieceDone, blockSize);
    m_block.resize(size);
    if (!readExactly(m_fd, m_block.data(), size, piece.fileAt + m_pieceDone)) {
        archive_set_error(reader, errno, "Cannot read the ZIP member's data");
        return -1;
    }
    m_pieceDone += size;
    *block = m_block.constData();
    return long(size);
}
