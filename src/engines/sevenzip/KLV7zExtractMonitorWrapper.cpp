/*
 * Turns 7zz's extraction callbacks into monitor reports: each update works out a fraction, picks
 * an entry name to show, reports it and answers whether to go on. Each failure clears success and
 * keeps the first error text under the mutex.
 */
#include "KLV7zExtractMonitorWrapper.h"

#include <QDebug>

double sevenZipFraction(quint64 current, quint64 total)
{
    // A total of 0 counts as complete, so no division by zero.
    return total == 0 ? 1.0 : double(current) / double(total);
}

K7ArchiveEntry::Ref sevenZipShownEntry(const K7ArchiveEntry::Ref &named, const QList<K7ArchiveEntry::Ref> &entries,
                                       double fraction)
{
    if (named)
        return named;
    if (entries.isEmpty())
        return nullptr;
    // Scales the fraction over the list: 5 entries at 0.5 give index 2, and the clamp keeps the
    // index within 0 to 4.
    const auto index = qsizetype(double(entries.size() - 1) * std::clamp(fraction, 0.0, 1.0));
    return entries.at(index);
}

bool KLV7zExtractMonitorWrapper::onEntryExtractUpdate(const K7ArchiveEntry::Ref &entry, quint64 current, quint64 total)
{
    const double fraction = sevenZipFraction(current, total);
    const K7ArchiveEntry::Ref shown = sevenZipShownEntry(entry, entries, fraction);
    KLVJob::report(context, monitor, shown ? std::optional<QString>(shown->name()) : std::nullopt, std::nullopt,
                   fraction);
    // Returning false tells 7zz to stop once the monitor is canceled.
    return !KLVJob::isCanceled(monitor);
}

void KLV7zExtractMonitorWrapper::onEntryExtractFailed(const K7ArchiveEntry::Ref &, const QString &error)
{
    qWarning().noquote() << "7z extraction:" << error;
    success = false;
    const QMutexLocker locker(&m_mutex);
    // Later failures are logged but never replace the first error.
    if (m_firstError.isEmpty())
        m_firstError = error;
}

QString KLV7zExtractMonitorWrapper::firstError() const
{
    const QMutexLocker locker(&m_mutex);
    return m_firstError;
}
