#pragma once

#include "SheetViewController.h"
#include "ViewProgressMonitor.h"

#include <memory>

namespace Ui {
class KLVProgressViewController;
}

// The sheet that shows one long archive job (extract, add, remove, clean,
// drag-out, encrypt, decrypt) and lets the person cancel it.
//
// How a window uses it, on the main thread:
//     auto *sheet = new KLVProgressViewController(this); // deleted once closed
//     archive->extractAll(folder, completion, sheet->beginJob());
//     sheet->presentAsSheet(this);
// The job gets the monitor from beginJob, never the sheet: the monitor keeps
// its own cancel flag (atomic: the job's worker polls isCanceled) and reaches
// the sheet only while it exists, so a window that closes mid-job leaves the
// worker nothing dangling. update and finish are called on the main thread
// (the engine posts them there); finish closes the sheet half a second later.
// Cancel sets the flag and closes the sheet the same way; the job stops at its
// next poll and ends through its own completion, which asks the archive
// whether it was cancelled (KLVArchive::lastJobCancelled) before it counts a
// success. A job that cannot stop (the batch encryption) calls
// setCancelable(false): the Cancel button is disabled and the sheet stays
// until the job finishes.
// A window that must stay busy until a cancelled job has really ended (a
// rewrite of its archive) calls staysUntilJobEnds(): Cancel then only asks
// the job to stop, says so, and the job's finish closes the sheet.
class KLVProgressViewController : public SheetViewController
{
    Q_OBJECT

public:
    explicit KLVProgressViewController(QWidget *parent = nullptr);
    ~KLVProgressViewController() override;

    // The monitor for the one job this sheet shows.
    KLVProgressMonitorRef beginJob();
    void setCancelable(bool cancelable);
    void staysUntilJobEnds() { m_closesOnCancel = false; }

    // The indicator at fraction × 100 (not rounded down: 0.37 shows 37); an
    // absent title or subtitle shows as empty text.
    void update(const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction);
    // Closes the sheet 0.5 s from now; again after a close does nothing.
    void finish();
    // Set once the person clicked Cancel; never reset.
    bool canceled() const;

    // Escape and the close button act as Cancel while it is enabled.
    void cancelOperation() override;

    // Quitting: cancels the job of every sheet, as its Cancel does.
    static void cancelAllJobs();
    // A window that closes: cancels, as their Cancel does, the jobs shown
    // over it that stop at any point (extractions, drags); a rewrite of its
    // archive, whose sheet stays until the job ends, goes on to its end.
    static void cancelJobsClosingWith(const QWidget *window);

public slots:
    void onCancelClicked();

protected:
    // No screen view is recorded for this sheet.
    void viewDidAppear() override { }

private:
    // What Cancel does, but for telling analytics that the person clicked it.
    void stopJob();
    void stopJobIfCancelable();

    std::unique_ptr<Ui::KLVProgressViewController> ui;
    std::shared_ptr<ViewProgressMonitor<KLVProgressViewController>> m_monitor;
    bool m_closesOnCancel = true;
};
