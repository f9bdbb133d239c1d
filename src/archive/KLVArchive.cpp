/*
 * Shared base of the archive backends: it lists an archive, runs its jobs on the serial
 * `taskQueue`, ends them on the main thread, keeps preview copies and works out where extracted
 * entries land. A listing goes loadAsync (or load) → runListing → the backend's listContents →
 * finishContents, and the finished contents are installed on the main thread. A job's work records
 * its outcome through noteFailure, noteSkipped and listSources; endJob moves those pending values
 * into the last-job fields under `m_errorMutex` and hands them to the main thread, which installs
 * any new contents and then runs finish and the completion. Extraction and preview both go through
 * extractNodes, which builds a path map and a byte total for the backend's extractEntries.
 */
#include "KLVArchive.h"

#include "EntryPaths.h"
#include "JunkFiles.h"
#include "KLVConf.h"
#include "LocalNames.h"
#include "MultiVolumeNames.h"
#include "OperationPaths.h"
#include "PathHelpers.h"
#include "SizesAndNames.h"
#include "TemporaryNames.h"
#include "WorkRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <new>
#include <sys/stat.h>
#include <utility>

// Debugging lines about previews, off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(previewLog, "pelkor.preview", QtInfoMsg)

KLVArchive::KLVArchive(const QStringList &paths)
    : taskQueue(DispatchQueue::createSerial(QStringLiteral("archive")))
    , paths(paths)
    , previewRoot(previewFolderParent() + QLatin1Char('/')
                  + LocalNames::decode(TemporaryNames::nameFor("previews", QRandomGenerator::system()->generate64()))
                  + QLatin1Char('/'))
    , m_owner(QCoreApplication::instance())
{
}

KLVArchive::~KLVArchive()
{
    // With `previewRoot` absent there is nothing to remove; otherwise every preview copy goes with
    // the folder.
    if (previewRoot)
        QDir(*previewRoot).removeRecursively();
}

void KLVArchive::prepareOutputFolder(const QString &folder)
{
    TemporaryNames::sweep(folder);
    KLVConf::addWorkFolder(folder);
}

QString KLVArchive::previewFolderParent()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative or stale XDG_RUNTIME_DIR is not used: "run/user" (not absolute) or a path that is
    // no directory both fall back to the cache location.
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/pelkor");
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

void KLVArchive::createPreviewFolder() const
{
    if (!previewRoot)
        return;
    // Private from the moment they exist, previews holding decrypted content:
    // made with their mode, never loosened afterwards.
    const QString folder = withoutTrailingSlashes(*previewRoot);
    // `parent` is the folder holding this archive's preview folder, for example the "pelkor"
    // folder under the runtime folder.
    const QString parent = QFileInfo(folder).path();
    // Only the top two levels get mode 0700; mkpath makes the levels above them with the default
    // mode.
    QDir().mkpath(QFileInfo(parent).path());
    ::mkdir(LocalNames::encode(parent).constData(), 0700);
    // The parent is recorded whether or not it was made here; the preview folder is recorded only
    // when this call created it.
    WorkRecord::noteFolder(LocalNames::encode(parent));
    if (::mkdir(LocalNames::encode(folder).constData(), 0700) == 0)
        WorkRecord::noteMadeFolder(LocalNames::encode(folder));
}

void KLVArchive::finishTree()
{
    // The first volume is passed only when there is one; an absent or empty path list gives
    // nullopt.
    KLVArchiveContents::finishTree(displayName(),
                                   paths && !paths->isEmpty() ? std::optional(paths->constFirst()) : std::nullopt);
}

void KLVArchive::finishContents(KLVArchiveContents &contents) const
{
    // summary runs after finishTree, so it reads the finished tree.
    finishTree(contents);
    contents.summary();
}

void KLVArchive::finishTree(KLVArchiveContents &contents) const
{
    contents.finishTree(displayName(), paths && !paths->isEmpty() ? std::optional(paths->constFirst()) : std::nullopt);
}

