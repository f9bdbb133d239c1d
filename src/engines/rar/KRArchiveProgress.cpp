/*
 * Records the engine's per-entry progress under the units mutex, so a reader holding it sees the
 * completed count, current entry and its units together.
 */
#include "KRArchiveProgress.h"

void KRArchiveProgress::completeFile(const KRFileInfo &info, const QString &outPath, qint64 units)
{
    std::lock_guard lock(m_unitsMutex);
    m_completed += units;
    m_current = info;
    m_currentUnits = 0;
    finishProcessFile(info, outPath);
}

void KRArchiveProgress::noteWriting(const KRFileInfo &info, qint64 units)
{
    std::lock_guard lock(m_unitsMutex);
    m_current = info;
    m_currentUnits = units;
}
