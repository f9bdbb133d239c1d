/*
 * Adds a finished file's units to the completed total under the lock.
 */
#include "KRArchiveProgress.h"

void KRArchiveProgress::completeFile(const KRFileInfo &info, const QString &outPath, qint64 units)
{
    std::lock_guard lock(m_unitsMutex);
    m_completed += units;
    finishProcessFile(info, outPath);
}
