#pragma once

#include "K7Listing.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class K7Archive;

// One entry of a 7z archive: either listed from an archive on disk, or a file
// on disk that is to be written into a new archive.
class K7ArchiveEntry
{
public:
    using Ref = std::shared_ptr<K7ArchiveEntry>;

    // A file to put into a new archive under the name; the file itself is
    // examined without following a link. Nothing when it cannot be examined.
    static Ref archiveEntryWithFileName(const QString &fileName, const QString &filePath);

    // An entry as the listing of the archive shows it, at that index.
    K7ArchiveEntry(K7EntryRecord record, const std::shared_ptr<K7Archive> &archive, qsizetype index);

    const QString &name() const { return m_record.name; }
    bool isDirectory() const { return m_record.isDirectory; }
    qint64 compressedSize() const { return m_record.compressedSize; }
    qint64 uncompressedSize() const { return m_record.uncompressedSize; }
    // A 16-bit Unix file mode with its type bits; 0 when none is stored.
    quint16 mode() const { return m_record.mode; }
    bool isSymbolicLink() const;
    const std::optional<QDateTime> &modificationDate() const { return m_record.modificationDate; }
    const std::optional<QDateTime> &creationDate() const { return m_record.creationDate; }
    bool encrypted() const { return m_record.encrypted; }

    // The archive the entry was listed from, and its place there.
    std::shared_ptr<K7Archive> archive() const { return m_archive.lock(); }
    qsizetype index() const { return m_index; }
    // The file a new entry is read from.
    const std::optional<QString> &sourcePath() const { return m_sourcePath; }

    // Whether the password opens this entry: its data is decompressed in
    // full and checked, because a partial test accepts wrong passwords.
    bool verifyPassword(const QString &password) const;
    // Gives the extracted item at the path the entry's stored permissions; a
    // link is left alone. True when there was nothing to do.
    bool assignStatMode(const QString &path) const;

private:
    K7ArchiveEntry() = default;

    K7EntryRecord m_record;
    std::weak_ptr<K7Archive> m_archive;
    qsizetype m_index = -1;
    std::optional<QString> m_sourcePath;
};
