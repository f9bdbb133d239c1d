#pragma once

#include "ViewProgressMonitor.h"

#include <QWidget>

#include <memory>

namespace Ui {
class KLVProgressView;
}

// An inline strip that shows a running archive job: a title line, a subtitle
// line, a bar from 0 to 100 and a cancel button.
//
// Jobs get a monitor from beginJob, never the view: the monitor keeps its own
// cancel flag (atomic, read by the job's worker) and reaches the view only
// while it exists. The cancel button cancels the latest job begun here, so a
// view reused for the next job starts it uncancelled.
class KLVProgressView : public QWidget
{
    Q_OBJECT

public:
    explicit KLVProgressView(QWidget *parent = nullptr);
    ~KLVProgressView() override;

    // A monitor for a new job; main thread. Given a title, the title line
    // shows it in place of the job's own titles: a window names what the job
    // makes where the engine names the hidden file it writes first.
    KLVProgressMonitorRef beginJob(const std::optional<QString> &title = std::nullopt);

    // Shows a step: the bar at fraction × 100, absent texts as empty.
    void update(const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction);
    // The window that owns the strip hides or removes it when a job ends.
    void finish() { }
    // Whether the latest job was cancelled; false before any job.
    bool isCanceled() const;

public slots:
    void onCancelClicked();

private:
    std::unique_ptr<Ui::KLVProgressView> ui;
    std::shared_ptr<ViewProgressMonitor<KLVProgressView>> m_monitor;
    std::optional<QString> m_title;
};
