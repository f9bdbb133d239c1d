#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>
#include <vector>

class QIODevice;
struct ZipDirectoryEntry;
class ZipMemberPlaces;

// Why a ZIP member is not written out (see ZipMemberFaults).
struct ZipMemberFault
{
    // `named`: no fault, but the local header gives the member's name in
    // another form (without the Unicode path the directory adds): the
    // member goes by the directory's name.
    enum class Kind { renamed, overlapping, oversized, named, special };
    Kind kind;
    size_t member = 0; // the member's place in the central directory's order
    // The member's bytes in the file: from its local header to the end of its data.
    qint64 begin = 0;
    qint64 end = 0;
    QByteArray centralName; // the name a listing shows
    QByteArray localName; // renamed: the name its local header gives, its Unicode path where it has one;
                          // overlapping: the member it overlaps
};

// The members of a ZIP file that are never extracted or copied:
//   - a member whose local header names it otherwise than the central
//     directory does (each header's name being its Unicode path where it
//     has one): the listing shows the directory's name, and a reader that
//     goes by the local header would write another;
//   - members whose stored bytes overlap another member's: an archive of a
//     few kilobytes can point thousands of members at the same compressed
//     data and inflate to terabytes (a possible zip bomb);
//   - a member whose stored bytes would run past the central directory's
//     start: its stated size is more than the archive holds;
//   - a member without data whose Unix mode makes it a device, a named pipe
//     or a socket, which the library lists as an empty file: never
//     extracted, though a rewrite copies it as it is.
// Worked out from the central directory's offsets and sizes and each
// member's local header.
class ZipMemberFaults
{
public:
    using Fault = ZipMemberFault;
    using Kind = ZipMemberFault::Kind;

    // Nothing when the file has no central directory that reads whole: the
    // library then reads the file on its own terms.
    static std::optional<ZipMemberFaults> read(const std::string &path);
    // The faults of the chosen members only, exactly as read() finds them,
    // for a few members of a large archive: the directory is read again, but
    // of the other members only those whose bytes could reach the chosen
    // ones' are kept and their local headers read.
    static std::optional<ZipMemberFaults> readOf(QIODevice &file, const ZipMemberPlaces &chosen);

    // The fault of the member whose bytes hold the position (where a reader
    // stands after that member's header, before its data), a refusing one
    // before `named`; nothing for a sound member.
    const Fault *faultAt(qint64 position) const;

    const std::vector<Fault> &faults() const { return m_faults; }

private:
    friend class ZipMemberPlaces;
    std::vector<Fault> m_faults;
};

// Members of a ZIP as its central directory gives them, noted header by
// header while it is read, and their faults judged among them.
class ZipMemberPlaces
{
public:
    // Notes the member whose header has this place in the directory's order.
    void note(size_t member, const ZipDirectoryEntry &entry);

    // The faults of the members noted, judged among themselves alone;
    // `dataEnd`: where the members' bytes must end (the directory's start).
    ZipMemberFaults faults(QIODevice &file, qint64 dataEnd) const;

private:
    friend class ZipMemberFaults;

    struct Place
    {
        size_t member = 0; // in the directory's order
        qint64 begin = 0; // where its local header lies
        quint64 compressedSize = 0;
        qsizetype nameAt = 0; // in m_names
        quint16 nameSize = 0;
        std::optional<quint16> unicodePathSize;
        bool special = false; // a device, named pipe or socket by its Unix mode, without data
    };

    QByteArrayView name(const Place &place) const;
    std::optional<QByteArrayView> unicodePath(const Place &place) const;

    std::vector<Place> m_places;
    // Each member's stored name, followed by its Unicode path when it has one.
    QByteArray m_names;
};
