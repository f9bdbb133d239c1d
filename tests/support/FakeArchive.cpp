/*
 * A test double for KLVArchive that reports a fixed list of entries as a writable zip and runs
 * every job on the task queue without touching files. Each call is logged under a mutex so tests
 * can read the log from another thread through calls(). Public knobs set the outcome: loadSucceeds
 * and jobsSucceed pick success or failure with failureText, acceptedPassword makes it encrypted,
 * gate holds a job before it starts, and progressSteps sets how many progress reports a job sends.
 */
#include "FakeArchive.h"

#include <QThread>

FakeArchive::FakeArchive(QList<Entry> entries, const QStringList &paths)
    : KLVArchive(paths)
    , entries(std::move(entries))
{
}

QStringList FakeArchive::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

void FakeArchive::record(const QString &call)
{
    QMutexLocker locker(&m_mutex);
    m_calls << call;
}

bool FakeArchive::needsPassword() const
{
    QMutexLocker locker(&m_mutex);
    // A password is needed only when an accepted one is set and the stored one differs from it.
    return acceptedPassword && m_password != acceptedPassword;
}

void FakeArchive::setPassword(const QString &password)
{
    // record takes the same non-recursive mutex itself, so it must run before the lock below is
    // taken.
    record(QStringLiteral("setPassword"));
    QMutexLocker locker(&m_mutex);
    // A wrong password is logged but leaves the stored one as it was, so needsPassword stays true.
    if (password == acceptedPassword)
        m_password = password;
}

bool FakeArchive::listContents(KLVArchiveContents &contents, ReadBudget &)
{
    record(QStringLiteral("load"));
    if (!loadSucceeds) {
        noteFailure(failureText);
        return false;
    }
    contents.formatCode = qint64(Format::zip);
    contents.writable = true;
    contents.encrypted = acceptedPassword ? EncryptMode::data : EncryptMode::unencrypt;
    for (const Entry &entry : std::as_const(entries)) {
        // nodeForPath is handed each entry's own path and folder flag, so nested paths are built
        // by the contents, not here.
        const KLVArchiveNodeRef node = contents.nodeForPath(entry.path, entry.isFolder);
        node->setSize(entry.size);
        node->setPackedSize(entry.packedSize);
        node->setEncrypted(entry.encrypted);
        if (entry.isFolder)
            ++contents.folderCount;
        else
            ++contents.fileCount;
    }
    return true;
}

void FakeArchive::runJob(const QString &call, KLVCompletion completion, KLVProgressMonitorRef monitor,
                         KLVJob::EndOrder order)
{
    // The captured shared pointer keeps the archive alive until the queued task has run.
    taskQueue->async([self = std::static_pointer_cast<FakeArchive>(shared_from_this()), call,
                      completion = std::move(completion), monitor, order] {
        self->record(call);
        // A test can hold the job here and cancel it before any progress is reported.
        if (self->gate)
            self->gate->acquire();
        int steps = 0;
        // With progressSteps 3 and a cancel after the first report, the loop breaks with steps 1,
        // which becomes m_lastJobSteps.
        for (; steps < self->progressSteps; ++steps) {
            if (KLVJob::isCanceled(monitor))
                break;
            KLVJob::reportCounts(self->owner(), monitor, steps + 1, self->progressSteps, call);
            QThread::msleep(1);
        }
        self->m_lastJobSteps = steps;
        if (!self->jobsSucceed)
            self->noteFailure(self->failureText);
        self->endJob(monitor, completion, self->jobsSucceed, order);
    });
}

void FakeArchive::extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64, const QHash<QString, QString> &,
                                 bool, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    // Extractions end with finishThenCompletion; the editing jobs below use completionThenFinish.
    runJob(QStringLiteral("extractEntries %1").arg(nodes.size()), std::move(completion), std::move(monitor),
           KLVJob::EndOrder::finishThenCompletion);
}

void FakeArchive::extractAll(const QString &destinationFolder, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    runJob(QStringLiteral("extractAll ") + destinationFolder, std::move(completion), std::move(monitor),
           KLVJob::EndOrder::finishThenCompletion);
}

void FakeArchive::removeNodes(const QList<KLVArchiveNodeRef> &nodes, KLVCompletion completion,
                              KLVProgressMonitorRef monitor)
{
    runJob(QStringLiteral("removeNodes %1").arg(nodes.size()), std::move(completion), std::move(monitor),
           KLVJob::EndOrder::completionThenFinish);
}

void FakeArchive::addFiles(const std::optional<QString> &targetFolder, const QStringList &files,
                           KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    runJob(QStringLiteral("addFiles %1 %2").arg(targetFolder.value_or(QStringLiteral("/")), files.join(u',')),
           std::move(completion), std::move(monitor), KLVJob::EndOrder::completionThenFinish);
}

void FakeArchive::compress(const CompressOptions &options, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    runJob(QStringLiteral("compress ") + options.files.join(u','), std::move(completion), std::move(monitor),
           KLVJob::EndOrder::completionThenFinish);
}

void FakeArchive::clean(const QList<CleanOption> &groups, KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    runJob(QStringLiteral("clean %1").arg(groups.size()), std::move(completion), std::move(monitor),
           KLVJob::EndOrder::completionThenFinish);
}
