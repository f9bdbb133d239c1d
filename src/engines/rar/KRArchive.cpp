#include "KRArchive.h"

#include "CArchive.h"
#include "CheckedStream.h"
#include "EntryPaths.h"
#include "ExtractionRun.h"
#include "FileWrites.h"
#include "KLVArchive.h"
#include "KRArchiveProgress.h"
#include "LocalNames.h"
#include "ReadBudget.h"
#include "ReaderProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using ReaderProtocol::EntryResult;
using ReaderProtocol::PlanItem;

namespace {

const QByteArray rar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray rar5Signature("Rar!\x1A\x07\x01\x00", 8);

QString translated(const char *text)
{
    return QCoreApplication::translate("KRArchive", text);
}

QString decoded(const std::string &bytes)
{
    return LocalNames::decode(QByteArray::fromStdString(bytes));
}

struct RecordDeleter
{
    void operator()(CArchive *record) const { carchive_free(&record); }
};

// A record for one pass of the library's RAR readers over the volumes,
// decrypting with the password when one is given.
std::unique_ptr<CArchive, RecordDeleter> makeRecord(const QStringList &volumes, const std::optional<QString> &password)
{
    std::unique_ptr<CArchive, RecordDeleter> record(carchive_new(LocalNames::encodeEach(volumes)));
    record->_rarFormatsOnly = true;
    if (password)
        carchive_set_password(record.get(), password->toUtf8().constData());
    return record;
}

// A failure of the reader for the person: a password refused in our words.
QString readerFailure(const std::string &error)
{
    return error == carchive_wrong_password_message ? KRArchive::wrongPasswordMessage() : QString::fromStdString(error);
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
    static QString trimmed(QString name)
    {
        while (name.endsWith(u'/'))
            name.chop(1);
        return name;
    }

    const QList<RarHeaderEntry> &m_entries;
    QHash<QString, qsizetype> m_byName;
};

KRFileInfo makeInfo(const CArchiveEntry &entry, const RarHeaderEntry *header)
{
    KRFileInfo info;
    info.filename = decoded(entry.pathname);

    if (entry.hardlink) {
        info.kind = KRFileInfo::Kind::hardlink;
        info.linkTarget = decoded(*entry.hardlink);
    } else if (carchive_is_dir(entry.mode)) {
        info.kind = KRFileInfo::Kind::directory;
    } else if (carchive_is_link(entry.mode)) {
        info.kind = KRFileInfo::Kind::symlink;
        info.linkTarget = decoded(entry.symlink.value_or(std::string()));
    }
    // The bridge gives a symbolic link the length of its target as its size:
    // the entry itself holds no data.
    if (info.kind == KRFileInfo::Kind::file)
        info.uncompressedSize = entry.size;
    else
        info.uncompressedSize = info.kind == KRFileInfo::Kind::symlink ? 0 : std::max<qint64>(entry.size, 0);
    if (header)
        info.compressedSize = header->packedSize;
    if (entry.modifyTime != 0)
        info.timestamp = QDateTime::fromSecsSinceEpoch(qint64(entry.modifyTime), Qt::UTC);
    info.permissions = entry.mode & 07777;
    info.isEncryptedWithPassword = entry.encrypted != 0 || (header && header->encrypted);
    return info;
}

// The entries a reader listed, with the stored names the reader knows them by.
struct Listing
{
    QList<KRFileInfo> infos;
    std::vector<CArchiveEntry> entries;
    // The header facts of each entry; null when no header matched it.
    std::vector<const RarHeaderEntry *> headers;
    // Why the listing ended before the archive did.
    std::optional<QString> failure;
};

Listing listInReader(const QStringList &volumes, const RarHeaders &headers, const std::optional<QString> &password,
                     ReadBudget *budget)
{
    const auto record = makeRecord(volumes, password);
    Listing listing;
    if (ReaderProcess::run(ReaderProtocol::Pass::list, *record, budget) != 0)
        listing.failure = readerFailure(record->_error);
    // The library's readers may end cleanly where a header is cut short.
    else if (headers.truncated)
        listing.failure = translated("The archive ends early or is damaged after its last listed entry.");
    HeaderMatcher matcher(headers.entries);
    for (const CArchiveEntry &entry : record->entries) {
        listing.headers.push_back(matcher.match(listing.infos.size(), decoded(entry.pathname)));
        listing.infos.append(makeInfo(entry, listing.headers.back()));
    }
    listing.entries = std::move(record->entries);
    return listing;
}

// The process's file-creation mask, read once.
mode_t creationMask()
{
    static const mode_t mask = FileWrites::creationMask();
    return mask;
}

mode_t modeFor(const KRFileInfo &info)
{
    mode_t mode = info.permissions & 0777;
    if (mode == 0)
        mode = info.isDirectory() ? 0777 : 0666;
    return mode & ~creationMask();
}

timespec modificationTime(const KRFileInfo &info)
{
    if (!info.timestamp)
        return {0, UTIME_OMIT};
    return FileWrites::timespecFromMSecs(info.timestamp->toMSecsSinceEpoch());
}

// The reader's key for a plan item: its stored name and whether it is a folder.
QByteArray planKey(const PlanItem &item)
{
    return QByteArray::fromStdString(item.rawName) + (item.folder ? '/' : '\0');
}

// One extraction: the plan the reader follows, made from the listing, and
// what became of each entry.
class Extraction
{
public:
    Extraction(const Listing &listing, QString root, QString resolvedRoot,
               const std::shared_ptr<KRArchiveProgress> &progress, std::optional<QString> password)
        : m_password(std::move(password))
        , m_listing(listing)
        , m_root(std::move(root))
        , m_resolvedRoot(std::move(resolvedRoot))
        , m_progress(progress)
        , m_run(m_resolvedRoot)
    {
        for (qsizetype index = 0; index < listing.infos.size(); ++index) {
            if (listing.infos.at(index).kind == KRFileInfo::Kind::file)
                m_fileEntries.insert(listing.infos.at(index).entryPath(), index);
        }
    }

