/*
 * Wraps a RAR reader for listing, password checks and extraction. listContents opens the volumes,
 * keeps the opened archive under a mutex and builds the node tree; archive() hands out that shared
 * pointer to every other method. setPassword validates the password against the stored archive,
 * and needsPassword only reads the result. Extraction runs as a queued job that holds shared
 * pointers to this object and the archive. Each job ends through endJob, and revealing the output
 * is posted back to the main thread through the owner context.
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
#include <QSet>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The starting text of each error string, so a failure that sets no message of its own still
// reports that the archive could not be opened.
QString openFailure()
{
    return QCoreApplication::translate("KLVArchiveRar", "The archive cannot be opened.");
}

// The folder a selection is extracted into, so that every folder of the
// selection is created inside it and never through a link.
struct SelectionRoot
{
    // The cleaned common parent of all output paths; empty when there are no outputs.
    QString root;
    // Empty when root is empty or prepareTarget fails; createFolder then always returns false.
    std::optional<QString> resolved;

    explicit SelectionRoot(const QStringList &outputs)
        : root(QDir::cleanPath(KLVUtils::commonParentPath(outputs)))
        , resolved(root.isEmpty() ? std::nullopt : EntryPaths::prepareTarget(root))
    {
    }

    // Creates a folder only below root, placing its relative path onto the resolved root. For
    // example, root "/a/b" and folder "/a/b/c/d" place "c/d". Any folder outside root, such as
    // "/a/bc", gives false.
    bool createFolder(const QString &folder) const
    {
        if (!resolved)
            return false;
        const QString clean = QDir::cleanPath(folder);
        // The root itself was already prepared by prepareTarget, so there is nothing to create.
        if (clean == root)
            return true;
        // The slash-ended prefix keeps a sibling whose name merely starts with root's name from
        // counting as inside it.
        const QString prefix = withTrailingSlash(root);
        const std::optional<QString> placed
            = clean.startsWith(prefix) ? EntryPaths::place(*resolved, clean.mid(prefix.size())) : std::nullopt;
        return placed && FileWrites::makeFolders(*placed);
    }
};

} // namespace

KLVArchiveRar::KLVArchiveRar(const QStringList &paths)
    : KLVArchive(paths)
{
}

std::shared_ptr<KLVArchiveRar> KLVArchiveRar::sharedSelf()
{
    // The cast holds because this object is a KLVArchiveRar, and shared_from_this needs the object
    // to be owned by a shared_ptr already.
    return std::static_pointer_cast<KLVArchiveRar>(shared_from_this());
}

std::shared_ptr<KRArchive> KLVArchiveRar::archive() const
{
    // A copy taken under the lock stays alive for the caller even if listContents swaps m_archive
    // meanwhile.
    std::lock_guard lock(m_archiveMutex);
    return m_archive;
}

// Asked on the main thread: the answer was found by setPassword on the task
// queue, so no archive is read here.
bool KLVArchiveRar::needsPassword() const
{
    const std::shared_ptr<KRArchive> opened = archive();
    return encrypted != EncryptMode::unencrypt && opened && !opened->validatePassword();
}

void KLVArchiveRar::setPassword(const QString &password)
{
    // With nothing opened, the password is dropped, and lastError is left as it was.
    const std::shared_ptr<KRArchive> opened = archive();
    if (!opened)
        return;
    opened->setPassword(password);
    const bool accepted = opened->validatePassword();
    // An accepted password clears the error and is remembered; a rejected one leaves the
    // wrong-password message.
    setLastError(accepted ? QString() : KRArchive::wrongPasswordMessage());
    if (accepted)
        KLVConf::rememberPassword(password);
}

void KLVArchiveRar::reportFailure(const QString &error, const char *prefix)
{
    // The flush makes the line appear at once, before noteFailure records the same error.
    std::fprintf(stdout, "%s%s\n", prefix, qPrintable(error));
    std::fflush(stdout);
    noteFailure(error);
}

bool KLVArchiveRar::listContents(KLVArchiveContents &contents, ReadBudget &budget)
{
    // The volumes' headers are read here, once per listing.
    QString error = openFailure();
    // Without paths nothing is opened, and error keeps the open-failure text.
    const std::shared_ptr<KRArchive> opened = paths ? KRArchive::open(*paths, &error) : nullptr;
    {
        std::lock_guard lock(m_archiveMutex);
        // The password set before goes on with the archive read again.
        if (opened && m_archive)
            opened->takePasswordOf(*m_archive);
        // Set even when opening failed, so later jobs see no archive and fail with openFailure.
        m_archive = opened;
    }
    contents.formatCode = qint64(Format::rar);
    // -1 stands for a size that is unknown or an archive that did not open.
    contents.packedSize = opened ? opened->compressedSize().value_or(-1) : -1;
    if (opened) {
        // A value of 2 means the names are encrypted and 1 means only the data is; anything else
        // is treated as unencrypted.
        switch (opened->encrypted()) {
        case 2:
            contents.encrypted = EncryptMode::meta;
            break;
        case 1:
            contents.encrypted = EncryptMode::data;
            break;
        default:
            contents.encrypted = EncryptMode::unencrypt;
        }
        contents.comment = opened->readComment();
    }

    // Encrypted names are listed once a password opens them.
    if (opened && opened->encrypted() == 2 && !opened->password())
        return true;
    const std::optional<QList<KRFileInfo>> infos = opened ? opened->listFileInfo(&error, &budget) : std::nullopt;
    if (!infos) {
        reportFailure(error, "");
        return false;
    }
    for (const KRFileInfo &info : *infos) {
        // Entries without a name add no node but are still counted below.
        if (info.filename) {
            const KLVArchiveNodeRef node = contents.nodeForPath(*info.filename, info.isDirectory());
            // The root node gets no size, date or encryption from an entry.
            if (node != contents.root) {
                node->setSize(info.uncompressedSize);
                node->setPackedSize(info.compressedSize);
                node->setModifyDate(info.timestamp);
                node->setEncrypted(info.isEncryptedWithPassword ? EncryptMode::data : EncryptMode::unencrypt);
            }
        }
        if (info.isDirectory())
            ++contents.folderCount;
        else
            ++contents.fileCount;
    }
    return true;
}

void KLVArchiveRar::extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                                   const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                                   KLVProgressMonitorRef monitor)
{
    const std::shared_ptr<KLVArchiveRar> self = sharedSelf();
    const QPointer<const QObject> context = owner();
    const auto progress = KLVArchiveRarProgress::make(self, std::nullopt, totalBytes, monitor);
    // Everything is captured by value or shared pointer, because the job runs on the queue after
    // this call returns.
    auto work = [self, context, progress, nodes, outputPaths, reveal, completion, monitor] {
        QSet<QString> files;
        QList<std::pair<QString, KLVArchiveNode::FileAttributes>> folders;
        QStringList revealed;
        const SelectionRoot selection(outputPaths.values());
        for (const KLVArchiveNodeRef &node : nodes) {
            const std::optional<QString> path = node->path();
            if (!path)
                continue;
            // Chosen files are matched by entry path during extraction; folders are created up
            // front instead.
            if (!node->isFolder()) {
                files.insert(*path);
                continue;
            }
            const QString out = outputPaths.value(*path);
            if (out.isEmpty())
                continue;
            revealed.append(out);
            folders.append({out, node->fileAttributes()});
            // The result is not checked: a folder that cannot be created does not stop the job.
            selection.createFolder(out);
        }

        // A chosen file the archive does not name was not extracted.
        QSet<QString> found;
        // Run by extractFiles when it completes. Folder dates are set last, because writing files
        // into a folder changes its modification time.
        const auto finish = [&] {
            for (const auto &[folder, attributes] : folders) {
                if (attributes.modificationDate)
                    FileWrites::setModificationDate(folder, *attributes.modificationDate);
            }
            // A cancel counts as success, so a stopped job is not reported as failed.
            const bool success = found.size() == files.size() || KLVJob::isCanceled(monitor);
            self->endJob(monitor, completion, success, KLVJob::EndOrder::finishThenCompletion);
            // The QPointer context drops the reveal if the owner is gone before it runs on the
            // main thread.
            Dispatch::toMain(context, [monitor, reveal, revealed, success] {
                if (success && reveal && !KLVJob::isCanceled(monitor) && !revealed.isEmpty())
                    KLVUtils::revealExtracted(KLVUtils::commonParentPath(revealed));
            });
        };
        QString error = openFailure();
        const std::shared_ptr<const KRArchive> archive = self->archive();
        const bool extracted = archive
            && archive->extractFiles(
                [&](const KRFileInfo &info) {
                    const bool chosen = files.contains(info.entryPath());
                    if (chosen)
                        found.insert(info.entryPath());
                    return chosen;
                },
                selection.root,
                [&](const KRFileInfo &info) {
                    // Each extracted file's output path is also collected for the reveal.
                    const QString out = outputPaths.value(info.entryPath());
                    revealed.append(out);
                    return out;
                },
                progress, finish, &error);
        if (!extracted) {
            // finish is not run on failure, so the progress is closed and the job is ended here.
            progress->markFinished();
            self->reportFailure(error, "==> ");
            self->endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        }
    };
    queueJob(monitor, completion, KLVJob::EndOrder::finishThenCompletion, std::move(work));
}

void KLVArchiveRar::extractAll(const QString &destinationFolder, KLVCompletion completion,
                               KLVProgressMonitorRef monitor)
{
    const QPointer<const QObject> context = owner();
    const std::optional<QString> target = extractFolder(destinationFolder);
    const std::shared_ptr<const KRArchive> archive = this->archive();
    // Both a missing archive and a missing target end the job immediately, with failure.
    if (!archive || !target) {
        // Every job ends, so that whatever waits on it is released.
        noteFailure(openFailure());
        endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        return;
    }
    const QList<CleanOption> ignores = KLVConf::extractionIgnoredGroups();
    const std::shared_ptr<KLVArchiveRar> self = sharedSelf();
    // The total is clamped at 0, so an unknown (negative) root size does not skew the progress.
    const auto progress = KLVArchiveRarProgress::make(self, ignores, std::max<qint64>(root->size(), 0), monitor);
    // The length of the leading part shared by the entry names, which is dropped from each output
    // path.
    const qsizetype sharedPrefix = overlappedNameLength;
    auto work = [self, archive, context, progress, destinationFolder, target = *target, sharedPrefix, completion,
                 monitor] {
        QString error;
        const bool extracted = archive->extractFiles(
            {}, destinationFolder,
            [&](const KRFileInfo &info) { return outputPathDroppingPrefix(info.entryPath(), target, sharedPrefix); },
            progress,
            [&] {
                // Success ends the job first, then the target folder is revealed on the main
                // thread.
                self->endJob(monitor, completion, true, KLVJob::EndOrder::finishThenCompletion);
                Dispatch::toMain(context, [target] { KLVUtils::revealExtracted(target); });
            },
            &error);
        if (!extracted) {
            self->reportFailure(error, "==> ");
            self->endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        }
    };
    queueJob(monitor, completion, KLVJob::EndOrder::finishThenCompletion, std::move(work));
}
