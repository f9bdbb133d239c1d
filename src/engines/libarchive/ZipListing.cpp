#include "ZipListing.h"

#include "HugePages.h"
#include "LocalNames.h"
#include "ZipDirectory.h"
#include "ZipFormat.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <numeric>

using namespace ZipFormat;

namespace {

// What the extra fields of a header say about the listing.
struct ExtraNotes
{
    std::optional<QByteArrayView> unicodePath;
    std::optional<time_t> modifyTime;
    std::optional<time_t> createTime;
    // The field names a time whose value only the local header holds, or
    // the fields do not add up.
    bool unsettled = false;
};

ExtraNotes readExtra(const QByteArray &extra)
{
    ExtraNotes notes;
    const char *bytes = extra.constData();
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const quint16 id = le16(bytes + at);
        const qsizetype size = le16(bytes + at + 2);
        at += 4;
        if (size > extra.size() - at) {
            notes.unsettled = true;
            break;
        }
        const char *field = bytes + at;
        if (id == unicodePathExtraId && size >= 5) {
            // A version and the CRC of the stored name come before the path.
            notes.unicodePath = QByteArrayView(field + 5, size - 5);
        } else if (id == timestampExtraId && size >= 1) {
            // The times its flags name follow in order; the directory's copy
            // of the field usually keeps the modification time only, and
            // the creation time the listing shows would be in the local one.
            const quint8 flags = quint8(field[0]);
            qsizetype next = 1;
            const auto take = [&]() -> std::optional<time_t> {
                if (size - next < 4) {
                    next = size;
                    return std::nullopt;
                }
                const time_t value = qFromLittleEndian<quint32>(field + next);
                next += 4;
                return value;
            };
            if (flags & 0x01)
                notes.modifyTime = take();
            if (flags & 0x02)
                take();
            if (flags & 0x04)
                notes.createTime = take();
            if (((flags & 0x01) && !notes.modifyTime) || ((flags & 0x04) && !notes.createTime))
                notes.unsettled = true;
        }
        at += size;
    }
    return notes;
}

