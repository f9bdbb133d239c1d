/*
 * Turns disk files and listed records into 7z entries. A disk file is examined with lstat, so
 * links are not followed. A listed entry holds its record, a weak link to its archive and its
 * index. Password checks go through the archive's testEntry, and stored permissions are applied
 * with chmod once lstat shows no link.
 */
#include "K7ArchiveEntry.h"

#include "K7Archive.h"
#include "LocalNames.h"

#include <sys/stat.h>

K7ArchiveEntry::K7ArchiveEntry(K7EntryRecord record, const std::shared_ptr<K7Archive> &archive, qsizetype index)
    : m_record(std::move(record))
    , m_archive(archive)
    , m_index(index)
{
}

K7ArchiveEntry::Ref K7ArchiveEntry::archiveEntryWithFileName(const QString &fileName, const QString &filePath)
{
    struct stat info
    {
    };
    // An empty name, or a path lstat cannot examine, gives nullptr.
    if (fileName.isEmpty() || ::lstat(LocalNames::encode(filePath).constData(), &info) != 0)
        return nullptr;
    Ref entry(new K7ArchiveEntry);
    entry->m_record.name = fileName;
    entry->m_record.isDirectory = S_ISDIR(info.st_mode);
    entry->m_record.mode = quint16(info.st_mode);
    entry->m_record.uncompressedSize = entry->m_record.isDirectory ? 0 : qint64(info.st_size);
    // Nanoseconds are cut to milliseconds: 5 s and 999999999 ns give 5999 ms.
    entry->m_record.modificationDate
        = QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
    entry->m_sourcePath = filePath;
    return entry;
}

bool K7ArchiveEntry::isSymbolicLink() const
{
    return S_ISLNK(m_record.mode);
}

bool K7ArchiveEntry::verifyPassword(const QString &password) const
{
    const std::shared_ptr<K7Archive> archive = m_archive.lock();
    // False once the archive is gone, since the entry holds it only weakly.
    return archive && archive->testEntry(*this, password);
}

bool K7ArchiveEntry::assignStatMode(const QString &path) const
{
    // Keeps permission, set-id and sticky bits and drops the type bits: 0100755 becomes 0755.
    const mode_t permissions = m_record.mode & 07777;
    if (m_record.mode == 0 || isSymbolicLink())
        return true;
    const QByteArray name = LocalNames::encode(path);
    struct stat info
    {
    };
    // A link at the path is never followed.
    if (::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    return ::chmod(name.constData(), permissions) == 0;
}
