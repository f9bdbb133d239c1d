#include "ZipMemberFaults.h"

#include "ZipDirectory.h"

#include <QByteArrayView>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

constexpr quint32 localHeaderSignature = 0x04034B50;
constexpr qint64 localHeaderSize = 30;
constexpr quint16 unicodePathExtraId = 0x7075;
// Local headers lie close together in most archives: they are read in
// windows of this size rather than one read each.
constexpr qint64 windowSize = 1 << 20;
// Room for the extra fields most local headers carry (times, Unix ids).
constexpr qint64 expectedExtraSize = 64;

template<typename T> T le(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}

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
    explicit WindowedReader(QFile &file)
        : m_file(file)
    {
    }

    // Exactly `size` bytes at `pos`, valid until the next call; nothing
    // when the file does not hold them. When the window must move, it is
    // read from `pos` on up to `until` (at least `size` bytes).
    std::optional<QByteArrayView> bytes(qint64 pos, qint64 size, qint64 until = 0)
    {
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
    QFile &m_file;
    QByteArray m_window;
    qint64 m_at = 0;
};

struct Member
{
    QByteArray name;
    std::optional<QByteArray> unicodePath;
    qint64 begin = 0;
    quint64 compressedSize = 0;
};

} // namespace

std::optional<ZipMemberFaults> ZipMemberFaults::read(const std::string &path)
{
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::vector<Member> members;
    const auto visit = [&](const ZipDirectoryEntry &entry) {
        const std::optional<QByteArrayView> unicodePath = unicodePathField(entry.extra);
        members.push_back({entry.rawName, unicodePath ? std::optional(unicodePath->toByteArray()) : std::nullopt,
                           entry.localHeaderAt, entry.compressedSize});
    };
    const auto expect = [&](quint64 headers) { members.reserve(size_t(headers)); };
    const std::optional<ZipDirectory> directory = readZipDirectory(file, visit, expect);
    if (!directory || !directory->complete())
        return std::nullopt;

    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].begin < members[b].begin; });

    ZipMemberFaults result;
    // Each member's bytes, in file order. A local header that cannot be read
    // is left to the reader, which fails the member itself.
    std::vector<std::pair<qint64, qint64>> spans;
    spans.reserve(order.size());
    WindowedReader reader(file);
    // The local headers are about as long as the directory's names make
    // them: a window holds those lying within windowSize of the first.
    const auto headerEnd = [&](size_t n) {
        return members[order[n]].begin + localHeaderSize + members[order[n]].name.size() + expectedExtraSize;
    };
    size_t reach = 0; // the headers before this one, in file order, fit the window from the current one
    for (size_t n = 0; n < order.size(); ++n) {
        const Member &member = members[order[n]];
        reach = std::max(reach, n + 1);
        while (reach < order.size() && headerEnd(reach) - member.begin <= windowSize)
            ++reach;
        qint64 headerSize = localHeaderSize + member.name.size();
        std::optional<QByteArray> localName; // when it differs from the directory's
        const std::optional<QByteArrayView> fixed
            = reader.bytes(member.begin, localHeaderSize, std::max(headerEnd(n), headerEnd(reach - 1)));
        if (fixed && le<quint32>(*fixed, 0) == localHeaderSignature) {
            const qint64 nameSize = le<quint16>(*fixed, 26);
            const qint64 extraSize = le<quint16>(*fixed, 28);
            if (const auto header = reader.bytes(member.begin, localHeaderSize + nameSize + extraSize)) {
                headerSize = header->size();
                const QByteArrayView name = header->sliced(localHeaderSize, nameSize);
                const std::optional<QByteArrayView> path = unicodePathField(header->sliced(localHeaderSize + nameSize));
                if (name != member.name || path.has_value() != member.unicodePath.has_value()
                    || (path && *path != *member.unicodePath))
                    localName = path.value_or(name).toByteArray();
            }
        }
        const quint64 end = std::min(quint64(member.begin) + quint64(headerSize) + member.compressedSize,
                                     quint64(std::numeric_limits<qint64>::max()));
        spans.emplace_back(member.begin, qint64(end));
        if (localName)
            result.m_faults.push_back(
                {Kind::renamed, member.begin, qint64(end), member.unicodePath.value_or(member.name), *localName});
    }

    // A member that starts before an earlier one ends overlaps it: both are faults.
    std::optional<size_t> furthest; // the span reaching furthest so far
    std::vector<bool> overlapping(spans.size());
    for (size_t n = 0; n < spans.size(); ++n) {
        if (furthest && spans[n].first < spans[*furthest].second)
            overlapping[n] = overlapping[*furthest] = true;
        if (!furthest || spans[n].second > spans[*furthest].second)
            furthest = n;
    }
    for (size_t n = 0; n < spans.size(); ++n) {
        if (overlapping[n]) {
            const Member &member = members[order[n]];
            const QByteArray &name = member.unicodePath ? *member.unicodePath : member.name;
            result.m_faults.push_back({Kind::overlapping, spans[n].first, spans[n].second, name, name});
        }
    }
    return result;
}

const ZipMemberFaults::Fault *ZipMemberFaults::faultAt(qint64 position) const
{
    const auto found = std::find_if(m_faults.cbegin(), m_faults.cend(), [position](const Fault &fault) {
        return fault.begin < position && position <= fault.end;
    });
    return found == m_faults.cend() ? nullptr : &*found;
}
