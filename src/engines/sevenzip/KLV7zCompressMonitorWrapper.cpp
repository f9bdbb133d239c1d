/*
 * Watches one 7z write job and turns its entry callbacks into progress reports and a single end.
 * The constructor notes which archive paths are not on disk yet. Updates report the share done
 * under the first path as title and ask whether to go on. Failure and finish both lead to end,
 * which acts once, removes the noted paths after a failure when asked, and hands the outcome to
 * the archive's endJob.
 */
#include "KLV7zCompressMonitorWrapper.h"

#include "KLV7zExtractMonitorWrapper.h"
#include "KLVArchive7z.h"

#include "Dispatch.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

KLV7zCompressMonitorWrapper::KLV7zCompressMonitorWrapper(std::shared_ptr<KLVArchive7z> archive,
                                                         QList<K7ArchiveEntry::Ref> entries, bool removeOnFailed,
                                                         KLVCompletion finish, KLVProgressMonitorRef monitor,
                                                         QPointer<const QObject> context, KLVJob::EndOrder order)
    : archive(std::move(archive))
    , entries(std::move(entries))
    , removeOnFailed(removeOnFailed)
    , finish(std::move(finish))
    , monitor(std::move(monitor))
    , m_context(std::move(context))
    , m_order(order)
{
    if (this->archive && this->archive->paths) {
        for (const QString &path : *this->archive->paths) {
            // A dangling symlink counts as already there, so it is never removed later.
            if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
                m_newPaths << path;
        }
    }
}

bool KLV7zCompressMonitorWrapper::onEntryCompressUpdate(const K7ArchiveEntry::Ref &entry, quint64 current,
                                                        quint64 total)
{
    const double fraction = sevenZipFraction(current, total);
    const K7ArchiveEntry::Ref shown = sevenZipShownEntry(entry, entries, fraction);
    std::optional<QString> title;
    if (archive && archive->paths && !archive->paths->isEmpty())
        title = archive->paths->constFirst();
    KLVJob::report(m_context, monitor, title, shown ? std::optional<QString>(shown->name()) : std::nullopt, fraction);
    // Answering false asks 7z to stop once the monitor is canceled.
    return !KLVJob::isCanceled(monitor);
}

void KLV7zCompressMonitorWrapper::onEntryCompressFailed(const K7ArchiveEntry::Ref &, const QString &error)
{
    qWarning().noquote() << "7z writing:" << error;
    if (archive)
        archive->noteFailure(error);
    end(false);
}

void KLV7zCompressMonitorWrapper::onEntryCompressFinished(const K7ArchiveEntry::Ref &)
{
    end(true);
}

void KLV7zCompressMonitorWrapper::end(bool finished)
{
    // Only the first call goes on; a finish after a failure, or the reverse, is dropped.
    if (m_ended.exchange(true))
        return;
    // A job the person stopped counts as done.
    m_finished = finished || KLVJob::isCanceled(monitor);
    if (!finish || !archive)
        return;
    // This tests the argument, not m_finished: a canceled job that failed still loses its new
    // files, though it is reported as done.
    if (!finished) {
        for (const QString &path : removeOnFailed ? m_newPaths : QStringList())
            QFile::remove(path);
    }
    archive->endJob(monitor, finish, m_finished, m_order);
}
