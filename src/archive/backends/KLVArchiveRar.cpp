/*
 * Lists and extracts RAR archives through KRArchive. The constructor opens the volumes and reads
 * the encryption and comment. load builds the node tree from listFileInfo. Both extraction methods
 * pass a filter, an output mapper, a KLVArchiveRarProgress and a finish callback to extractFiles
 * on taskQueue. The job ends through that callback when extraction goes through, or through
 * KLVJob::end when extractFiles returns false. lastError is written from task threads and read
 * elsewhere, so a mutex guards it.
 */
#include "KLVArchiveRar.h"

#include "DesktopActions.h"
#include "EntryPaths.h"
#include "FileWrites.h"
#include "KLVArchiveRarProgress.h"
#include "KLVConf.h"
#include "OperationPaths.h"
#include "PathHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString openFailure()
{
    // Used as the preset error, so a failure without an engine message still has a reason.
    return QCoreApplication::translate("KLVArchiveRar", "The archive cannot be opened.");
}

// The folder a selection is extracted into, so that every folder of the
// selection is created inside it and never through a link.
struct SelectionRoot
{
    QString root;
    std::optional<QString> resolved;

    // The root is the cleaned common parent of every output. It is resolved only when non-empty.
    explicit SelectionRoot(const QStringList &outputs)
        : root(QDir::cleanPath(KLVUtils::commonParentPath(outputs)))
        , resolved(root.isEmpty() ? std::nullopt : EntryPaths::prepareTarget(root))
    {
    }

    // Fails without a resolved root, and accepts the root itself. Any other folder must lie under
    // root plus a slash, and only its relative part is placed under the resolved root. With root
    // "/out", "/out/a/b" is placed as "a/b", while "/outside" fails because it does not start with
    // "/out/".
    bool createFolder(const QString &folder) const
    {
        if (!resolved)
            return false;
        const QString clean = QDir::cleanPath(folder);
        if (clean == root)
            return true;
        const QString prefix = withTrailingSlash(root);
        const std::optional<QString> placed
            = clean.startsWith(prefix) ? EntryPaths::place(*resolved, clean.mid(prefix.size())) : std::nullopt;
        return placed && QDir().mkpath(*placed);
    }
};

} // namespace

KLVArchiveRar::KLVArchiveRar(const QStringList &paths)
    : KLVArchive(paths)
    , archive(KRArchive::open(paths))
{
    if (!archive)
        return;
    // Engine code 2 means the names are encrypted and 1 means only the data is. Any other value
    // counts as unencrypted.
    switch (archive->encrypted()) {
    case 2:
        encrypted = EncryptMode::meta;
        break;
    case 1:
        encrypted = EncryptMode::data;
        break;
    default:
        encrypted = EncryptMode::unencrypt;
    }
    comment = archive->readComment();
}

std::shared_ptr<KLVArchiveRar> KLVArchiveRar::sharedSelf()
{
    return std::static_pointer_cast<KLVArchiveRar>(shared_from_this());
}

std::optional<QString> KLVArchiveRar::lastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

void KLVArchiveRar::setLastError(const std::optional<QString> &error)
{
    std::lock_guard lock(m_errorMutex);
    m_lastError = error;
}

void KLVArchiveRar::reportFailure(const QString &error, const char *prefix)
{
    // Printed with the given prefix and flushed at once, then kept for lastError.
    std::fprintf(stdout, "%s%s\n", prefix, qPrintable(error));
    std::fflush(stdout);
    setLastError(error);
}

bool KLVArchiveRar::load()
{
    nodeCache.clear();
    root->children().clear();
    folderCount = 0;
    fileCount = 0;
    overlappedNameLength = 0;
    // Cleared first, so an earlier failure does not outlive a successful listing.
    setLastError(std::nullopt);

    QString error = openFailure();
    // Without an engine archive the listing is empty, and the preset open-failure message is
    // reported.
    const std::optional<QList<KRFileInfo>> infos = archive ? archive->listFileInfo(&error) : std::nullopt;
    if (!infos) {
        reportFailure(error, "");
    } else {
        for (const KRFileInfo &info : *infos) {
            if (info.filename) {
                const KLVArchiveNodeRef node = nodeForPath(*info.filename, info.isDirectory());
                // A listing entry that resolves to the root gets no attributes but is still
                // counted below.
                if (node != root) {
                    node->setSize(info.uncompressedSize);
                    node->setPackedSize(info.compressedSize);
                    node->setModifyDate(info.timestamp);
                    node->setEncrypted(info.isEncryptedWithPassword ? EncryptMode::data : EncryptMode::unencrypt);
                }
            }
            // Entries are counted even without a name.
            if (info.isDirectory())
                ++folderCount;
            else
                ++fileCount;
        }
    }
    finishTree();
    const std::optional<qint64> archiveSize = archive ? archive->compressedSize() : std::nullopt;
    // -1 when the engine gives no size.
    packedSize = archiveSize.value_or(-1);
    summary();
    // Success means only that a listing was obtained. The tree is finished either way.
    return infos.has_value();
}