QString KLVArchive::displayName() const
{
    if (!paths || paths->isEmpty())
        return {};
    // Only a multi-volume set has its volume suffix stripped and its zip, rar or 7z suffix
    // dropped; a single "data.zip.gz" stays "data.zip".
    const bool multiVolume = paths->size() > 1;
    QString name = lastComponent(QLatin1Char('/'), paths->constFirst());
    if (multiVolume)
        name = stripVolumeSuffix(name);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return name;
    const QString stem = name.left(dot);
    // The suffix checked is the one before the last dot. For "Photos.tar.gz", `stem` is
    // "Photos.tar", and if this gives "tar", the result is "Photos".
    const QString extension = lowercasedExtension(stem);
    const bool archiveSuffix
        = extension == QLatin1String("zip") || extension == QLatin1String("rar") || extension == QLatin1String("7z");
    if (extension == QLatin1String("tar") || (multiVolume && archiveSuffix))
        return stem.left(stem.size() - extension.size() - 1);
    return stem;
}

std::optional<QString> KLVArchive::extractFolder(const QString &destinationFolder) const
{
    if (!paths || paths->isEmpty())
        return std::nullopt;
    QString name = displayName();
    // A single top-level item gives its own name, so an archive "Photos.zip" holding only "Trip"
    // extracts to "Trip" in the destination. A nameless child keeps the archive's name.
    if (root->children().size() == 1)
        name = root->children().constFirst()->name().value_or(name);
    return KLVUtils::uniquePath(joinPath(destinationFolder, name));
}

QString KLVArchive::outputPath(const QString &entryPath, const QString &folder, bool keepFullPath) const
{
    // An empty entry path maps to the folder itself, without a trailing "/".
    if (keepFullPath)
        return entryPath.isEmpty() ? folder : folder + QLatin1Char('/') + entryPath;
    return outputPathDroppingPrefix(entryPath, folder, overlappedNameLength);
}

QString KLVArchive::outputPathDroppingPrefix(const QString &entryPath, const QString &folder, qsizetype prefixLength)
{
    // Counted in characters; a plain ASCII prefix needs no boundary search.
    const bool asciiPrefix = prefixLength >= 0 && prefixLength < entryPath.size()
        && std::all_of(entryPath.cbegin(), entryPath.cbegin() + prefixLength + 1,
                       [](QChar c) { return c.unicode() < 0x80; });
    const qsizetype start = asciiPrefix ? prefixLength : stringIndexAtOffset(entryPath, prefixLength);
    // A negative prefix, or one that leaves nothing of the entry, maps to the folder itself.
    if (prefixLength < 0 || start >= entryPath.size())
        return folder;
    // The separator at `start` is kept. For "docs/a.txt" with prefix 4 and folder "/out" this
    // gives "/out//a.txt", which addSubtree cleans.
    return folder + QLatin1Char('/') + entryPath.mid(start);
}

QString KLVArchive::damagedDataText(const QString &name, const QString &reason)
{
    // A single multi-argument arg fills %1 and %2 in one pass, so a "%2" inside the name is not
    // replaced again.
    return QCoreApplication::translate("KLVArchive", "The data of %1 is damaged (%2).").arg(name, reason);
}

QString KLVArchive::lastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

void KLVArchive::setLastError(const QString &error)
{
    std::lock_guard lock(m_errorMutex);
    m_lastError = error;
}

void KLVArchive::noteFailure(const QString &reason)
{
    std::lock_guard lock(m_errorMutex);
    // Only the latest reason is kept; a later call replaces an earlier one.
    m_pendingFailure = reason;
}

QStringList KLVArchive::lastJobSkipped() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastJobSkipped;
}

void KLVArchive::noteSkipped(const QStringList &paths)
{
    std::lock_guard lock(m_errorMutex);
    // Skipped paths build up across calls until endJob takes them.
    m_pendingSkipped += paths;
}

CompressedSources::Held KLVArchive::lastJobHeld() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastJobHeld;
}

QStringList KLVArchive::listSources(const CompressOptions &options)
{
    QStringList leftOut;
    QStringList items = KLVUtils::listFiles(options.files, options.cleanOptions, true, &leftOut);
    noteSkipped(leftOut);
    CompressedSources::Held held = CompressedSources::stateOf(items);
    // The state is worked out outside the lock. A second call within one job replaces the held
    // items, whereas skipped paths add up.
    std::lock_guard lock(m_errorMutex);
    m_pendingHeld = std::move(held);
    return items;
}

