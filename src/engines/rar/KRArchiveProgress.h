#pragma once

#include "KRFileInfo.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

// The progress of one RAR extraction, in bytes of uncompressed data. The
// engine asks startProcessFile of every entry before its pass begins, tells
// the bytes of the entry being written as they go, moves the completed count
// after each entry, and marks the progress finished when the extraction
// ends, however it ends.
class KRArchiveProgress
{
public:
    KRArchiveProgress() = default;
    KRArchiveProgress(const KRArchiveProgress &) = delete;
    KRArchiveProgress &operator=(const KRArchiveProgress &) = delete;
    virtual ~KRArchiveProgress() = default;

    qint64 totalUnitCount() const { return m_total.load(); }
    void setTotalUnitCount(qint64 total) { m_total = total; }
    qint64 completedUnitCount() const { return m_completed.load(); }
    bool isFinished() const { return m_finished.load(); }

    // Before the pass, for each entry to be written; false skips it.
    virtual bool startProcessFile(const KRFileInfo &, const QString & /*outPath*/) { return true; }
    // Asked while the pass runs: true ends it at once (the entry being
    // written is dropped).
    virtual bool isCanceled() const { return false; }
    // After the entry, with unitsMutex() held, so that a reader holding it
    // sees the completed count and what this hook records together.
    virtual void finishProcessFile(const KRFileInfo &, const QString & /*outPath*/) { }

    // Called by the engine: the entry is done (written or failed) and counts
    // as this many units.
    void completeFile(const KRFileInfo &info, const QString &outPath, qint64 units);
    // Called by the engine while an entry's data is written: this many
    // units of it are written so far.
    void noteWriting(const KRFileInfo &info, qint64 units);
    // Called by the engine when the extraction has ended.
    void markFinished() { m_finished = true; }

protected:
    std::mutex &unitsMutex() const { return m_unitsMutex; }
    // With unitsMutex() held: the entry being written or written last, and
    // the units of it not yet in the completed count.
    const std::optional<KRFileInfo> &currentFile() const { return m_current; }
    qint64 currentUnits() const { return m_currentUnits; }

private:
    mutable std::mutex m_unitsMutex;
    std::optional<KRFileInfo> m_current;
    qint64 m_currentUnits = 0;
    std::atomic<qint64> m_total {0};
    std::atomic<qint64> m_completed {0};
    std::atomic<bool> m_finished {false};
};