// An MS-DOS date and time, read as local time.
time_t dosTime(quint16 date, quint16 time)
{
    std::tm parts {};
    parts.tm_year = ((date >> 9) & 0x7F) + 80;
    parts.tm_mon = ((date >> 5) & 0x0F) - 1;
    parts.tm_mday = date & 0x1F;
    parts.tm_hour = (time >> 11) & 0x1F;
    parts.tm_min = (time >> 5) & 0x3F;
    parts.tm_sec = (time << 1) & 0x3E;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// The mode the stored attributes give: Unix modes from a Unix system's
// entry, the folder and read-only bits from an MS-DOS one, nothing from
// others.
mode_t storedMode(const ZipDirectoryEntry &entry)
{
    const int system = entry.versionMadeBy >> 8;
    if (system == unixSystem)
        return mode_t(entry.externalAttributes >> 16);
    if (system != dosSystem)
        return 0;
    mode_t mode = (entry.externalAttributes & 0x10) ? (folderType | 0775) : (fileType | 0664);
    if (entry.externalAttributes & 0x01)
        mode &= 0555;
    return mode;
}

bool isAscii(QByteArrayView name)
{
    return std::all_of(name.begin(), name.end(), [](char byte) { return uchar(byte) < 0x80; });
}

// Whether the name is UTF-8 as its flag says: some Windows tools set the
// flag on names in their legacy code page, which are read as unflagged ones.
bool flaggedUtf8(quint16 flags, QByteArrayView name)
{
    return (flags & utf8NameFlag) && name.isValidUtf8();
}

bool flaggedUtf8(const ZipDirectoryEntry &stored)
{
    return flaggedUtf8(stored.flags, stored.rawName);
}

// How the library hands the bytes of a name over in a UTF-8 locale: it
// replaces what is not valid UTF-8 and composes what is decomposed. A name
// stored wholly decomposed (as some systems write names) is listed composed,
// as the library lists it; one partly composed, whose composition this
// listing might not match, is left to the library. A NUL would cut the
// name, and a backslash may be turned into a separator.
enum class NameListing { asStored, composed, unsettled };

NameListing nameListing(QByteArrayView name, bool utf8, QByteArray &composed)
{
    if (name.isEmpty() || name.contains('\0') || name.contains('\\'))
        return NameListing::unsettled;
    if (!utf8 || isAscii(name))
        return NameListing::asStored;
    if (!name.isValidUtf8())
        return NameListing::unsettled;
    const QString text = QString::fromUtf8(name);
    const QString listed = text.normalized(QString::NormalizationForm_C);
    if (listed == text)
        return NameListing::asStored;
    if (text.normalized(QString::NormalizationForm_D) != text)
        return NameListing::unsettled;
    composed = listed.toUtf8();
    return NameListing::composed;
}

// The path and mode the library lists a directory header under, written
// over `path` (which keeps its room for the next one), and whether the path
// is the stored name composed; nothing when the header alone does not settle
// them (see listZipDirectory).
std::optional<NameListing> listPath(const ZipDirectoryEntry &stored, const ExtraNotes &extra, std::string &path,
                                    mode_t &mode)
{
    const QByteArrayView name = extra.unicodePath.value_or(QByteArrayView(stored.rawName));
    if (extra.unsettled || (stored.flags & (strongEncryptionFlag | maskedDirectoryFlag)) || stored.diskStart != 0)
        return std::nullopt;
    QByteArray composed;
    const NameListing listing = nameListing(name, extra.unicodePath || flaggedUtf8(stored), composed);
    if (listing == NameListing::unsettled)
        return std::nullopt;
    const QByteArrayView listed = listing == NameListing::composed ? QByteArrayView(composed) : name;
    path.assign(listed.data(), size_t(listed.size()));
    mode = storedMode(stored);
    if (mode == 0)
        mode = 0664;
    if ((mode & typeMask) != folderType) {
        if (path.back() == '/')
            mode = (mode & ~typeMask) | folderType | 0111;
        else if ((mode & typeMask) == 0)
            mode |= fileType;
    }
    if ((mode & typeMask) == folderType && path.back() != '/')
        path += '/';
    if ((mode & typeMask) == linkType)
        return std::nullopt;
    return listing;
}

// One directory header as the library lists it, written over `entry` (whose
// name keeps its room for the next one); false when the header alone does
// not settle that (see listZipDirectory). Archives made at once share their
// times: `lastDosTime` keeps the last one worked out.
bool listEntry(const ZipDirectoryEntry &stored, std::optional<std::pair<quint32, time_t>> &lastDosTime,
               CArchiveEntry &entry)
{
    const ExtraNotes extra = readExtra(stored.extra);
    std::string pathname = std::move(entry.pathname);
    entry = CArchiveEntry();
    entry.pathname = std::move(pathname);
    const std::optional<NameListing> listing = listPath(stored, extra, entry.pathname, entry.mode);
    if (!listing)
        return false;
    // A name stored decomposed is, as listed, another name than the same
    // bytes stored composed: the other form of them.
    entry.nameMarkedUtf8 = *listing != NameListing::composed
        && zipNameMarkedUtf8(QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())), stored.flags,
                             extra.unicodePath.has_value());
    entry.size = int64_t(stored.uncompressedSize);
    entry.encrypted = (stored.flags & encryptedFlag) ? 1 : 0;
    if (extra.modifyTime) {
        entry.modifyTime = *extra.modifyTime;
    } else {
        const quint32 key = quint32(stored.dosDate) << 16 | stored.dosTime;
        if (!lastDosTime || lastDosTime->first != key)
            lastDosTime.emplace(key, dosTime(stored.dosDate, stored.dosTime));
        entry.modifyTime = lastDosTime->second;
    }
    entry.createTime = extra.createTime.value_or(0);
    if (stored.comment)
        entry.comment = stored.comment->toStdString();
    return true;
}

bool isFolder(const CArchiveEntry &entry)
{
    return (entry.mode & typeMask) == folderType;
}

// Counts the entry into the listing's totals.
void count(ZipListing &listing, const CArchiveEntry &entry)
{
    if (isFolder(entry)) {
        ++listing.folderCount;
    } else {
        ++listing.fileCount;
        listing.encrypted = listing.encrypted || ((entry.mode & typeMask) == fileType && entry.encrypted);
    }
}

// The library converts names to the locale's encoding; in a UTF-8 one that
// leaves valid names as they are.
bool utf8Locale()
{
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

} // namespace

bool zipNameMarkedUtf8(QByteArrayView name, quint16 flags, bool unicodePath)
{
    return !isAscii(name) && (unicodePath || flaggedUtf8(flags, name));
}

