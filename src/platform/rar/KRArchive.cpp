/*
 * Reads RAR archives, possibly split into volumes, through libarchive, and writes their entries
 * into a folder. KRArchive::open checks the first volume's leading bytes and reads the header
 * facts separately. Listing and extraction each open a fresh Reader over all volumes and walk the
 * headers in order, joining each libarchive entry to its header facts through HeaderMatcher to
 * build a KRFileInfo. Extraction places each entry inside the resolved root, writes files,
 * folders, symlinks and hard links, and gives folders their modes and dates only at the end. Hard
 * links whose target was not written wait in waitingLinks, and a second pass over a new reader
 * writes the target's data at the first link's path.
 */
#include "KRArchive.h"

#include "EntryPaths.h"
#include "FileWrites.h"
#include "KRArchiveProgress.h"
#include "LibraryWarnings.h"
#include "ReadBudget.h"
#include "SystemError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The leading bytes of the two RAR formats; pathIsARAR reads as many bytes as the longer one
// holds, so a file shorter than the shorter signature matches neither.
const QByteArray rar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray rar5Signature("Rar!\x1A\x07\x01\x00", 8);

// Each Extraction reads entry data through one buffer of this size (256 KiB), asking
// archive_read_data for at most this much per call.
constexpr size_t dataBufferSize = 256 * 1024;

// Lets unique_ptr free a libarchive reader with archive_read_free.
struct ReaderDeleter
{
    void operator()(archive *reader) const { archive_read_free(reader); }
};

// A reader and the input it reads, freed in that order.
class Reader
{
public:
    // The volume names are encoded for the file system and handed to the budgeted input; nothing
    // is attached to the reader until open.
    Reader(const QStringList &volumes, ReadBudget *budget)
    {
        std::vector<std::string> names;
        names.reserve(size_t(volumes.size()));
        for (const QString &volume : volumes)
            names.push_back(QFile::encodeName(volume).toStdString());
        m_input = std::make_unique<BudgetedInput>(names, budget);
        m_reader.reset(archive_read_new());
    }
    archive *get() const { return m_reader.get(); }
    // False after a failed open, which is how callers of openReader learn that the volumes could
    // not be read.
    explicit operator bool() const { return m_reader != nullptr; }
    // False, with the reader dropped, when the volumes cannot be opened.
    bool open(QString *error)
    {
        // The error text is copied before the reset, because resetting frees the reader that holds
        // it.
        if (m_input->open(m_reader.get()) == ARCHIVE_OK)
            return true;
        if (error)
            *error = QString::fromUtf8(archive_error_string(m_reader.get()));
        m_reader.reset();
        return false;
    }

private:
    // Declared before m_reader, so it is destroyed after the reader that reads from it.
    std::unique_ptr<BudgetedInput> m_input;
    std::unique_ptr<archive, ReaderDeleter> m_reader;
};

// A reader over every volume in order (nothing with the reason when they
// cannot be opened), its reading counted against the budget when one is given.
Reader openReader(const QStringList &volumes, QString *error, ReadBudget *budget = nullptr)
{
    // Formats must be enabled before open, and both RAR 4 and RAR 5 are accepted. The result of
    // open is not checked here: callers test the returned Reader, which is null after a failure.
    Reader reader(volumes, budget);
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    reader.open(error);
    return reader;
}

QString readerError(archive *reader)
{
    const char *text = archive_error_string(reader);
    return text ? QString::fromUtf8(text) : QCoreApplication::translate("KRArchive", "The archive cannot be read.");
}

