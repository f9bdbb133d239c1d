#include "ZipMemberFaults.h"

#include "LocalNames.h"
#include "ZipDirectory.h"
#include "ZipFormat.h"

#include <QByteArrayView>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <utility>

using namespace ZipFormat;

namespace {

// Local headers lie close together in most archives: they are read in
// windows of this size rather than one read each.
constexpr qint64 windowSize = 1 << 20;
// Room for the extra fields most local headers carry (times, Unix ids).
constexpr qint64 expectedExtraSize = 64;

// The path of the Unicode path field in an extra field block (after its
// version and the CRC of the stored name); nothing when it has none.
std::optional<QByteArrayView> unicodePathField(QByteArrayView extra)
{
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const quint16 size = le<quint16>(extra, at + 2);
        if (at + 4 + size > extra.size())
            break;
        if (le<quint16>(extra, at) == unicodePathExtraId && size >= 5)
            return extra.sliced(at + 4 + 5, size - 5);
        at += 4 + size;
    }
    return std::nullopt;
}

// Reads a file's bytes through a window that moves forward as they are asked for.
class WindowedReader
{
public:
    explicit WindowedReader(QIODevice &file)
        : m_file(file)
    {
    }

    // Exactly `size` bytes at `pos`, valid until the next call; nothing
    // when the file does not hold them. When the window must move, it is
    // read from `pos` on up to `until` (at least `size` bytes).
    std::optional<QByteArrayView> bytes(qint64 pos, qint64 size, qint64 until = 0)
    {
        // A directory may name any offset: one whose bytes would end past
        // the largest position is held by no file.
        if (pos < 0 || pos > std::numeric_limits<qint64>::max() - size)
            return std::nullopt;
        if (pos < m_at || pos + size > m_at + m_window.size()) {
            if (!m_file.seek(pos))
                return std::nullopt;
            m_window = m_file.read(std::max(size, until - pos));
            m_at = pos;
        }
        if (pos + size > m_at + m_window.size())
            return std::nullopt;
        return QByteArrayView(m_window).sliced(pos - m_at, size);
    }

private:
    QIODevice &m_file;
    QByteArray m_window;
    qint64 m_at = 0;
};

// The most bytes a local header can take: its fixed fields, and a name and
// an extra field of the largest size.
constexpr qint64 largestLocalHeader = localHeaderSize + 2 * 0xFFFF;
// A member whose offset and sizes keep below this ends where they say: its
// end is worked out without wrapping around or being cut at the limit.
constexpr qint64 plainReach = std::numeric_limits<qint64>::max() / 4;

// Where a member's bytes end: after its local header and its data.
qint64 memberEnd(qint64 begin, qint64 headerSize, quint64 compressedSize)
{
    return qint64(
        std::min(quint64(begin) + quint64(headerSize) + compressedSize, quint64(std::numeric_limits<qint64>::max())));
}

// What a member's local header says of it.
struct LocalHeader
{
    // With its name and extra field; where it cannot be read, as long as
    // the directory's name makes it (the reader fails the member itself).
    qint64 size = 0;
    std::optional<QByteArray> otherName; // the name it gives, where the directory gives another
    bool alike = true; // the two names are one, in different forms
};

// The local header of the member at `begin` that the directory names so;
// a window that must move is read up to `until`.
LocalHeader readLocalHeader(WindowedReader &reader, qint64 begin, QByteArrayView centralName,
                            std::optional<QByteArrayView> centralPath, qint64 until)
{
    LocalHeader local {localHeaderSize + centralName.size(), std::nullopt};
    const std::optional<QByteArrayView> fixed = reader.bytes(begin, localHeaderSize, until);
    if (!fixed || le<quint32>(*fixed, 0) != localHeaderSignature)
        return local;
    const qint64 nameSize = le<quint16>(*fixed, 26);
    const qint64 extraSize = le<quint16>(*fixed, 28);
    const std::optional<QByteArrayView> header = reader.bytes(begin, localHeaderSize + nameSize + extraSize);
    if (!header)
        return local;
    local.size = header->size();
    const QByteArrayView name = header->sliced(localHeaderSize, nameSize);
    const std::optional<QByteArrayView> path = unicodePathField(header->sliced(localHeaderSize + nameSize));
    // Each header names the member by its Unicode path where it has one: the
    // two name it alike when those names agree, or when they store the same
    // name and only one of them adds a Unicode form of it.
    const QByteArrayView localPath = path.value_or(name);
    const QByteArrayView centralShown = centralPath.value_or(centralName);
    if (name == centralName && localPath == centralShown)
        return local;
    local.otherName = localPath.toByteArray();
    local.alike = localPath == centralShown || (name == centralName && !(path && centralPath));
    return local;
}