QString KLVArchive::takePendingFailure()
{
    std::lock_guard lock(m_errorMutex);
    // Clears the reason as it is read, so each failure is reported by one job only.
    return std::exchange(m_pendingFailure, QString());
}

bool KLVArchive::listContents(KLVArchiveContents &, ReadBudget &)
{
    // No backend listing: failure with no reason, which load reports as an empty error and
    // loadAsync as the generic failure text.
    return false;
}

void KLVArchive::install(KLVArchiveContents &&contents)
{
    // Only the KLVArchiveContents part of the object is replaced. Backend members, the queue, the
    // paths and the error state stay as they are.
    static_cast<KLVArchiveContents &>(*this) = std::move(contents);
}

namespace {

QString jobFailed()
{
    return QCoreApplication::translate("KLVArchive", "The operation could not be completed.");
}

QString memoryExhausted()
{
    return QCoreApplication::translate("KLVArchive", "The archive needs more memory than there is.");
}

qint64 inputSize(const std::optional<QStringList> &paths)
{
    qint64 total = 0;
    for (const QString &path : paths.value_or(QStringList()))
        if (const std::optional<struct stat> status = LocalNames::fileStatus(path); status)
            total += std::max<qint64>(status->st_size, 0);
    return total;
}

} // namespace

bool KLVArchive::runListing(KLVArchiveContents &contents, ReadBudget &budget, bool &install)
{
    bool listed = false;
    try {
        listed = listContents(contents, budget);
        finishContents(contents);
    } catch (const std::bad_alloc &) {
        // An archive that asks for more memory than there is fails alone.
        contents.dropTree();
        install = false;
        noteFailure(memoryExhausted());
        return false;
    }
    // A listing that returned false without spending or cancelling stays installable: what it read
    // is shown.
    install = !budget.spent() && !budget.canceled();
    if (budget.spent()) {
        noteFailure(budget.reason());
        // A spent budget overrides a listing that reported success.
        listed = false;
    }
    // A success leaves no failure behind from a step that was retried.
    if (listed)
        takePendingFailure();
    return listed;
}

bool KLVArchive::load(KLVProgressMonitorRef monitor)
{
    KLVArchiveContents contents;
    ReadBudget budget([monitor] { return KLVJob::isCanceled(monitor); }, inputSize(paths));
    bool installable = false;
    const bool listed = runListing(contents, budget, installable);
    m_lastJobCancelled = KLVJob::isCanceled(monitor);
    setLastError(listed ? QString() : takePendingFailure());
    if (installable)
        install(std::move(contents));
    return listed;
}

// One listing handed over once: by the worker when it ends, or by the
// watchdog when the worker is stuck inside the library.
struct KLVArchive::LoadState
{
    // Shared because the watchdog reads progress while the worker is still using the budget.
    std::shared_ptr<ReadBudget> budget;
    std::function<void(bool loaded)> completion;
    // Whichever of the worker's handoff and the watchdog sets this first delivers the result; the
    // other returns without doing anything.
    std::atomic<bool> ended {false};
};

void KLVArchive::loadAsync(std::function<void(bool loaded)> completion, KLVProgressMonitorRef monitor)
{
    auto state = std::make_shared<LoadState>();
    state->budget = std::make_shared<ReadBudget>([monitor] { return KLVJob::isCanceled(monitor); }, inputSize(paths));
    state->completion = std::move(completion);
    // The worker holds the archive strongly until its main-thread handoff runs; the watchdog gets
    // only a weak reference.
    const auto self = shared_from_this();
    const QPointer<const QObject> context = owner();

    taskQueue->async([self, state, monitor, context] {
        auto contents = std::make_shared<KLVArchiveContents>();
        bool installable = false;
        const bool listed = self->runListing(*contents, *state->budget, installable);
        // Taken on the worker right after the listing, so the text belongs to this listing and not
        // to a job queued after it.
        const QString failure = listed ? QString() : self->takePendingFailure();
        Dispatch::toMain(context, [self, state, monitor, contents, listed, installable, failure] {
            // Once the watchdog has given up, a late result is dropped entirely: neither installed
            // nor reported.
            if (state->ended.exchange(true))
                return;
            self->m_lastJobCancelled = KLVJob::isCanceled(monitor);
            self->setLastError(listed ? QString() : failure.isEmpty() ? jobFailed() : failure);
            if (installable)
                self->install(std::move(*contents));
            if (state->completion)
                state->completion(listed);
        });
    });

    // The watch starts at once, alongside the queued worker, and keeps checking until one side
    // ends the load.
    watchLoad(self, state, context);
}

