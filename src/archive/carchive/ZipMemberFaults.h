#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

// Why a ZIP member is not written out (see ZipMemberFaults).
struct ZipMemberFault
{
    enum class Kind { renamed, overlapping };
    Kind kind;
    // The member's bytes in the file: from its local header to the end of its data.
    qint64 begin = 0;
    qint64 end = 0;
    QByteArray centralName; // the name a listing shows
    QByteArray localName; // the name its local header gives
};

// The members of a ZIP file that are never extracted or copied:
//   - a member whose local header names it otherwise than the central
//     directory does: the listing shows the directory's name, and a reader
//     that goes by the local header would write another;
//   - members whose stored bytes overlap another member's: an archive of a
//     few kilobytes can point thousands of members at the same compressed
//     data and inflate to terabytes (a possible zip bomb).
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

    // The fault of the member whose bytes hold the position (where a reader
    // stands after that member's header, before its data); nothing for a
    // sound member.
    const Fault *faultAt(qint64 position) const;

    const std::vector<Fault> &faults() const { return m_faults; }

private:
    std::vector<Fault> m_faults;
};