// Where a member's bytes may end at the furthest, whatever its local header
// says; nothing where its offset is negative or its sizes come near the
// limits, so that its bytes may lie anywhere.
std::optional<qint64> reach(qint64 begin, quint64 compressedSize)
{
    if (begin < 0 || begin > plainReach || compressedSize > quint64(plainReach))
        return std::nullopt;
    return begin + largestLocalHeader + qint64(compressedSize);
}

// The members whose bytes could meet some chosen members' bytes: two
// members' bytes can meet only where each begins before the other ends.
class Neighbourhood
{
public:
    // `chosen`: where each chosen member's bytes begin and end; no end where
    // they may lie anywhere (see reach).
    explicit Neighbourhood(const std::vector<std::pair<qint64, std::optional<qint64>>> &chosen)
    {
        m_spans.reserve(chosen.size());
        for (const auto &[begin, end] : chosen) {
            if (!end) {
                m_everything = true;
                return;
            }
            m_spans.emplace_back(begin, *end);
        }
        std::sort(m_spans.begin(), m_spans.end());
        for (size_t n = 1; n < m_spans.size(); ++n)
            m_spans[n].second = std::max(m_spans[n].second, m_spans[n - 1].second);
    }

    bool holds(qint64 begin, quint64 compressedSize) const
    {
        const std::optional<qint64> furthest = reach(begin, compressedSize);
        if (m_everything || !furthest)
            return true;
        const auto beginningBefore = std::partition_point(m_spans.cbegin(), m_spans.cend(),
                                                          [&](const auto &chosen) { return chosen.first < *furthest; });
        return beginningBefore != m_spans.cbegin() && std::prev(beginningBefore)->second > begin;
    }

private:
    // The chosen members' spans by where they begin, each end raised to the
    // furthest of those beginning no later.
    std::vector<std::pair<qint64, qint64>> m_spans;
    bool m_everything = false;
};

} // namespace

std::optional<ZipMemberFaults> ZipMemberFaults::read(const std::string &path)
{
    QFile file;
    if (!LocalNames::openForReading(file, LocalNames::decode(path.c_str())))
        return std::nullopt;
    ZipMemberPlaces places;
    size_t member = 0;
    const auto note = [&](const ZipDirectoryEntry &entry) { places.note(member++, entry); };
    const std::optional<ZipDirectory> directory = readZipDirectory(file, note);
    if (!directory || !directory->complete())
        return std::nullopt;
    return places.faults(file, directory->start);
}

std::optional<ZipMemberFaults> ZipMemberFaults::readOf(QIODevice &file, const ZipMemberPlaces &chosen)
{
    std::vector<std::pair<qint64, std::optional<qint64>>> spans;
    std::vector<size_t> chosenMembers;
    WindowedReader reader(file);
    for (const ZipMemberPlaces::Place &place : chosen.m_places) {
        std::optional<qint64> end;
        if (reach(place.begin, place.compressedSize)) {
            const qint64 headerSize
                = readLocalHeader(reader, place.begin, chosen.name(place), chosen.unicodePath(place), 0).size;
            end = memberEnd(place.begin, headerSize, place.compressedSize);
        }
        spans.emplace_back(place.begin, end);
        chosenMembers.push_back(place.member);
    }
    std::sort(chosenMembers.begin(), chosenMembers.end());
    // A member's faults depend on its own headers and on the members whose
    // bytes meet its: judged among those, it is judged as among all.
    const Neighbourhood neighbourhood(spans);
    ZipMemberPlaces judged;
    size_t member = 0;
    const auto note = [&](const ZipDirectoryEntry &entry) {
        if (neighbourhood.holds(entry.localHeaderAt, entry.compressedSize))
            judged.note(member, entry);
        ++member;
    };
    const std::optional<ZipDirectory> directory = readZipDirectory(file, note);
    if (!directory || !directory->complete())
        return std::nullopt;
    ZipMemberFaults result = judged.faults(file, directory->start);
    std::erase_if(result.m_faults, [&](const Fault &fault) {
        return !std::binary_search(chosenMembers.cbegin(), chosenMembers.cend(), fault.member);
    });
    return result;
}

void ZipMemberPlaces::note(size_t member, const ZipDirectoryEntry &entry)
{
    Place place {member, entry.localHeaderAt, entry.compressedSize, m_names.size(), quint16(entry.rawName.size()), {}};
    const mode_t type = mode_t(entry.externalAttributes >> 16) & S_IFMT;
    // A member with data is a file whatever its mode says: zip marks what it
    // read from a pipe (its standard input) as a named pipe, and unzip and the
    // library write such members as files.
    place.special = entry.versionMadeBy >> 8 == unixSystem && entry.uncompressedSize == 0
        && (S_ISFIFO(type) || S_ISCHR(type) || S_ISBLK(type) || S_ISSOCK(type));
    m_names += entry.rawName;
    if (const std::optional<QByteArrayView> path = unicodePathField(entry.extra)) {
        place.unicodePathSize = quint16(path->size());
        m_names.append(*path);
    }
    m_places.push_back(place);
}