void KLVArchive::watchLoad(const std::weak_ptr<KLVArchive> &archive, const std::shared_ptr<LoadState> &state,
                           const QPointer<const QObject> &context)
{
    // A reader that spins inside the library never calls back, so its budget
    // is never asked: the main thread gives up on it instead. The worker
    // stays stuck, holding nothing the program waits for at exit. The watch
    // itself keeps no archive alive.
    if (!context || state->ended)
        return;
    // The watchdog checks at half the stall limit. If that limit were 10 s, it would check every 5
    // s and give up once the last progress was more than 15 s old.
    const auto grace = ReadBudget::stallLimit() / 2;
    // Parented to the owner, so the watch stops when the owner is destroyed.
    QTimer::singleShot(grace, context.data(), [archive, state, context, grace] {
        const Ref self = archive.lock();
        if (!self || state->ended)
            return;
        // Only a budget that is reading counts. A worker still waiting in the queue behind another
        // job is never declared stuck.
        const bool stuck = state->budget->reading()
            && ReadBudget::Clock::now() - state->budget->lastProgress() > ReadBudget::stallLimit() + grace;
        if (!stuck) {
            watchLoad(archive, state, context);
            return;
        }
        if (state->ended.exchange(true))
            return;
        // A stall is not a cancel, so a window treats it as a failure.
        self->m_lastJobCancelled = false;
        self->setLastError(ReadBudget::stalledReason());
        if (state->completion)
            state->completion(false);
    });
}

void KLVArchive::queueJob(const KLVProgressMonitorRef &monitor, const KLVCompletion &completion, KLVJob::EndOrder order,
                          std::function<void()> work)
{
    taskQueue->async([self = shared_from_this(), monitor, completion, order, work = std::move(work)] {
        // Reset for each job. endJob sets it when called on this queue, so the fallback below ends
        // only a job its work left unended.
        self->m_queuedJobEnded = false;
        Dispatch::runJob(work, [&] {
            if (self->m_queuedJobEnded)
                return;
            // The fallback reports running out of memory and ends the job as failed.
            self->noteFailure(memoryExhausted());
            self->endJob(monitor, completion, false, order);
        });
    });
}

void KLVArchive::endJob(const KLVProgressMonitorRef &monitor, const KLVCompletion &completion, bool success,
                        KLVJob::EndOrder order, std::shared_ptr<KLVArchiveContents> contents, bool committed)
{
    // Set only on the task queue, the one place it is read. An endJob called from the main thread
    // (refuseJob, a bad target) leaves it alone.
    if (DispatchQueue::current() == taskQueue.get())
        m_queuedJobEnded = true;
    const QString failure = takePendingFailure();
    QStringList skipped;
    CompressedSources::Held held;
    {
        std::lock_guard lock(m_errorMutex);
        skipped = std::exchange(m_pendingSkipped, {});
        held = std::exchange(m_pendingHeld, {});
    }
    Dispatch::toMain(
        owner(),
        [self = shared_from_this(), monitor, completion, success, order, contents, failure, skipped, held, committed] {
            // A committed job counts as an ordinary success even if a cancel came in.
            self->m_lastJobCancelled = !committed && KLVJob::isCanceled(monitor);
            // An empty failure becomes the generic failure text, so a failed job always has an
            // error to show.
            self->setLastError(success ? QString() : failure.isEmpty() ? jobFailed() : failure);
            {
                std::lock_guard lock(self->m_errorMutex);
                self->m_lastJobSkipped = skipped;
                self->m_lastJobHeld = held;
            }
            if (contents)
                self->install(std::move(*contents));
            // Extraction jobs finish the monitor before their completion runs; rewrites run the
            // completion first (see the callers below).
            if (order == KLVJob::EndOrder::finishThenCompletion && monitor)
                monitor->finish();
            if (completion)
                completion(success);
            if (order == KLVJob::EndOrder::completionThenFinish && monitor)
                monitor->finish();
        });
}