    // Plans the listed entry at the output path, or ends it here when it
    // cannot or need not be written.
    void plan(qsizetype index, const QString &outPath)
    {
        const KRFileInfo &info = m_listing.infos.at(index);
        const QString clean = QDir::cleanPath(outPath);
        if (clean == m_root && info.isDirectory())
            return endEntry(info, outPath);
        const QString prefix = m_root.endsWith(u'/') ? m_root : m_root + u'/';
        const std::optional<QString> placed
            = clean.startsWith(prefix) ? EntryPaths::place(m_resolvedRoot, clean.mid(prefix.size())) : std::nullopt;
        if (!placed)
            return endEntry(info, outPath, translated("The entry cannot be placed safely inside the folder."));
        if (info.isEncryptedWithPassword && !info.isDirectory() && !m_password)
            return endEntry(info, outPath, KRArchive::passwordNeededMessage());
        if (info.kind == KRFileInfo::Kind::symlink && info.linkTarget->isEmpty())
            return endEntry(info, outPath, translated("The link has no target."));

        PlanItem item;
        item.rawName = m_listing.entries[size_t(index)].pathname;
        item.folder = info.isDirectory();
        item.action = item.folder ? PlanItem::Action::makeFolder : PlanItem::Action::writeFile;
        item.once = true;
        item.output = m_run.relative(*placed);
        // The entry whose data this one's output gets, for hard links.
        QString dataOf = info.kind == KRFileInfo::Kind::file ? info.entryPath() : QString();
        if (info.kind == KRFileInfo::Kind::file)
            item.dataCrc = storedDataCrc(index);
        if (info.kind == KRFileInfo::Kind::hardlink) {
            const QString target = EntryPaths::normalized(info.linkTarget.value_or(QString()), false);
            const auto written = m_dataAt.constFind(target);
            const auto source = m_fileEntries.constFind(target);
            if (written != m_dataAt.cend()) {
                item.hardlinkOutput = *written;
            } else if (source != m_fileEntries.cend()) {
                // A link chosen without its target takes the target's data
                // as the target's entry goes by.
                item.rawName = m_listing.entries[size_t(*source)].pathname;
                item.dataCrc = storedDataCrc(*source);
                dataOf = target;
            } else {
                return endEntry(info, outPath, translated("The file the link points to was not extracted."));
            }
        }
        // A name stored twice is written once, by its first entry.
        if (m_plannedKeys.contains(planKey(item)))
            return endEntry(info, outPath);
        m_plannedKeys.insert(planKey(item));
        if (!dataOf.isEmpty())
            m_dataAt.insert(dataOf, item.output);
        if (item.folder)
            m_folders.push_back({m_run.size(), LocalNames::encode(*placed), modeFor(info), modificationTime(info)});
        m_planned.push_back({index, outPath});
        m_run.plan(std::move(item), info.kind == KRFileInfo::Kind::symlink);
    }

