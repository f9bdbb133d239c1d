#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QIODevice;

// One central-directory entry: its name exactly as stored (entries are matched
// by these bytes, so nothing is decoded) and its comment.
struct ZipEntryComment
{
    QByteArray rawName;
    // Cut at the first NUL; absent when the stored length is 0.
    std::optional<QByteArray> comment;

    friend bool operator==(const ZipEntryComment &, const ZipEntryComment &) = default;
};

// One central-directory header: every field as stored, except that sizes and
// the local header's offset are taken from the ZIP64 extra field where the
// header defers to it, and the offset is moved by the directory's
// `prefixShift`.
struct ZipDirectoryEntry
{
    QByteArray rawName;
    std::optional<QByteArray> comment; // cut at the first NUL; absent when its length is 0
    quint16 versionMadeBy = 0; // the high byte names the system that made the entry
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
    quint32 diskStart = 0;
    quint16 internalAttributes = 0;
    quint32 externalAttributes = 0;
    qint64 localHeaderAt = 0; // where the entry's local header starts in the file
    QByteArray extra;
    qint64 headerAt = 0; // where the header starts in the file
    // The whole header as stored (fixed fields, name, extra field and
    // comment), for a visitor: it is valid only during the visit.
    QByteArrayView storedHeader;
};

// A ZIP file's central directory, found by its end record or the ZIP64 form
// of it and read by walking its headers from its start to that record.
struct ZipDirectory
{
    std::optional<QByteArray> archiveComment; // as in ZipComments
    // In directory order; see ZipComments for a directory that breaks off.
    // Empty when the headers were handed to a visitor instead.
    QList<ZipDirectoryEntry> entries;
    quint64 headersRead = 0;
    // What the end record says: a hint, since the count wraps around in an
    // archive of more than 65,535 entries written without a ZIP64 record.
    quint64 declaredEntries = 0;
    // The headers read fill the directory up to its end record.
    bool reachedEnd = false;
    // The end record's count and size agree with the headers read: readers
    // that go by them alone find the same directory.
    bool endRecordHolds = false;
    qint64 start = 0; // where the directory starts in the file
    qint64 end = 0; // where it ends: the ZIP64 end record or the end record is there
    qint64 endRecordAt = 0;
    std::optional<qint64> zip64RecordAt;
    // Data put before the archive without its offsets adjusted (a
    // self-extractor made by prepending) moves every stored offset by this
    // much; it is 0 for an archive whose offsets point where things are.
    qint64 prefixShift = 0;
    // The directory's bytes, for a reading that keeps them: the headers
    // handed to its visitor lie there, one after another from the start.
    QByteArray headers;

    // Every header was read: they run up to the end record, or as many as it
    // declares were read.
    bool complete() const { return reachedEnd || headersRead == declaredEntries; }
};

struct ZipComments
{
    // The comment of the end record, cut at the first NUL; absent when its
    // stored length is 0. A length running past the end of the file gives
    // the bytes that are there.
    std::optional<QByteArray> archiveComment;
    // In central-directory order. A header that is cut off, malformed (a ZIP64
    // field it defers to missing) or runs past the directory ends the list:
    // only the entries before it are given.
    QList<ZipEntryComment> entries;

    friend bool operator==(const ZipComments &, const ZipComments &) = default;
};

// Reads the archive comment and the entry comments of a ZIP file, bytes as
// stored, from its end record (or the ZIP64 form of it) and central directory.
// Data before the archive (a self-extractor) is allowed, with or without
// offsets adjusted for it. Nothing is read beyond the device's end, and what
// is kept is bounded by the device's size, whatever it holds.
//
// Empty when the device is not a seekable, readable one, when no end record
// describes a directory found in it, or when the directory is split across
// disks. The device's position is moved.
std::optional<ZipComments> readZipComments(QIODevice &file);
std::optional<ZipComments> readZipComments(const QString &path);

// Whether the ZIP file has no end record that describes a directory where
// one can be: it was cut before its end. An end record in its last bytes
// whose directory lies inside a member's data (a stored ZIP's, in a file cut
// after it) does not count; one whose fields do not check out does.
bool zipLacksEndRecord(QIODevice &file);

// The same reading, with everything the directory says of each entry.
std::optional<ZipDirectory> readZipDirectory(QIODevice &file);
std::optional<ZipDirectory> readZipDirectory(const QString &path);
// The same reading, each header handed to `visit` as it is read instead of
// kept: a large directory is never held whole. The entry handed over is
// reused for the next header. `expect`, when given, is told first how many
// headers the directory can hold: the declared count, bounded by its size.
// With `keepHeaders`, the directory is read in one block kept in `headers`,
// and each header's storedHeader stays valid as long as that.
std::optional<ZipDirectory> readZipDirectory(QIODevice &file,
                                             const std::function<void(const ZipDirectoryEntry &)> &visit,
                                             const std::function<void(quint64 headers)> &expect = {},
                                             bool keepHeaders = false);
// The same, for as long as `visit` answers true: the walk ends at the header
// it refused, which is not counted among those read.
std::optional<ZipDirectory> readZipDirectoryWhile(QIODevice &file,
                                                  const std::function<bool(const ZipDirectoryEntry &)> &visit,
                                                  const std::function<void(quint64 headers)> &expect = {},
                                                  bool keepHeaders = false);

// The encryption method a ZIP's members share, gathered header by header:
// "" while none is encrypted, else "zipcrypt", "aes128" or "aes256"; nothing
// once two methods mix or one turns up that no writer here makes.
class ZipEncryptionMethod
{
public:
    void note(const ZipDirectoryEntry &entry);
    const std::optional<std::string> &method() const { return m_method; }

private:
    std::optional<std::string> m_method = std::string();
};

// Gives a ZIP file (as the archive library writes it: no data before it) the
// archive comment and one comment per directory entry, in directory order,
// and syncs it. False, with the file possibly changed, when its directory
// cannot be read whole, the counts differ or a write fails.
bool writeZipComments(const QString &path, const std::optional<QByteArray> &archiveComment,
                      const QList<std::optional<QByteArray>> &entryComments);

// Exactly `size` bytes of the file at `at` into `into`. False when they cannot
// be read, with errno saying why (EIO when the file ends first).
bool readExactly(int fd, char *into, qint64 size, qint64 at);