void KLVArchive::refuseJob(const KLVCompletion &completion, const KLVProgressMonitorRef &monitor,
                           KLVJob::EndOrder order)
{
    // The reason is noted before endJob takes it, so lastError explains the refusal.
    noteFailure(QCoreApplication::translate("KLVArchive", "This kind of archive does not allow this operation."));
    endJob(monitor, completion, false, order);
}

void KLVArchive::extractEntries(const QList<KLVArchiveNodeRef> &, qint64, const QHash<QString, QString> &, bool,
                                KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    // The extraction stubs end with finish before the completion, the same order as extractNodes'
    // own failures.
    refuseJob(completion, monitor, KLVJob::EndOrder::finishThenCompletion);
}

void KLVArchive::extractAll(const QString &, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    refuseJob(completion, monitor, KLVJob::EndOrder::finishThenCompletion);
}

void KLVArchive::removeNodes(const QList<KLVArchiveNodeRef> &, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    // The rewrite stubs run the completion before finish.
    refuseJob(completion, monitor, KLVJob::EndOrder::completionThenFinish);
}

void KLVArchive::addFiles(const std::optional<QString> &, const QStringList &, KLVCompletion completion,
                          KLVProgressMonitorRef monitor)
{
    refuseJob(completion, monitor, KLVJob::EndOrder::completionThenFinish);
}

void KLVArchive::compress(const CompressOptions &, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    refuseJob(completion, monitor, KLVJob::EndOrder::completionThenFinish);
}

void KLVArchive::clean(const QList<CleanOption> &, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    refuseJob(completion, monitor, KLVJob::EndOrder::completionThenFinish);
}

std::shared_ptr<KLVArchiveContents> KLVArchive::relist()
{
    auto contents = std::make_shared<KLVArchiveContents>();
    // No cancel check is passed, so only a spent budget or running out of memory stops the
    // relisting.
    ReadBudget budget({}, inputSize(paths));
    bool installable = false;
    runListing(*contents, budget, installable);
    // The rewrite itself succeeded: a failed listing is only logged.
    takePendingFailure();
    // Null when a spent budget or running out of memory left nothing to install; the caller then
    // keeps the old tree.
    return installable ? contents : nullptr;
}

void KLVArchive::setEncoding(const std::optional<KLVEncoding> &encoding, std::function<void()> completion)
{
    // Kept on the queue, so a job already running reads its names as before.
    taskQueue->async([self = shared_from_this(), encoding] { self->_encoding = encoding; });
    // No monitor is given, so this listing cannot be cancelled; the completion ignores whether it
    // succeeded.
    loadAsync([completion = std::move(completion)](bool) {
        if (completion)
            completion();
    });
}

namespace {

// Adds a node and everything below it to an extraction: the node lands at
// base, each descendant at base followed by its path below the node. The
// total counts the files' bytes only: a folder's size is its files' again.
void addSubtree(const KLVArchiveNodeRef &node, const QString &base, QList<KLVArchiveNodeRef> &list,
                QHash<QString, QString> &outputs, qint64 &total)
{
    // For node "a/b" with base "/out/b", the descendant "a/b/c.txt" maps to "/out/b" + "/c.txt".
    // The node itself, whose path is no longer than nodePath, maps to base.
    const QString nodePath = node->path().value_or(QString());
    for (const KLVArchiveNodeRef &descendant : node->flatten(false)) {
        const QString path = descendant->path().value_or(QString());
        // Clean: the paths are joined with "/" and may hold a doubled one.
        outputs.insert(path, QDir::cleanPath(path.size() <= nodePath.size() ? base : base + path.mid(nodePath.size())));
        list.append(descendant);
        // Folders and entries with no positive size add nothing to the total.
        if (!descendant->isFolder() && descendant->size() > 0)
            total = addSizes(total, descendant->size());
    }
}

} // namespace