    // Runs the plan in a reader. A whole archive is read to its end, so
    // that one cut after its last planned entry still fails.
    void run(const QStringList &volumes, bool wholeArchive)
    {
        if (m_run.empty())
            return;
        const auto record = makeRecord(volumes, m_password);
        ReaderProtocol::Request &request = m_run.request();
        request.linksStayIn = LocalNames::encode(m_resolvedRoot).toStdString();
        request.everyEntryPlanned = wholeArchive;
        m_written.assign(m_run.size(), false);
        qint64 bytesOfEndedEntries = 0;
        m_run.canceled = [this] { return m_progress && m_progress->isCanceled(); };
        m_run.written = [&](uint64_t bytes, uint32_t item) {
            const KRFileInfo &info = m_listing.infos.at(m_planned[item].entry);
            if (m_progress)
                m_progress->noteWriting(info,
                                        std::clamp<qint64>(qint64(bytes) - bytesOfEndedEntries, 0,
                                                           std::max<qint64>(info.uncompressedSize, 0)));
        };
        m_run.itemDone = [&](uint32_t item, const EntryResult &result) {
            const Planned &planned = m_planned[item];
            const KRFileInfo &info = m_listing.infos.at(planned.entry);
            bytesOfEndedEntries += std::max<qint64>(info.uncompressedSize, 0);
            if (result.done) {
                m_written[item] = true;
                return endEntry(info, planned.outPath);
            }
            m_reasonsTold.insert(readerFailure(result.error));
            // Damaged data are told as every engine tells them.
            if (result.errorNumber == CheckedStream::damagedData) {
                failures.append(KLVArchive::damagedDataText(info.filename.value_or(QStringLiteral("?")),
                                                            QString::fromStdString(result.error)));
                return endEntry(info, planned.outPath);
            }
            endEntry(info, planned.outPath, entryFailure(result));
        };
        m_run.placementFailed = [&](uint32_t item, const QString &error) {
            m_written[item] = false;
            noteFailure(m_listing.infos.at(m_planned[item].entry), error);
        };
        const int status = m_run.run(*record);
        // A cancel skips the entries the reader had not written.
        if (m_run.canceled())
            return;
        if (status != 0)
            return failPass(readerFailure(record->_error));
        for (const uint32_t item : m_run.unreported())
            endEntry(m_listing.infos.at(m_planned[item].entry), m_planned[item].outPath,
                     translated("The entry is no longer in the archive."));
    }

    // The reason the listing or the pass failed, unless a failed entry, the
    // listing or the pass told it already.
    void failPass(const QString &reason)
    {
        if (!m_reasonsTold.contains(reason))
            failures.append(reason);
        m_reasonsTold.insert(reason);
    }

