#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// How a long archive job reports to whatever shows it, and learns that the
// person wants it to stop. The engine shows nothing itself.
//
// Threads: `update` and `finish` are only ever called on the main thread;
// `isCanceled` is asked from the worker between units of work.
//
// How each job ends, on the main thread:
//   extraction (all, selected, previews, drags) .... finish, then completion
//   compression (zip and 7z), batch encryption ..... completion, then finish
//   adding, removing, cleaning ..................... completion, then finish
// A job the person cancelled reports success to its completion: extraction
// keeps what it wrote, rewrites leave the archive untouched. A rewrite whose
// new archive has already replaced the old one when the cancel arrives ends
// as a plain success.
class KLVProgressMonitor
{
public:
    virtual ~KLVProgressMonitor() = default;

    // title: the item being worked on; subtitle: a second line (the entry name
    // while compressing); fraction: 0 to 1. An absent text shows as empty.
    virtual void update(const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction)
        = 0;
    // The job has ended; called at most once, before or after the completion
    // as listed above.
    virtual void finish() = 0;
    // True once the person asked to stop; it stays true.
    virtual bool isCanceled() const = 0;

    // Reports current / total as the fraction (0 when total is 0).
    void updateCounts(qint64 current, qint64 total, const std::optional<QString> &title,
                      const std::optional<QString> &subtitle);
};

using KLVProgressMonitorRef = std::shared_ptr<KLVProgressMonitor>;

// The cancel flag alone, for a job whose progress nothing shows (a window's
// listing): its owner cancels it when it lets the job go.
class KLVCancelFlag : public KLVProgressMonitor
{
public:
    void update(const std::optional<QString> &, const std::optional<QString> &, double) override { }
    void finish() override { }
    bool isCanceled() const override { return m_canceled.load(); }
    void cancel() { m_canceled = true; }

private:
    std::atomic<bool> m_canceled {false};
};
using KLVCompletion = std::function<void(bool success)>;

namespace KLVJob {

enum class EndOrder { finishThenCompletion, completionThenFinish };

// Everything below is queued for the main thread and dropped when the context
// object (the window the job reports to) is gone by then.

// The end of a job: the monitor's finish and the completion, in the given
// order. Either may be absent.
void end(const QPointer<const QObject> &context, const KLVProgressMonitorRef &monitor, const KLVCompletion &completion,
         bool success, EndOrder order);

// A progress step; the worker never waits for it.
void report(const QPointer<const QObject> &context, const KLVProgressMonitorRef &monitor,
            const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction);
void reportCounts(const QPointer<const QObject> &context, const KLVProgressMonitorRef &monitor, qint64 current,
                  qint64 total, const std::optional<QString> &title,
                  const std::optional<QString> &subtitle = std::nullopt);

// Progress of a job that reports often (every data block): at most one update
// waits for the main thread at a time, and it carries the latest state when it
// runs, so the last step is never lost and none arrives after the job's end.
class ProgressReporter
{
public:
    ProgressReporter(const QPointer<const QObject> &context, KLVProgressMonitorRef monitor);
    void counts(qint64 current, qint64 total, const std::optional<QString> &title,
                const std::optional<QString> &subtitle = std::nullopt);

private:
    struct State;
    void post(const std::shared_ptr<State> &state) const;

    QPointer<const QObject> m_context;
    KLVProgressMonitorRef m_monitor;
    std::shared_ptr<State> m_state;
};

// A job without a monitor cannot be cancelled.
inline bool isCanceled(const KLVProgressMonitorRef &monitor)
{
    return monitor && monitor->isCanceled();
}

} // namespace KLVJob