void KLVArchive::extractNodes(const QList<KLVArchiveNodeRef> &nodes, const QString &folder, bool keepFullPath,
                              KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    // Outputs are built on the folder's real path, so that no link on the way
    // can be mistaken for a planted one.
    const std::optional<QString> resolved = EntryPaths::prepareTarget(folder);
    // keepFullPath writes straight into the resolved folder; otherwise extractFolder picks a new,
    // unused folder inside it.
    const std::optional<QString> target = !resolved ? std::nullopt : keepFullPath ? resolved : extractFolder(*resolved);
    if (!target) {
        // No reason is noted here, so lastError shows the generic failure text.
        endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        return;
    }

    qsizetype prefixLength = 0;
    if (!keepFullPath && nodes.size() == 1) {
        const QString path = nodes.constFirst()->path().value_or(QString());
        const qsizetype slash = path.lastIndexOf(u'/');
        // A single node keeps only its last component: "a/b/c.txt" drops "a/b", which is 3
        // characters, and lands as "/c.txt" under the target.
        prefixLength = slash < 0 ? 0 : characterCount(path.left(slash));
    } else if (!keepFullPath && nodes.size() > 1) {
        QStringList paths;
        for (const KLVArchiveNodeRef &node : nodes)
            paths << node->path().value_or(QString());
        // Several nodes keep their paths below their common parent.
        prefixLength = characterCount(KLVUtils::commonParentPath(paths));
    }

    QList<KLVArchiveNodeRef> list;
    QHash<QString, QString> outputs;
    qint64 total = 0;
    for (const KLVArchiveNodeRef &node : nodes)
        addSubtree(node, outputPathDroppingPrefix(node->path().value_or(QString()), *target, prefixLength), list,
                   outputs, total);
    // Only a whole-archive style extraction (no keepFullPath) asks the backend to reveal its
    // result.
    extractEntries(list, total, outputs, !keepFullPath, std::move(completion), std::move(monitor));
}

void KLVArchive::extractDropItems(const QList<KLVDropItem> &items, KLVCompletion completion,
                                  KLVProgressMonitorRef monitor)
{
    QList<KLVArchiveNodeRef> list;
    QHash<QString, QString> outputs;
    qint64 total = 0;
    for (const KLVDropItem &item : items) {
        // The drop folder chosen by the file manager, on its real path.
        const QFileInfo destination(item.url.toLocalFile());
        const std::optional<QString> folder = EntryPaths::prepareTarget(destination.absolutePath());
        // One unusable destination fails the whole drop before anything is extracted.
        if (!folder || destination.fileName().isEmpty()) {
            endJob(monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
            return;
        }
        QString base = *folder + u'/' + destination.fileName();
        if (item.node->isFolder())
            base += u'/';
        addSubtree(item.node, base, list, outputs, total);
    }
    extractEntries(list, total, outputs, false, std::move(completion), std::move(monitor));
}

QString KLVArchive::previewPath(const KLVArchiveNodeRef &node) const
{
    // Preview copies keep their full entry paths under the preview folder.
    return outputPath(node->path().value_or(QString()), previewRoot.value_or(QString()), true);
}

void KLVArchive::preview(const QList<KLVArchiveNodeRef> &nodes, std::function<void(bool success)> continuation,
                         KLVProgressMonitorRef monitor)
{
    // Copies made by an earlier preview are not extracted again.
    QList<KLVArchiveNodeRef> missing;
    for (const KLVArchiveNodeRef &node : nodes)
        if (!QFileInfo::exists(previewPath(node)))
            missing.append(node);
    // When every copy exists, the result is true at once. When there is no preview folder, it is
    // false.
    if (missing.isEmpty() || !previewRoot) {
        continuation(missing.isEmpty());
        return;
    }
    if (previewing)
        qCDebug(previewLog, "Start preivew during previewing!");
    // Stays true until the extraction's continuation has run.
    previewing = true;
    auto self = shared_from_this();
    extractNodes(
        missing, *previewRoot, true,
        [self, missing, continuation, monitor](bool extracted) {
            // A copy left half-written must not pass for a finished one later.
            const bool success = extracted && !KLVJob::isCanceled(monitor);
            if (!success) {
                // Only files are removed; folders made for them stay, since they hold no partial
                // data.
                for (const KLVArchiveNodeRef &node : missing)
                    if (!node->isFolder())
                        self->removePreviewFile(node);
            }
            continuation(success);
            // Cleared after the continuation, so a preview started from inside the continuation
            // still finds this flag set.
            self->previewing = false;
        },
        monitor);
}

void KLVArchive::removePreviewFile(const KLVArchiveNodeRef &node) const
{
    // Without a preview folder there is no copy to remove.
    if (previewRoot)
        QFile::remove(previewPath(node));
}