    // Folders get their modes and dates last: entries written into them
    // afterwards would change their dates, and a read-only folder would
    // refuse them.
    void finishFolders()
    {
        for (auto folder = m_folders.crbegin(); folder != m_folders.crend(); ++folder) {
            if (!m_written[folder->item])
                continue;
            const int fd = ::open(folder->path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            ::fchmod(fd, folder->mode);
            const timespec times[2] = {{0, UTIME_OMIT}, folder->modified};
            ::futimens(fd, times);
            ::close(fd);
        }
    }

    QStringList failures;

private:
    struct Planned
    {
        qsizetype entry;
        QString outPath;
    };
    struct Folder
    {
        size_t item;
        QByteArray path;
        mode_t mode;
        timespec modified;
    };

    // The entry is done with, written or not: the progress counts it.
    void endEntry(const KRFileInfo &info, const QString &outPath, const std::optional<QString> &failure = {})
    {
        if (failure)
            noteFailure(info, *failure);
        if (m_progress)
            m_progress->completeFile(info, outPath, std::max<qint64>(info.uncompressedSize, 0));
    }

    void noteFailure(const KRFileInfo &info, const QString &failure)
    {
        failures.append(info.filename.value_or(QStringLiteral("?")) + QStringLiteral(": ") + failure);
    }

    // The CRC-32 the reader checks a file's data against: the library checks
    // a compressed entry's data, not a stored one's.
    std::optional<quint32> storedDataCrc(qsizetype index) const
    {
        const RarHeaderEntry *header = m_listing.headers[size_t(index)];
        // The sizes agree as well as the names: the header is the entry's.
        if (!header || !header->stored || header->unpackedSize != m_listing.infos.at(index).uncompressedSize)
            return std::nullopt;
        return header->dataCrc;
    }

    static QString entryFailure(const EntryResult &result)
    {
        if (result.refusal == CArchiveRefusal::linkOutside)
            return translated("The link points outside the destination folder.");
        if (result.refusal == CArchiveRefusal::linkWithoutTarget)
            return translated("The link has no target; it was not made.");
        return readerFailure(result.error);
    }

    const std::optional<QString> m_password;
    const Listing &m_listing;
    const QString m_root;
    const QString m_resolvedRoot;
    const std::shared_ptr<KRArchiveProgress> &m_progress;
    ExtractionRun m_run;
    std::vector<Planned> m_planned; // by plan item
    // Entry path of each file entry, to its index in the listing.
    QHash<QString, qsizetype> m_fileEntries;
    // Entry path of a file to the output its data is planned at, for hard links.
    QHash<QString, std::string> m_dataAt;
    QSet<QByteArray> m_plannedKeys;
    std::vector<Folder> m_folders;
    // By plan item: the reader wrote it.
    std::vector<bool> m_written;
    // The reasons of the failures told, as the reader gave them.
    QSet<QString> m_reasonsTold;
};

// Marks the progress finished however the extraction ends.
struct FinishedMark
{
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

bool KRArchive::pathIsARAR(const QString &path)
{
    // Only regular files: opening a pipe would wait for its writer.
    const std::optional<struct stat> status = LocalNames::fileStatus(path);
    QFile file;
    if (!status || !S_ISREG(status->st_mode) || !LocalNames::openForReading(file, path))
        return false;
    const QByteArray head = file.read(rar5Signature.size());
    return head.startsWith(rar4Signature) || head.startsWith(rar5Signature);
}

QString KRArchive::wrongPasswordMessage()
{
    return translated("The password is incorrect.");
}

QString KRArchive::passwordNeededMessage()
{
    return translated("A password is needed to read the encrypted entries.");
}

std::unique_ptr<KRArchive> KRArchive::open(const QStringList &volumes, QString *error)
{
    if (volumes.isEmpty() || !pathIsARAR(volumes.constFirst())) {
        if (error)
            *error = translated("The file is not a RAR archive.");
        return nullptr;
    }
    return std::unique_ptr<KRArchive>(new KRArchive(volumes, RarHeaderReader::readVolumes(volumes)));
}

int KRArchive::encrypted() const
{
    return m_headers.encryption();
}

void KRArchive::setPassword(const QString &password)
{
    std::lock_guard lock(m_passwordMutex);
    m_password = password.isEmpty() ? std::nullopt : std::optional<QString>(password);
    m_passwordValid.reset();
}

void KRArchive::takePasswordOf(const KRArchive &other)
{
    std::scoped_lock lock(m_passwordMutex, other.m_passwordMutex);
    m_password = other.m_password;
    m_passwordValid = other.m_passwordValid;
}

std::optional<QString> KRArchive::password() const
{
    std::lock_guard lock(m_passwordMutex);
    return m_password;
}

bool KRArchive::validatePassword() const
{
    if (encrypted() == 0)
        return true;
    const std::optional<QString> set = password();
    if (!set)
        return false;
    {
        std::lock_guard lock(m_passwordMutex);
        if (m_passwordValid && m_password == set)
            return *m_passwordValid;
    }
    const auto record = makeRecord(m_volumes, set);
    const bool valid = ReaderProcess::run(ReaderProtocol::Pass::validatePassword, *record) == 0;
    std::lock_guard lock(m_passwordMutex);
    if (m_password == set)
        m_passwordValid = valid;
    return valid;
}

std::optional<QString> KRArchive::readComment() const
{
    return m_headers.comment;
}

std::optional<qint64> KRArchive::compressedSize() const
{
    qint64 total = 0;
    for (const QString &volume : m_volumes) {
        const std::optional<struct stat> status = LocalNames::fileStatus(volume);
        if (!status)
            return std::nullopt;
        total += status->st_size;
    }
    return total;
}

std::optional<QList<KRFileInfo>> KRArchive::listFileInfo(QString *error, ReadBudget *budget) const
{
    const std::optional<QString> set = password();
    QString failure = passwordNeededMessage();
    if (!m_headers.headersEncrypted || set) {
        Listing listing = listInReader(m_volumes, m_headers, set, budget);
        if (!listing.failure)
            return std::move(listing.infos);
        failure = *listing.failure;
    }
    if (error)
        *error = failure;
    return std::nullopt;
}

bool KRArchive::extractFiles(const Filter &filter, const QString &atPath, const Naming &naming,
                             const std::shared_ptr<KRArchiveProgress> &progress, const std::function<void()> &finish,
                             QString *error) const
{
    const FinishedMark mark {progress};
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const std::optional<QString> set = password();
    if (m_headers.headersEncrypted && !set)
        return fail(passwordNeededMessage());
    const std::optional<QString> resolvedRoot = EntryPaths::prepareTarget(atPath);
    if (!resolvedRoot)
        return fail(translated("The folder %1 cannot be created.").arg(atPath));
    // A cancel while the archive is listed skips every entry.
    const auto canceled = [&progress] { return progress && progress->isCanceled(); };
    ReadBudget listingBudget(canceled, 0);
    const Listing listing = listInReader(m_volumes, m_headers, set, &listingBudget);
    if (listing.infos.isEmpty() && listing.failure && !canceled())
        return fail(*listing.failure);

    const QString root = QDir::cleanPath(atPath);
    Extraction extraction(listing, root, *resolvedRoot, progress, set);
    for (qsizetype index = 0; index < listing.infos.size(); ++index) {
        const KRFileInfo &info = listing.infos.at(index);
        if (filter && !filter(info))
            continue;
        const QString entryPath = info.entryPath();
        if (entryPath.isEmpty() && info.isDirectory())
            continue;
        const QString outPath = naming ? naming(info) : root + u'/' + entryPath;
        if (progress && !progress->startProcessFile(info, outPath))
            continue;
        extraction.plan(index, outPath);
    }
    extraction.run(m_volumes, !filter);
    extraction.finishFolders();
    if (listing.failure && !canceled())
        extraction.failPass(*listing.failure);
    if (!extraction.failures.isEmpty())
        return fail(extraction.failures.join(u'\n'));
    if (progress)
        progress->markFinished();
    if (finish)
        finish();
    return true;
}