void KLVArchiveRar::extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                                   const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                                   KLVProgressMonitorRef monitor)
{
    const std::shared_ptr<KLVArchiveRar> self = sharedSelf();
    const QPointer<const QObject> context = owner();
    // The progress object is made on the calling thread with the caller's byte total.
    const auto progress = KLVArchiveRarProgress::make(self, std::nullopt, totalBytes, monitor);
    taskQueue->async([self, context, progress, nodes, outputPaths, reveal, completion, monitor] {
        self->setLastError(std::nullopt);
        QSet<QString> files;
        QList<std::pair<QString, KLVArchiveNode::FileAttributes>> folders;
        QStringList revealed;
        const SelectionRoot selection(outputPaths.values());
        // Chosen files are collected by path. Folders with an output are remembered for dates and
        // reveal, and created under the selection root. A folder that cannot be created is not
        // treated as a failure here.
        for (const KLVArchiveNodeRef &node : nodes) {
            const std::optional<QString> path = node->path();
            if (!path)
                continue;
            if (!node->isFolder()) {
                files.insert(*path);
                continue;
            }
            const QString out = outputPaths.value(*path);
            if (out.isEmpty())
                continue;
            revealed.append(out);
            folders.append({out, node->fileAttributes()});
            selection.createFolder(out);
        }

        // A chosen file the archive does not name was not extracted.
        QSet<QString> found;
        // Passed to extractFiles as its finishing step. It sets folder dates, decides success and
        // reports to the main thread.
        const auto finish = [&] {
            for (const auto &[folder, attributes] : folders) {
                if (attributes.modificationDate)
                    FileWrites::setModificationDate(folder, *attributes.modificationDate);
            }
            // Success needs every chosen file to have been met, unless the job was canceled. Three
            // chosen files with only two found is a failure.
            const bool success = found.size() == files.size() || KLVJob::isCanceled(monitor);
            Dispatch::toMain(context, [monitor, completion, reveal, revealed, success] {
                if (monitor)
                    monitor->finish();
                if (completion)
                    completion(success);
                if (success && reveal && !KLVJob::isCanceled(monitor) && !revealed.isEmpty())
                    KLVUtils::revealExtracted(KLVUtils::commonParentPath(revealed));
            });
        };
        QString error = openFailure();
        const bool extracted = self->archive
            && self->archive->extractFiles(
                [&](const KRFileInfo &info) {
                    // The filter records each chosen entry it meets, which is what finish counts.
                    const bool chosen = files.contains(info.entryPath());
                    if (chosen)
                        found.insert(info.entryPath());
                    return chosen;
                },
                selection.root,
                [&](const KRFileInfo &info) {
                    const QString out = outputPaths.value(info.entryPath());
                    // Each file's output is added to revealed, so the reveal covers files as well
                    // as folders.
                    revealed.append(out);
                    return out;
                },
                progress, finish, &error);
        // When extraction fails, progress is marked finished, the reason is reported, and the job
        // ends as failed.
        if (!extracted) {
            progress->markFinished();
            self->reportFailure(error, "==> ");
            KLVJob::end(context, monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        }
    });
}

void KLVArchiveRar::extractAll(const QString &destinationFolder, KLVCompletion completion,
                               KLVProgressMonitorRef monitor)
{
    const QPointer<const QObject> context = owner();
    const std::optional<QString> target = extractFolder(destinationFolder);
    if (!archive || !target) {
        // Every job ends, so that whatever waits on it is released.
        KLVJob::end(context, monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        return;
    }
    // The ignored groups go to the progress object, which receives every entry because no filter
    // is given.
    const QList<CleanOption> ignores = KLVConf::extractionIgnoredGroups();
    const std::shared_ptr<KLVArchiveRar> self = sharedSelf();
    const auto progress = KLVArchiveRarProgress::make(self, ignores, std::max<qint64>(root->size(), 0), monitor);
    taskQueue->async([self, context, progress, destinationFolder, target = *target, completion, monitor] {
        self->setLastError(std::nullopt);
        QString error;
        // An empty filter takes every entry. Each output is mapped through outputPath into the
        // target.
        const bool extracted = self->archive->extractFiles(
            {}, destinationFolder,
            [&](const KRFileInfo &info) { return self->outputPath(info.entryPath(), target, false); }, progress,
            [&] {
                // The finishing step reports success and reveals the target on the main thread.
                Dispatch::toMain(context, [monitor, completion, target] {
                    if (monitor)
                        monitor->finish();
                    if (completion)
                        completion(true);
                    KLVUtils::revealExtracted(target);
                });
            },
            &error);
        // On failure the reason is printed with "==> " and the job ends as failed.
        if (!extracted) {
            self->reportFailure(error, "==> ");
            KLVJob::end(context, monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        }
    });
}