// A header was read: ARCHIVE_WARN still yields an entry, while any other status (end of archive or
// a failure) ends the walk.
bool isHeader(int status)
{
    return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

// The reader's warnings are kept for the log.
void logWarning(int status, archive *reader)
{
    if (status == ARCHIVE_WARN)
        std::fprintf(stdout, "KRArchive: %s\n", qPrintable(readerError(reader)));
}

// Finds the header facts of each listed entry: the readers list entries in
// header order, so the index decides, checked against the name where the
// header's name can be compared.
class HeaderMatcher
{
public:
    explicit HeaderMatcher(const QList<RarHeaderEntry> &entries)
        : m_entries(entries)
    {
    }

    // Tries the header at the same index first, accepting it when that header has no name or the
    // trimmed names agree. Otherwise it builds a name-to-index map on first need and looks the
    // name up there. For example, libarchive's "docs/" at index 3 matches header 3 named "docs".
    // With duplicate names the last index wins, and an unknown name gives null.
    const RarHeaderEntry *match(qsizetype index, const std::optional<QString> &filename)
    {
        const QString name = filename ? trimmed(*filename) : QString();
        if (index < m_entries.size()) {
            const RarHeaderEntry &candidate = m_entries.at(index);
            if (candidate.name.isNull() || trimmed(candidate.name) == name)
                return &candidate;
        }
        if (m_byName.isEmpty()) {
            for (qsizetype i = 0; i < m_entries.size(); ++i) {
                if (!m_entries.at(i).name.isNull())
                    m_byName.insert(trimmed(m_entries.at(i).name), i);
            }
        }
        const auto found = m_byName.constFind(name);
        return found == m_byName.cend() ? nullptr : &m_entries.at(*found);
    }

private:
    // Drops every trailing slash, so "a//" and "a" compare equal.
    static QString trimmed(QString name)
    {
        while (name.endsWith(u'/'))
            name.chop(1);
        return name;
    }

    // A reference, so the matcher must not outlive the entries list it was given.
    const QList<RarHeaderEntry> &m_entries;
    QHash<QString, qsizetype> m_byName;
};

// Uses libarchive's UTF-8 name when there is one, and otherwise decodes the raw name with the
// file-system encoding. The hard-link target is tested first, so an entry that has one is a hard
// link whatever its file type; any other kind stays file.
KRFileInfo makeInfo(archive_entry *entry, qsizetype index, HeaderMatcher &matcher)
{
    KRFileInfo info;
    if (const char *name = archive_entry_pathname_utf8(entry))
        info.filename = QString::fromUtf8(name);
    else if (const char *raw = archive_entry_pathname(entry))
        info.filename = QFile::decodeName(raw);
    const RarHeaderEntry *header = matcher.match(index, info.filename);

    if (const char *target = archive_entry_hardlink_utf8(entry)) {
        info.kind = KRFileInfo::Kind::hardlink;
        info.linkTarget = QString::fromUtf8(target);
    } else if (archive_entry_filetype(entry) == AE_IFDIR) {
        info.kind = KRFileInfo::Kind::directory;
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
        info.kind = KRFileInfo::Kind::symlink;
        if (const char *target = archive_entry_symlink_utf8(entry))
            info.linkTarget = QString::fromUtf8(target);
    }
    // A non-file kind without a reported size counts as 0. A file without one keeps its default
    // size, and writeFile checks the written length only when the size is not negative.
    if (archive_entry_size_is_set(entry))
        info.uncompressedSize = archive_entry_size(entry);
    else if (info.kind != KRFileInfo::Kind::file)
        info.uncompressedSize = 0;
    // The packed size comes only from the header facts, never from libarchive.
    if (header)
        info.compressedSize = header->packedSize;
    // Seconds and nanoseconds become milliseconds: 1000 s with 750000000 ns gives 1000000 + 750 =
    // 1000750 ms.
    if (archive_entry_mtime_is_set(entry))
        info.timestamp = QDateTime::fromMSecsSinceEpoch(
            qint64(archive_entry_mtime(entry)) * 1000 + archive_entry_mtime_nsec(entry) / 1000000, Qt::UTC);
    info.permissions = archive_entry_perm(entry);
    // The entry counts as encrypted when either libarchive or the header facts say so.
    info.isEncryptedWithPassword = archive_entry_is_data_encrypted(entry) > 0 || (header && header->encrypted);
    return info;
}

// The process's file-creation mask, read once.
mode_t creationMask()
{
    // Cached in a function-local static, which C++ initialises once even when several threads call
    // this.
    static const mode_t mask = FileWrites::creationMask();
    return mask;
}

// Only the permission bits are kept, so setuid, setgid and sticky are dropped. An entry with no
// bits gets 0777 for a folder and 0666 otherwise, and then the creation mask applies: permissions
// 0 on a file with mask 022 give 0644.
mode_t modeFor(const KRFileInfo &info)
{
    mode_t mode = info.permissions & 0777;
    if (mode == 0)
        mode = info.isDirectory() ? 0777 : 0666;
    return mode & ~creationMask();
}

// Without a timestamp, UTIME_OMIT leaves the file's time as it is.
timespec modificationTime(const KRFileInfo &info)
{
    if (!info.timestamp)
        return {0, UTIME_OMIT};
    return FileWrites::timespecFromMSecs(info.timestamp->toMSecsSinceEpoch());
}

// One extraction: where entries may go, what was written, what failed.
class Extraction
{
public:
    Extraction(archive *reader, QString root, QString resolvedRoot)
        : m_reader(reader)
        , m_root(std::move(root))
        , m_resolvedRoot(std::move(resolvedRoot))
        , m_buffer(dataBufferSize)
    {
    }

    // Writes the current entry; the reason when it failed.
    std::optional<QString> write(const KRFileInfo &info, const QString &outPath)
    {
        // Only a path inside the root after cleaning is placed; a naming result outside the
        // prefix, or one EntryPaths::place refuses, fails. The root itself, as a folder, is
        // skipped without error. Example: root /out and outPath /out/a/../b clean to /out/b, whose
        // relative part b is placed under the resolved root.
        const QString clean = QDir::cleanPath(outPath);
        if (clean == m_root && info.isDirectory())
            return std::nullopt;
        const QString prefix = m_root.endsWith(u'/') ? m_root : m_root + u'/';
        const std::optional<QString> placed
            = clean.startsWith(prefix) ? EntryPaths::place(m_resolvedRoot, clean.mid(prefix.size())) : std::nullopt;
        if (!placed)
            return QCoreApplication::translate("KRArchive", "The entry cannot be placed safely inside the folder.");
        // Checked after placement, so an unsafe path reports that reason first. Encrypted folders
        // are still made, since they hold no data.
        if (info.isEncryptedWithPassword && !info.isDirectory()) {
            encryptionMet = true;
            return KRArchive::encryptionNotSupportedMessage();
        }
        const QByteArray path = QFile::encodeName(*placed);
        // Parent folders made here are not recorded in m_folders, so they get no entry's mode or
        // date.
        if (!QDir().mkpath(QFileInfo(*placed).path()))
            return QCoreApplication::translate("KRArchive", "The folder for the entry cannot be created.");

        switch (info.kind) {
        case KRFileInfo::Kind::directory:
            return writeDirectory(info, path);
        case KRFileInfo::Kind::symlink:
            return writeSymlink(info, path);
        case KRFileInfo::Kind::hardlink:
            return writeHardLink(info, path);
        case KRFileInfo::Kind::file:
            break;
        }
        // Written files are recorded in m_written, so later hard links can join them.
        const std::optional<QString> failure = writeFile(info, path);
        if (!failure)
            m_written.insert(info.entryPath(), path);
        return failure;
    }

    // Folders get their modes and dates last: entries written into them
    // afterwards would change their dates, and a read-only folder would refuse
    // them.
    void finishFolders()
    {
        // Runs in reverse order of writing, so a child recorded after its parent is finished
        // before the parent can turn read-only. O_DIRECTORY with O_NOFOLLOW skips any path that is
        // no longer a real folder, and failures are ignored.
        for (auto folder = m_folders.crbegin(); folder != m_folders.crend(); ++folder) {
            const int fd = ::open(folder->path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            ::fchmod(fd, folder->mode);
            const timespec times[2] = {{0, UTIME_OMIT}, folder->modified};
            ::futimens(fd, times);
            ::close(fd);
        }
    }

    // Set when an encrypted entry with data is met; extractFiles then reports the encryption
    // message once instead of once per entry.
    bool encryptionMet = false;
    // The reader failed fatally on an entry's data: its state is undefined,
    // so it is asked for no other header.
    bool failedFatally = false;

private:
    // A folder whose mode and modification time finishFolders applies at the end.
    struct Folder
    {
        QByteArray path;
        mode_t mode;
        timespec modified;
    };

    // Makes room for a new item at path: nothing there, or a non-folder that
    // is removed (an earlier entry may have put a link there).
    static std::optional<QString> clearDestination(const QByteArray &path)
    {
        // lstat is used so a link in the way is removed itself, never followed. ENOENT means the
        // place is free, and a folder is never removed.
        struct stat existing = {};
        if (::lstat(path.constData(), &existing) != 0)
            return errno == ENOENT ? std::nullopt : std::optional<QString>(systemError(errno));
        if (S_ISDIR(existing.st_mode))
            return QCoreApplication::translate("KRArchive", "A folder is in the way.");
        if (::unlink(path.constData()) != 0)
            return systemError(errno);
        return std::nullopt;
    }

    std::optional<QString> writeDirectory(const KRFileInfo &info, const QByteArray &path)
    {
        // A non-folder in the way is removed, while an existing folder is kept and reused. The
        // folder is made 0700 so entries can be written into it, and finishFolders later replaces
        // that with its recorded mode.
        struct stat existing = {};
        if (::lstat(path.constData(), &existing) == 0 && !S_ISDIR(existing.st_mode) && ::unlink(path.constData()) != 0)
            return systemError(errno);
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return systemError(errno);
        m_folders.push_back({path, modeFor(info), modificationTime(info)});
        return std::nullopt;
    }

    std::optional<QString> writeSymlink(const KRFileInfo &info, const QByteArray &path)
    {
        // The target must stay inside the resolved root, judged from the link's own place, before
        // anything at the path is removed.
        if (!info.linkTarget || info.linkTarget->isEmpty())
            return QCoreApplication::translate("KRArchive", "The link has no target.");
        if (!EntryPaths::linkStaysInside(m_resolvedRoot, QFile::decodeName(path), *info.linkTarget))
            return QCoreApplication::translate("KRArchive", "The link points outside the destination folder.");
        if (const auto failure = clearDestination(path))
            return failure;
        if (::symlink(info.linkTarget->toUtf8().constData(), path.constData()) != 0)
            return systemError(errno);
        if (info.timestamp)
            FileWrites::setModificationDate(QFile::decodeName(path), *info.timestamp);
        return std::nullopt;
    }

    // A hard link joins a file this extraction wrote. One whose target was
    // not chosen waits for the target's data (writeLinkedData).
    std::optional<QString> writeHardLink(const KRFileInfo &info, const QByteArray &path)
    {
        // The target is normalized and looked up among the entries already written. A link whose
        // target has not been written by now, including one with no target, waits under the
        // target's path.
        const QString target = EntryPaths::normalized(info.linkTarget.value_or(QString()), false);
        const auto source = m_written.constFind(target);
        if (source == m_written.cend()) {
            waitingLinks[target].append({info, path});
            return std::nullopt;
        }
        if (const auto failure = clearDestination(path))
            return failure;
        if (::link(source->constData(), path.constData()) != 0)
            return systemError(errno);
        // The link itself is recorded, so later links to it join the same file.
        m_written.insert(info.entryPath(), path);
        return std::nullopt;
    }

public:
    struct WaitingLink
    {
        KRFileInfo info;
        QByteArray path;
    };
    // Hard links whose target was not extracted, by the target's entry path.
    QHash<QString, QList<WaitingLink>> waitingLinks;

    // Writes the current entry, the target of waiting links, as the first of
    // them, and joins the others to it; the failures by link.
    QList<std::pair<KRFileInfo, QString>> writeLinkedData(const KRFileInfo &target)
    {
        // take removes the list, so each target's links are served once. The target's data goes to
        // the first link's path, and the other links become hard links to it through
        // writeHardLink, which now finds the target in m_written. Example: with links b and c to
        // a, a's data is written at b's path and c is linked to b's file. If the data cannot be
        // written, every waiting link fails with that reason.
        QList<std::pair<KRFileInfo, QString>> failures;
        const QList<WaitingLink> links = waitingLinks.take(target.entryPath());
        if (links.isEmpty())
            return failures;
        if (const std::optional<QString> failure = writeFile(target, links.constFirst().path)) {
            for (const WaitingLink &link : links)
                failures.append({link.info, *failure});
            return failures;
        }
        m_written.insert(target.entryPath(), links.constFirst().path);
        for (const WaitingLink &link : links.mid(1)) {
            if (const std::optional<QString> failure = writeHardLink(link.info, link.path))
                failures.append({link.info, *failure});
        }
        return failures;
    }

private:
    // Reads the current entry's data to its end, so it must run right after that entry's header
    // and only once per header.
    std::optional<QString> writeFile(const KRFileInfo &info, const QByteArray &path)
    {
        if (const auto failure = clearDestination(path))
            return failure;
        // Written under its own name, which the progress polling watches; a
        // failed entry is removed, so nothing partial stays under that name.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // O_EXCL with O_NOFOLLOW fails if anything, a link included, appeared at the path after
        // clearDestination. The file starts at 0600 and gets its own mode only once its data is
        // complete.
        if (fd < 0)
            return systemError(errno);
        std::optional<QString> failure;
        qint64 total = 0;
        la_ssize_t count = 0;
        // A write failure stops the reading and leaves the rest of the entry's data unread;
        // libarchive skips it at the next header.
        while ((count = archive_read_data(m_reader, m_buffer.data(), m_buffer.size())) > 0) {
            if (!FileWrites::writeAll(fd, m_buffer.data(), size_t(count))) {
                failure = systemError(errno);
                break;
            }
            total += count;
        }
        // Only a negative count means a read failure. ARCHIVE_FATAL marks the reader unusable, so
        // extractFiles stops asking for headers, while lesser failures let the walk go on.
        if (!failure && count < 0) {
            failure = readerError(m_reader);
            failedFatally = count == ARCHIVE_FATAL;
        }
        // The reader may end cleanly on data that a missing or cut volume
        // left short.
        if (!failure && info.uncompressedSize >= 0 && total != info.uncompressedSize)
            failure = QCoreApplication::translate("KRArchive",
                                                  "The data ends early: a volume may be missing or cut short.");
        // Mode and time are set through the open descriptor only on success, and failures in
        // setting them are ignored.
        if (!failure) {
            ::fchmod(fd, modeFor(info));
            const timespec times[2] = {{0, UTIME_OMIT}, modificationTime(info)};
            ::futimens(fd, times);
        }
        // A close failure counts like a write failure, and any failure removes the partial file.
        if (::close(fd) != 0 && !failure)
            failure = systemError(errno);
        if (failure)
            ::unlink(path.constData());
        return failure;
    }

    // Not owned: the Reader that made it must outlive this extraction.
    archive *m_reader;
    const QString m_root;
    const QString m_resolvedRoot;
    std::vector<char> m_buffer;
    // Entry path to the file written for it, for hard links.
    QHash<QString, QByteArray> m_written;
    // Folders in the order they were written, for finishFolders.
    std::vector<Folder> m_folders;
};

// Marks the progress finished however the extraction ends.
struct FinishedMark
{
    // A reference to the caller's pointer, so the mark must not outlive extractFiles; markFinished
    // runs on every return path, including early failures.
    const std::shared_ptr<KRArchiveProgress> &progress;
    ~FinishedMark()
    {
        if (progress)
            progress->markFinished();
    }
};

} // namespace

KRArchive::KRArchive(QStringList volumes, RarHeaders headers)
    : m_volumes(std::move(volumes))
    , m_headers(std::move(headers))
{
}

// Reads up to the longer signature's length and accepts either format's signature at the start. A
// missing, non-regular or unreadable path gives false.
bool KRArchive::pathIsARAR(const QString &path)
{
    // Only regular files: opening a pipe would wait for its writer.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(rar5Signature.size());
    return head.startsWith(rar4Signature) || head.startsWith(rar5Signature);
}

QString KRArchive::encryptionNotSupportedMessage()
{
    return QCoreApplication::translate("KRArchive", "Encrypted RAR archives are not supported.");
}

std::unique_ptr<KRArchive> KRArchive::open(const QStringList &volumes, QString *error)
{
    // Only the first volume's leading bytes are checked, but the header facts are read from every
    // volume before the archive object exists.
    if (volumes.isEmpty() || !pathIsARAR(volumes.constFirst())) {
        if (error)
            *error = QCoreApplication::translate("KRArchive", "The file is not a RAR archive.");
        return nullptr;
    }
    return std::unique_ptr<KRArchive>(new KRArchive(volumes, RarHeaderReader::readVolumes(volumes)));
}

int KRArchive::encrypted() const
{
    return m_headers.encryption();
}

std::optional<QString> KRArchive::readComment() const
{
    return m_headers.comment;
}

// Sums the on-disk sizes of all volumes; if any volume is missing, the total is unknown rather
// than partial.
std::optional<qint64> KRArchive::compressedSize() const
{
    qint64 total = 0;
    for (const QString &volume : m_volumes) {
        const QFileInfo file(volume);
        if (!file.exists())
            return std::nullopt;
        total += file.size();
    }
    return total;
}

// Archives with encrypted headers are refused before any reader opens. Each header is counted
// against the budget first; a refused header ends the walk as fatal, and the reason then comes
// from the budget rather than the reader. Only a walk that reaches the end of the archive gives a
// list, and a partial list is dropped.
std::optional<QList<KRFileInfo>> KRArchive::listFileInfo(QString *error, ReadBudget *budget) const
{
    QString failure;
    if (m_headers.headersEncrypted) {
        failure = encryptionNotSupportedMessage();
    } else if (Reader reader = openReader(m_volumes, &failure, budget)) {
        HeaderMatcher matcher(m_headers.entries);
        QList<KRFileInfo> infos;
        archive_entry *entry = nullptr;
        int status = ARCHIVE_OK;
        while (isHeader(status = archive_read_next_header(reader.get(), &entry))) {
            if (budget && !budget->noteHeader()) {
                status = ARCHIVE_FATAL;
                break;
            }
            logWarning(status, reader.get());
            // infos.size() equals the number of headers read so far, which is the index
            // HeaderMatcher expects.
            infos.append(makeInfo(entry, infos.size(), matcher));
        }
        if (status == ARCHIVE_EOF)
            return infos;
        failure = budget && budget->spent() ? budget->reason() : readerError(reader.get());
    }
    if (error)
        *error = failure;
    return std::nullopt;
}

// Returns true only when no failure was collected. Every chosen entry is still tried, and the
// failures go to error joined one per line.
bool KRArchive::extractFiles(const Filter &filter, const QString &atPath, const Naming &naming,
                             const std::shared_ptr<KRArchiveProgress> &progress, const std::function<void()> &finish,
                             QString *error) const
{
    const FinishedMark mark {progress};
    QStringList failures;
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (m_headers.headersEncrypted)
        return fail(encryptionNotSupportedMessage());
    // prepareTarget gives the real path that entries and link targets are placed against, while
    // the cleaned atPath is kept to match the paths naming produces.
    const std::optional<QString> resolvedRoot = EntryPaths::prepareTarget(atPath);
    if (!resolvedRoot)
        return fail(QCoreApplication::translate("KRArchive", "The folder %1 cannot be created.").arg(atPath));
    QString openFailure;
    const Reader reader = openReader(m_volumes, &openFailure);
    if (!reader)
        return fail(openFailure);

    const QString root = QDir::cleanPath(atPath);
    Extraction extraction(reader.get(), root, *resolvedRoot);
    HeaderMatcher matcher(m_headers.entries);
    archive_entry *entry = nullptr;
    int status = ARCHIVE_OK;
    // The index counts every header, filtered or not, so it stays aligned with the header facts.
    // After a fatal data failure, no further header is read.
    for (qsizetype index = 0;
         !extraction.failedFatally && isHeader(status = archive_read_next_header(reader.get(), &entry)); ++index) {
        logWarning(status, reader.get());
        const KRFileInfo info = makeInfo(entry, index, matcher);
        if (filter && !filter(info))
            continue;
        // A structural warning on a header marks its entry as failed, and the entry is not
        // written.
        if (status == ARCHIVE_WARN && isStructuralHeaderWarning(readerError(reader.get()).toStdString())) {
            failures.append(info.filename.value_or(QStringLiteral("?")) + QStringLiteral(": ")
                            + readerError(reader.get()));
            continue;
        }
        const QString entryPath = info.entryPath();
        // An entry that names the root folder itself is skipped.
        if (entryPath.isEmpty() && info.isDirectory())
            continue;
        const QString outPath = naming ? naming(info) : root + u'/' + entryPath;
        // The progress may decline an entry, which is then skipped without counting as a failure.
        if (progress && !progress->startProcessFile(info, outPath))
            continue;
        const std::optional<QString> failure = extraction.write(info, outPath);
        // Completion is reported even for a failed entry, with an unknown size counted as 0.
        if (progress)
            progress->completeFile(info, outPath, std::max<qint64>(info.uncompressedSize, 0));
        // Encryption failures are left to encryptionMet, so the message appears once.
        if (failure && *failure != encryptionNotSupportedMessage())
            failures.append(info.filename.value_or(QStringLiteral("?")) + QStringLiteral(": ") + *failure);
    }
    // A walk that ended before the end of the archive reports the reader's error, unless a fatal
    // data failure already reported it for its entry.
    if (status != ARCHIVE_EOF && !extraction.failedFatally)
        failures.append(readerError(reader.get()));
    // Hard links chosen without their targets: a second pass brings the data.
    if (status == ARCHIVE_EOF && !extraction.waitingLinks.isEmpty()) {
        // A new reader starts again from the first volume. Its Extraction takes over the waiting
        // links with an empty written map, and the pass ends once no link waits. No filter applies
        // here, so a target that was filtered out is written only at its links' paths.
        if (const Reader again = openReader(m_volumes, &openFailure)) {
            Extraction targets(again.get(), root, *resolvedRoot);
            targets.waitingLinks = std::move(extraction.waitingLinks);
            HeaderMatcher targetMatcher(m_headers.entries);
            for (qsizetype index = 0; !targets.failedFatally && !targets.waitingLinks.isEmpty()
                 && isHeader(archive_read_next_header(again.get(), &entry));
                 ++index) {
                const KRFileInfo info = makeInfo(entry, index, targetMatcher);
                // Only unencrypted files carry data for links; other kinds are passed over.
                if (info.kind == KRFileInfo::Kind::file && !info.isEncryptedWithPassword) {
                    for (const auto &[link, failure] : targets.writeLinkedData(info))
                        failures.append(link.filename.value_or(QStringLiteral("?")) + QStringLiteral(": ") + failure);
                }
            }
            // Links still waiting after the pass, or all of them when the reader cannot reopen,
            // are reported as failures below.
            extraction.waitingLinks = std::move(targets.waitingLinks);
        }
        for (const auto &links : std::as_const(extraction.waitingLinks)) {
            for (const auto &link : links)
                failures.append(
                    link.info.filename.value_or(QStringLiteral("?")) + QStringLiteral(": ")
                    + QCoreApplication::translate("KRArchive", "The file the link points to was not extracted."));
        }
    }
    // Folder modes and dates are applied even when entries failed.
    extraction.finishFolders();
    if (extraction.encryptionMet)
        failures.prepend(encryptionNotSupportedMessage());
    if (!failures.isEmpty())
        return fail(failures.join(u'\n'));
    // The progress is marked finished here, and finish is called, only when the extraction fully
    // succeeded.
    if (progress)
        progress->markFinished();
    if (finish)
        finish();
    return true;
}
