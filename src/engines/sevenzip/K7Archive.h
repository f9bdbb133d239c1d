#pragma once

#include "K7ArchiveEntry.h"
#include "K7Delegates.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A 7z archive on disk, read and written through the 7zz program. Every call
// blocks the calling thread while 7zz runs (archive jobs call it on their
// archive's queue); nothing here touches the interface.
//
// Passwords reach 7zz on its standard input, never on its command line.
class K7Archive : public std::enable_shared_from_this<K7Archive>
{
public:
    using Ref = std::shared_ptr<K7Archive>;
    // Where an entry is to be extracted to: a full path under the folder
    // given to extractEntries; empty when it has no place.
    using Naming = std::function<QString(const K7ArchiveEntry::Ref &entry)>;

    // An archive split into the volumes, first volume first; nothing for no
    // volumes. Relative paths are taken against the working folder now: 7zz
    // runs in folders of its own.
    static Ref initWithPaths(const QStringList &paths);
    // A new archive to be written at the path.
    static Ref initWithPath(const QString &path);

    // The 7zz program used; see K7Process.
    static void setProgram(const QString &path);

    const QStringList &paths() const { return m_paths; }

    // Each entry of a listing with its index, as soon as it is read.
    using EntryHandler = std::function<void(const K7EntryRecord &record, qsizetype index)>;

    // Whether a listing is to stop now.
    using StopCheck = std::function<bool()>;

    // Lists the archive, answering the password prompt of an archive whose
    // names are encrypted with the password. False when it cannot be listed:
    // no file, no 7zz, a wrong or missing password for encrypted names, more
    // entries or names than the archive's size allows, stopped; the handler
    // may have been given entries before a failure.
    bool openWithPassword(const std::optional<QString> &password, const EntryHandler &onEntry = {},
                          const StopCheck &stopped = {});
    // Lists the archive again with the password last given to open. When the
    // listing of the open just before still stands, the handler gets its
    // entries from it.
    bool reload(const EntryHandler &onEntry = {}, const StopCheck &stopped = {});

    // The listed entries, made anew on each call (the archive keeps them in
    // a compact table); entryAt makes one, nothing outside the listing.
    QList<K7ArchiveEntry::Ref> entries() const;
    // Each listed entry in order, without an entry object per entry.
    void forEachEntry(const EntryHandler &visit) const;
    qsizetype entryCount() const;
    K7ArchiveEntry::Ref entryAt(qsizetype index) const;
    // The index of the first file whose data is encrypted; -1 for none.
    qsizetype firstEncryptedFile() const;
    bool encryptedHeader() const;
    bool encryptedFiles() const;
    // Why the last call failed, in 7zz's words where it gave any.
    QString lastError() const;

    // Writes the entries as a new archive at this object's path, replacing
    // what is there only once the archive is complete. Entries are either all
    // files on disk (named by their path below one common folder) or all
    // entries of one listed archive (that archive without its other
    // entries). level: 0 (store) to 5 (best); volumeSize 0 writes one file,
    // otherwise path.001, path.002, ... On failure or a stop nothing written
    // is left behind. The end is also reported to the delegate.
    bool createWithEntries(const QList<K7ArchiveEntry::Ref> &entries, bool solid,
                           const std::optional<QString> &password, bool headerEncryption, int level, quint64 volumeSize,
                           K7EntryCompressDelegate *delegate);

    // Extracts the file and link entries to the paths naming gives, all of
    // which must lie below atPath. 7zz writes into a private folder inside
    // atPath; each entry is then moved into place, through the one module
    // that decides output paths, without following links on the way (a
    // folder holding nothing but its entries moves in one piece). An
    // entry that fails is reported to the delegate and the rest go on; the
    // answer is false when any failed or the delegate stopped the run.
    bool extractEntries(const QList<K7ArchiveEntry::Ref> &entries, const QString &atPath, const Naming &naming,
                        const std::optional<QString> &password, K7EntryExtractDelegate *delegate);

    // Runs a full test of one entry with the password (verifyPassword).
    bool testEntry(const K7ArchiveEntry &entry, const QString &password);

private:
    // What tells that the first volume changed since it was listed.
    struct FileStamp
    {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        bool operator==(const FileStamp &) const = default;
    };

    using Table = std::shared_ptr<const K7EntryTable>;

    explicit K7Archive(const QStringList &paths);
    // The listing's table; replaced by a listing, never changed.
    Table table() const;
    static QList<K7ArchiveEntry::Ref> entriesOf(const Table &table, const Ref &archive);
    static std::optional<FileStamp> stampOf(const QString &path);

    void setError(const QString &error);
    // Keeps the error, tells the delegate, and answers false.
    bool failCompression(const QString &error, K7EntryCompressDelegate *delegate);
    bool createFromFiles(const QList<K7ArchiveEntry::Ref> &entries, const QStringList &switches,
                         const std::optional<QString> &password, K7EntryCompressDelegate *delegate);
    bool createFromArchive(const Ref &source, const QList<K7ArchiveEntry::Ref> &entries,
                           const std::optional<QString> &password, K7EntryCompressDelegate *delegate);
    // Runs 7zz to write the new archive at temporaryPath, in a private folder
    // beside the archive, the one folder it may write in (it reads only the
    // readable paths besides), and moves the result into place.
    bool runWrite(const QStringList &arguments, const QString &workingDirectory, const QStringList &readable,
                  const QString &temporaryPath, const std::optional<QString> &password,
                  K7EntryCompressDelegate *delegate);

    const QStringList m_paths;
    mutable QMutex m_mutex;
    Table m_entries;
    std::optional<QString> m_password;
    bool m_encryptedHeader = false;
    bool m_encryptedFiles = false;
    QString m_lastError;
    // Set by a listing, so that the reload that follows an open lists once.
    std::optional<FileStamp> m_listedStamp;
};