QByteArrayView ZipMemberPlaces::name(const Place &place) const
{
    return QByteArrayView(m_names).sliced(place.nameAt, place.nameSize);
}

std::optional<QByteArrayView> ZipMemberPlaces::unicodePath(const Place &place) const
{
    if (!place.unicodePathSize)
        return std::nullopt;
    return QByteArrayView(m_names).sliced(place.nameAt + place.nameSize, *place.unicodePathSize);
}

ZipMemberFaults ZipMemberPlaces::faults(QIODevice &file, qint64 dataEnd) const
{
    // In file order.
    std::vector<const Place *> members(m_places.size());
    std::transform(m_places.cbegin(), m_places.cend(), members.begin(), [](const Place &place) { return &place; });
    std::stable_sort(members.begin(), members.end(),
                     [](const Place *a, const Place *b) { return a->begin < b->begin; });

    ZipMemberFaults result;
    // Each member's bytes, in file order. A local header that cannot be read
    // is left to the reader, which fails the member itself.
    std::vector<std::pair<qint64, qint64>> spans;
    spans.reserve(members.size());
    WindowedReader reader(file);
    // The local headers are about as long as the directory's names make
    // them: a window holds those lying within windowSize of the first. An
    // offset no file reaches is counted at plainReach, where no header is
    // read, so that the sums cannot wrap around.
    const auto placed = [&](size_t n) { return std::clamp(members[n]->begin, qint64(0), plainReach); };
    const auto headerEnd
        = [&](size_t n) { return placed(n) + localHeaderSize + members[n]->nameSize + expectedExtraSize; };
    size_t reach = 0; // the headers before this one, in file order, fit the window from the current one
    for (size_t n = 0; n < members.size(); ++n) {
        const Place &member = *members[n];
        const QByteArrayView centralName = name(member);
        const std::optional<QByteArrayView> centralPath = unicodePath(member);
        reach = std::max(reach, n + 1);
        while (reach < members.size() && headerEnd(reach) - placed(n) <= windowSize)
            ++reach;
        const LocalHeader local = readLocalHeader(reader, member.begin, centralName, centralPath,
                                                  std::max(headerEnd(n), headerEnd(reach - 1)));
        qint64 end = memberEnd(member.begin, local.size, member.compressedSize);
        // Data said to run past the members' end is not there: the member
        // fails, and only its header counts where it lies. A header not
        // among the members is the reader's to fail.
        if (member.begin >= 0 && member.begin < dataEnd && end > dataEnd) {
            end = memberEnd(member.begin, local.size, 0);
            const QByteArray shown = centralPath.value_or(centralName).toByteArray();
            result.m_faults.push_back(
                {ZipMemberFault::Kind::oversized, member.member, member.begin, end, shown, shown});
        }
        spans.emplace_back(member.begin, end);
        if (local.otherName)
            result.m_faults.push_back({local.alike ? ZipMemberFault::Kind::named : ZipMemberFault::Kind::renamed,
                                       member.member, member.begin, end,
                                       centralPath.value_or(centralName).toByteArray(), *local.otherName});
        if (member.special)
            result.m_faults.push_back({ZipMemberFault::Kind::special,
                                       member.member,
                                       member.begin,
                                       end,
                                       centralPath.value_or(centralName).toByteArray(),
                                       {}});
    }

    // A member that starts before an earlier one ends overlaps it: both are
    // faults, each naming the first member found to share its bytes.
    std::optional<size_t> furthest; // the span reaching furthest so far
    std::vector<std::optional<size_t>> overlapped(spans.size());
    for (size_t n = 0; n < spans.size(); ++n) {
        if (furthest && spans[n].first < spans[*furthest].second) {
            overlapped[n] = overlapped[n].value_or(*furthest);
            overlapped[*furthest] = overlapped[*furthest].value_or(n);
        }
        if (!furthest || spans[n].second > spans[*furthest].second)
            furthest = n;
    }
    const auto shown = [&](size_t n) { return unicodePath(*members[n]).value_or(name(*members[n])).toByteArray(); };
    for (size_t n = 0; n < spans.size(); ++n) {
        if (overlapped[n])
            result.m_faults.push_back({ZipMemberFault::Kind::overlapping, members[n]->member, spans[n].first,
                                       spans[n].second, shown(n), shown(*overlapped[n])});
    }
    return result;
}

const ZipMemberFaults::Fault *ZipMemberFaults::faultAt(qint64 position) const
{
    const Fault *found = nullptr;
    for (const Fault &fault : m_faults) {
        if (fault.begin < position && position <= fault.end
            && (!found || found->kind == Kind::named || found->kind == Kind::special))
            found = &fault;
    }
    return found;
}