std::optional<ZipListing> listZipDirectory(const std::string &path, const std::function<bool()> &goOn)
{
    QFile file;
    if (!LocalNames::openForReading(file, LocalNames::decode(path.c_str())))
        return std::nullopt;
    return listZipDirectory(file, goOn);
}

std::optional<ZipListing> listZipDirectory(QIODevice &file, const std::function<bool()> &goOn)
{
    if (!utf8Locale())
        return std::nullopt;

    // In directory order, and where each member lies.
    std::vector<CArchiveEntry> listed;
    std::vector<qint64> places;
    bool settled = true;
    bool anyComment = false;
    // Names as stored where the listed name differs, by directory position,
    // for matching comments as the library's listing does.
    QHash<size_t, QByteArray> storedNames;
    std::optional<std::pair<quint32, time_t>> lastDosTime;
    ZipEncryptionMethod encryptionMethod;
    const auto expect = [&](quint64 headers) {
        listed.reserve(size_t(headers));
        places.reserve(size_t(headers));
        adviseHugePages(listed.data(), listed.capacity() * sizeof(CArchiveEntry));
    };
    const auto visit = [&](const ZipDirectoryEntry &stored) {
        encryptionMethod.note(stored);
        CArchiveEntry entry;
        settled = (!goOn || goOn()) && listEntry(stored, lastDosTime, entry);
        if (!settled)
            return false;
        anyComment = anyComment || entry.comment;
        if (QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())) != stored.rawName)
            storedNames.insert(listed.size(), stored.rawName);
        listed.push_back(std::move(entry));
        places.push_back(stored.localHeaderAt);
        return true;
    };
    const std::optional<ZipDirectory> directory = readZipDirectoryWhile(file, visit, expect);
    if (!settled || !directory || !directory->complete() || listed.empty())
        return std::nullopt;

    // The library lists the members in the order they lie in the file.
    std::vector<size_t> order;
    const auto before = [&](size_t a, size_t b) { return places[a] < places[b]; };
    if (!std::is_sorted(places.begin(), places.end())) {
        order.resize(listed.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), before);
    }
    const auto placed = [&](size_t i) { return order.empty() ? i : order[i]; };
    for (size_t i = 0; i < listed.size(); ++i) {
        const qint64 at = places[placed(i)];
        if (at < 0 || at >= directory->start || (i > 0 && at == places[placed(i - 1)]))
            return std::nullopt;
    }

    // Comments go by name: same-named entries take them in directory order.
    QHash<QByteArray, QList<std::optional<std::string>>> commentsByName;
    if (anyComment) {
        for (size_t i = 0; i < listed.size(); ++i) {
            CArchiveEntry &entry = listed[i];
            const QByteArray name = storedNames.value(i, QByteArray::fromStdString(entry.pathname));
            commentsByName[name].append(std::move(entry.comment));
            entry.comment.reset();
        }
    }

    ZipListing listing;
    listing.encryptionMethod = encryptionMethod.method();
    listing.dataBeforeArchive = places[placed(0)] != 0 || directory->prefixShift != 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        CArchiveEntry &entry = listed[placed(i)];
        if (anyComment) {
            const auto found = commentsByName.find(QByteArray::fromStdString(entry.pathname));
            if (found != commentsByName.end() && !found->isEmpty()) {
                std::optional<std::string> comment = found->takeFirst();
                if (comment && !comment->empty())
                    entry.comment = std::move(comment);
            }
        }
        count(listing, entry);
    }
    if (order.empty()) {
        listing.entries = std::move(listed);
    } else {
        listing.entries.reserve(listed.size());
        for (const size_t i : order)
            listing.entries.push_back(std::move(listed[i]));
    }
    if (directory->archiveComment && !directory->archiveComment->isEmpty())
        listing.comment = directory->archiveComment->toStdString();
    return listing;
}

std::optional<ZipDirectory>
readZipListedPaths(QIODevice &file,
                   const std::function<void(const ZipDirectoryEntry &, const std::string &path, mode_t mode)> &visit)
{
    if (!utf8Locale())
        return std::nullopt;
    bool settled = true;
    std::string path;
    mode_t mode = 0;
    const auto each = [&](const ZipDirectoryEntry &stored) {
        if (!settled)
            return;
        if (listPath(stored, readExtra(stored.extra), path, mode))
            visit(stored, path, mode);
        else
            settled = false;
    };
    std::optional<ZipDirectory> directory = readZipDirectory(file, each);
    if (!settled || !directory || !directory->complete())
        return std::nullopt;
    return directory;
}

