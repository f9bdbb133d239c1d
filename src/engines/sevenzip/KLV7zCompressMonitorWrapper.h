#pragma once

#include "K7Delegates.h"
#include "KLVProgressMonitor.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>

class KLVArchive7z;

// Forwards the progress of writing a 7z archive to a monitor on the main
// thread, answers the monitor's cancel to 7zz, and ends the job there.
class KLV7zCompressMonitorWrapper : public K7EntryCompressDelegate
{
public:
    // finish: called once with the job's result (a stop reports true); order:
    // whether the monitor's finish comes before or after it. context: the
    // window the job reports to; nothing is posted once it is gone. Without
    // finish the wrapper ends nothing: the caller ends the job once the write
    // has returned, asking finished().
    KLV7zCompressMonitorWrapper(std::shared_ptr<KLVArchive7z> archive, QList<K7ArchiveEntry::Ref> entries,
                                bool removeOnFailed, KLVCompletion finish, KLVProgressMonitorRef monitor,
                                QPointer<const QObject> context, KLVJob::EndOrder order);

    const std::shared_ptr<KLVArchive7z> archive;
    const QList<K7ArchiveEntry::Ref> entries;
    // Delete the archive's files when writing fails; files that were there
    // before the job are never deleted.
    const bool removeOnFailed;
    const KLVCompletion finish;
    const KLVProgressMonitorRef monitor;

    bool onEntryCompressUpdate(const K7ArchiveEntry::Ref &entry, quint64 current, quint64 total) override;
    void onEntryCompressFailed(const K7ArchiveEntry::Ref &entry, const QString &error) override;
    void onEntryCompressFinished(const K7ArchiveEntry::Ref &entry) override;

    // Whether the write ran to its end (a stop counts as ended).
    bool finished() const { return m_finished.load(); }

private:
    void end(bool finished);

    const QPointer<const QObject> m_context;
    const KLVJob::EndOrder m_order;
    // The archive's paths that did not exist when the job began.
    QStringList m_newPaths;
    std::atomic<bool> m_ended {false};
    std::atomic<bool> m_finished {false};
};
