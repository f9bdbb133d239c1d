#pragma once

#include "K7Delegates.h"
#include "KLVProgressMonitor.h"

#include <QList>
#include <QPointer>

#include <QMutex>

#include <atomic>

// The share of a 7z job that a progress step stands for: current / total,
// 1 when the total is 0.
double sevenZipFraction(quint64 current, quint64 total);
// The entry a progress step shows: the one 7zz named, else the one the
// fraction points at in the job's list; none when the list is empty.
K7ArchiveEntry::Ref sevenZipShownEntry(const K7ArchiveEntry::Ref &named, const QList<K7ArchiveEntry::Ref> &entries,
                                       double fraction);

// Forwards the progress of a 7z extraction to a monitor on the main thread,
// answers the monitor's cancel to 7zz, and notes failed entries.
class KLV7zExtractMonitorWrapper : public K7EntryExtractDelegate
{
public:
    KLVProgressMonitorRef monitor;
    // The job's file entries, in the order given to the extraction.
    QList<K7ArchiveEntry::Ref> entries;
    // False once an entry failed.
    std::atomic<bool> success {true};
    // Updates are dropped once this is gone (the window the job reports to).
    QPointer<const QObject> context;

    bool onEntryExtractUpdate(const K7ArchiveEntry::Ref &entry, quint64 current, quint64 total) override;
    void onEntryExtractFailed(const K7ArchiveEntry::Ref &entry, const QString &error) override;
    void onEntryExtractFinished(const K7ArchiveEntry::Ref &) override { }

    // Why the first entry failed, in 7zz's words.
    QString firstError() const;

private:
    mutable QMutex m_mutex;
    QString m_firstError;
};