ZipStream streamZipDirectory(const std::string &path, const std::function<void(size_t entries)> &expect,
                             const std::function<bool(const CArchiveEntry &)> &take, ZipListing &listing)
{
    QFile file;
    if (!utf8Locale() || !LocalNames::openForReading(file, LocalNames::decode(path.c_str())))
        return ZipStream::notListed;

    ZipStream outcome = ZipStream::listed;
    std::optional<qint64> firstPlace;
    qint64 lastPlace = -1;
    bool anyComment = false;
    bool anyRenamed = false;
    std::optional<std::pair<quint32, time_t>> lastDosTime;
    ZipEncryptionMethod encryptionMethod;
    CArchiveEntry entry;
    // The walk ends with the first entry that settles the outcome otherwise.
    const auto visit = [&](const ZipDirectoryEntry &stored) {
        encryptionMethod.note(stored);
        if (!listEntry(stored, lastDosTime, entry)) {
            outcome = ZipStream::notListed;
            return false;
        }
        anyComment = anyComment || entry.comment;
        anyRenamed
            = anyRenamed || QByteArrayView(entry.pathname.data(), qsizetype(entry.pathname.size())) != stored.rawName;
        // Members out of the directory's order, or comments that may go to
        // another entry of the same name: the whole listing decides those.
        if (stored.localHeaderAt <= lastPlace || (anyComment && anyRenamed)) {
            outcome = ZipStream::stopped;
            return false;
        }
        if (entry.comment && entry.comment->empty())
            entry.comment.reset();
        firstPlace = firstPlace.value_or(stored.localHeaderAt);
        lastPlace = stored.localHeaderAt;
        count(listing, entry);
        if (!take(entry))
            outcome = ZipStream::stopped;
        return outcome == ZipStream::listed;
    };
    const auto sized = [&](quint64 headers) { expect(size_t(headers)); };
    const std::optional<ZipDirectory> directory = readZipDirectoryWhile(file, visit, sized);
    if (outcome != ZipStream::listed)
        return outcome;
    if (!directory || !directory->complete() || !firstPlace || *firstPlace < 0 || lastPlace >= directory->start)
        return ZipStream::notListed;
    listing.encryptionMethod = encryptionMethod.method();
    listing.dataBeforeArchive = *firstPlace != 0 || directory->prefixShift != 0;
    if (directory->archiveComment && !directory->archiveComment->isEmpty())
        listing.comment = directory->archiveComment->toStdString();
    return ZipStream::listed;
}

bool zipLegacyNamesFromDosOrWindows(const std::string &path)
{
    QFile file;
    if (!LocalNames::openForReading(file, LocalNames::decode(path.c_str())))
        return false;
    bool anyLegacy = false;
    bool allFromDosOrWindows = true;
    const auto visit = [&](const ZipDirectoryEntry &stored) {
        // A name flagged UTF-8 that is not was written by a tool in its own
        // page, not in the system's OEM page.
        const QByteArrayView name(stored.rawName);
        if ((stored.flags & utf8NameFlag) || isAscii(name))
            return;
        anyLegacy = true;
        const int system = stored.versionMadeBy >> 8;
        allFromDosOrWindows = allFromDosOrWindows
            && (system == dosSystem || system == hpfsSystem || system == ntfsSystem || system == infoZipNtfsSystem
                || system == vfatSystem);
    };
    const std::optional<ZipDirectory> directory = readZipDirectory(file, visit);
    return directory && anyLegacy && allFromDosOrWindows;
}

bool zipDirectoryMisleadsLibrary(const std::string &path)
{
    QFile file;
    if (!LocalNames::openForReading(file, LocalNames::decode(path.c_str())))
        return false;
    bool falseFlag = false;
    const auto visit = [&](const ZipDirectoryEntry &stored) {
        falseFlag = falseFlag || ((stored.flags & utf8NameFlag) && !flaggedUtf8(stored));
    };
    const std::optional<ZipDirectory> directory = readZipDirectory(file, visit);
    return directory && (falseFlag || (directory->complete() && !directory->endRecordHolds));
}
