#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

// Rewriting a ZIP file without decompressing anything: the members that stay
// are copied as stored, byte for byte (local header, data and whatever data
// descriptor follows), and a new central directory is written for them.

// One member as stored. A directory holds many: what its central header says
// is read there when asked, not kept twice.
struct ZipStoredMember
{
    // Its central header exactly as stored, extra fields and comment
    // included, in the directory its ZipStoredMembers holds.
    const char *header = nullptr;
    quint64 size = 0; // uncompressed
    // Its bytes in the file: from its local header to where the next member
    // (or the central directory) starts.
    qint64 begin = 0;
    qint64 end = 0;

    QByteArrayView centralHeader() const;
    QByteArrayView rawName() const;
    bool isFolder() const;
    // As CArchiveEntry::nameMarkedUtf8.
    bool nameMarkedUtf8() const;
    bool hasComment() const;
};

// The members of a ZIP file whose central directory checks out against them.
struct ZipStoredMembers
{
    ZipStoredMembers() = default;
    // Moved only: the members' views point into `directory`.
    ZipStoredMembers(ZipStoredMembers &&) = default;
    ZipStoredMembers &operator=(ZipStoredMembers &&) = default;

    QByteArray directory; // the central directory as stored, which the members point into
    QList<ZipStoredMember> members; // in directory order
    // Bytes before the first member (a self-extractor), kept as they are.
    qint64 front = 0;
    // Where members lie minus the offsets the directory records for them: a
    // prefix added without adjusting the offsets.
    qint64 offsetShift = 0;
    QByteArray comment; // the archive comment as stored
    // The encryption method the members share, as ZipEncryptionMethod gives it.
    std::optional<std::string> encryption;
};

// Empty when the file cannot be rewritten this way: no single-disk central
// directory found, an encrypted directory, an archive extra data record, or
// members the directory does not describe exactly (a local header missing,
// another name, overlapping members, bytes between members that no data
// descriptor explains, names the directory records only in an extra field).
std::optional<ZipStoredMembers> readZipStoredMembers(const QString &path);

// A new ZIP file written member by member, synced and closed by finish();
// deleted when it is dropped unfinished.
class ZipRawWriter
{
public:
    // Offsets are recorded as the source recorded them: the position minus
    // this shift.
    explicit ZipRawWriter(qint64 offsetShift);
    ~ZipRawWriter();
    ZipRawWriter(const ZipRawWriter &) = delete;
    ZipRawWriter &operator=(const ZipRawWriter &) = delete;

    // Creates the file (it must not exist) with the mode's permission bits.
    bool open(const QString &path, mode_t mode);
    // Told after each block the number of bytes copied; false stops the copy.
    // A copy that fails leaves the reason in errno (ENODATA: the source ends
    // before the member does).
    using Step = std::function<bool(qint64 copied)>;
    // Copies the bytes in front of the first member.
    bool copyFront(int source, qint64 length);
    // Copies the members from the source file, in order. Members that lie
    // one after another in the source go out in one copy, however small each
    // is. Their central headers are read again by finish(): the members and
    // the directory they point into must live until then.
    bool copyMembers(int source, std::span<const ZipStoredMember> members, const Step &step = {});
    // Writes the central directory (with ZIP64 records when the counts or
    // offsets need them) and the end record, syncs and closes the file.
    bool finish(const QByteArray &comment);
    // Closes and deletes the file.
    void discard();

private:
    bool copy(int source, qint64 from, qint64 length, const Step &step);
    bool write(const QByteArray &bytes);

    // Members copied one after another, and where the first of them went.
    struct CopiedRun
    {
        std::span<const ZipStoredMember> members;
        qint64 at;
    };

    qint64 m_offsetShift;
    QString m_path;
    int m_fd = -1;
    qint64 m_at = 0;
    bool m_copyFileRange = true;
    std::vector<CopiedRun> m_runs;
    quint64 m_entries = 0;
};
