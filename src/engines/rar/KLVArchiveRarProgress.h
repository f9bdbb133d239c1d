#pragma once

#include "Dispatch.h"
#include "KLVArchive.h"
#include "KLVProgressMonitor.h"
#include "KRArchiveProgress.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

// The progress of one RAR extraction as the person sees it. It skips junk
// entries of a full extraction, ends the extraction on a cancel, and about a
// hundred times a second shows on the monitor the bytes done: the finished
// entries plus what is written of the entry being written, so that a large
// entry moves the bar while it is written.
//
// Polling runs in cycles on the main thread, each reading the counts on its
// own queue and posting the update back, until the person cancels or the
// engine marks the extraction finished.
class KLVArchiveRarProgress : public KRArchiveProgress, public std::enable_shared_from_this<KLVArchiveRarProgress>
{
public:
    // Makes the progress of an extraction of the archive and starts polling.
    // ignores: junk groups to skip, absent to skip none. Call on the main
    // thread.
    static std::shared_ptr<KLVArchiveRarProgress> make(const std::shared_ptr<KLVArchive> &archive,
                                                       std::optional<QList<KLVArchive::CleanOption>> ignores,
                                                       qint64 total, KLVProgressMonitorRef monitor);

    bool startProcessFile(const KRFileInfo &info, const QString &outPath) override;
    bool isCanceled() const override;

    // One polling cycle; on the main thread.
    void refreshProgress();

    // Where the polling steps run.
    const std::shared_ptr<DispatchQueue> queue;
    const KLVProgressMonitorRef monitor;
    const std::optional<QList<KLVArchive::CleanOption>> ignores;

private:
    KLVArchiveRarProgress(QPointer<const QObject> context, std::optional<QList<KLVArchive::CleanOption>> ignores,
                          KLVProgressMonitorRef monitor);
    void refreshTick();

    // The window the archive reports to; updates are dropped once it is gone.
    const QPointer<const QObject> m_context;
};
