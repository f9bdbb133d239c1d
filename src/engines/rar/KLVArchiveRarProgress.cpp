/*
 * Builds the progress of one RAR extraction and runs its polling loop. make wires it to the
 * archive's owner, sets the total and starts the first cycle. Each refreshProgress hands
 * refreshTick to the serial queue, which reads the counts under the units mutex, posts an update
 * to the main thread and schedules the next cycle. The loop stops at a cancel or once the progress
 * is finished.
 */
#include "KLVArchiveRarProgress.h"

#include "JunkFiles.h"

#include <algorithm>

namespace {

// About a hundred cycles a second.
constexpr int pollingIntervalMs = 10;

} // namespace

KLVArchiveRarProgress::KLVArchiveRarProgress(QPointer<const QObject> context,
                                             std::optional<QList<KLVArchive::CleanOption>> ignores,
                                             KLVProgressMonitorRef monitor)
    : queue(DispatchQueue::createSerial(QStringLiteral("unrar-progress")))
    , monitor(std::move(monitor))
    , ignores(std::move(ignores))
    , m_context(std::move(context))
{
}

std::shared_ptr<KLVArchiveRarProgress>
KLVArchiveRarProgress::make(const std::shared_ptr<KLVArchive> &archive,
                            std::optional<QList<KLVArchive::CleanOption>> ignores, qint64 total,
                            KLVProgressMonitorRef monitor)
{
    // The constructor is private, so std::make_shared cannot reach it; the shared owner is needed
    // by shared_from_this.
    std::shared_ptr<KLVArchiveRarProgress> progress(
        new KLVArchiveRarProgress(archive->owner(), std::move(ignores), std::move(monitor)));
    progress->setTotalUnitCount(total);
    progress->refreshProgress();
    return progress;
}

bool KLVArchiveRarProgress::startProcessFile(const KRFileInfo &info, const QString &)
{
    if (KLVJob::isCanceled(monitor))
        return false;
    // Skips junk only when junk groups were given and the entry has a name.
    return !ignores || !info.filename || !KLVUtils::isJunkFile(info.entryPath(), *ignores, true);
}

bool KLVArchiveRarProgress::isCanceled() const
{
    return KLVJob::isCanceled(monitor);
}

void KLVArchiveRarProgress::refreshProgress()
{
    if (KLVJob::isCanceled(monitor) || isFinished())
        return;
    queue->async([self = shared_from_this()] { self->refreshTick(); });
}

void KLVArchiveRarProgress::refreshTick()
{
    std::optional<QString> title;
    qint64 completed = 0;
    {
        std::lock_guard lock(unitsMutex());
        if (currentFile()) {
            // Done units are the finished entries plus what is written of the current one: 300
            // done plus 50 written, of 1000, shows 0.35.
            completed = completedUnitCount() + currentUnits();
            title = currentFile()->entryPath();
        }
    }
    if (title && monitor) {
        const qint64 total = totalUnitCount();
        // A zero total shows 0 rather than dividing by zero.
        const double fraction = total > 0 ? std::clamp(double(completed) / double(total), 0.0, 1.0) : 0.0;
        // The tick may land after the job has ended and said "finish": a
        // finished progress reports nothing more.
        Dispatch::toMain(m_context, [self = shared_from_this(), title, fraction] {
            if (!self->isFinished())
                self->monitor->update(title, std::nullopt, fraction);
        });
    }
    // Scheduled even without an update; refreshProgress decides whether the loop goes on.
    Dispatch::toMainAfter(pollingIntervalMs, m_context, [self = shared_from_this()] { self->refreshProgress(); });
}
