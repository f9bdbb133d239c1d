/*
 * Carries job progress and job ends from worker threads to the main thread. end, report and
 * reportCounts each queue one call through Dispatch::toMain under the given context; report and
 * reportCounts queue nothing without a monitor. ProgressReporter coalesces frequent counts: counts
 * writes the newest values into a mutex-guarded State shared with its queued delivery, and queues
 * a new delivery only when none is pending.
 */
#include "KLVProgressMonitor.h"

#include "Dispatch.h"

void KLVProgressMonitor::updateCounts(qint64 current, qint64 total, const std::optional<QString> &title,
                                      const std::optional<QString> &subtitle)
{
    // A total of 0 reports 0 rather than dividing by zero; current 5 of total 20 reports 0.25.
    update(title, subtitle, total == 0 ? 0.0 : double(current) / double(total));
}

namespace KLVJob {

void end(const QPointer<const QObject> &context, const KLVProgressMonitorRef &monitor,
         const KLVCompletion &completion, bool success, EndOrder order)
{
    Dispatch::toMain(context, [monitor, completion, success, order] {
        // At most one of the two finish checks matches, so finish runs at most once, on the side
        // of the completion that the order names.
        if (order == EndOrder::finishThenCompletion && monitor)
            monitor->finish();
        if (completion)
            completion(success);
        if (order == EndOrder::completionThenFinish && monitor)
            monitor->finish();
    });
}

void report(const QPointer<const QObject> &context, const KLVProgressMonitorRef &monitor,
            const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction)
{
    if (!monitor)
        return;
    Dispatch::toMain(context, [monitor, title, subtitle, fraction] { monitor->update(title, subtitle, fraction); });
}

void reportCounts(const QPointer<const QObject> &context, const KLVProgressMonitorRef &monitor, qint64 current,
                  qint64 total, const std::optional<QString> &title, const std::optional<QString> &subtitle)
{
    if (!monitor)
        return;
    Dispatch::toMain(context, [monitor, current, total, title, subtitle] {
        monitor->updateCounts(current, total, title, subtitle);
    });
}

struct ProgressReporter::State
{
    QMutex mutex;
    std::optional<QString> title;
    std::optional<QString> subtitle;
    qint64 current = 0;
    qint64 total = 0;
    // True from when a delivery is queued until it copies the values; while true, counts only
    // overwrites them.
    bool pending = false;
};

ProgressReporter::ProgressReporter(const QPointer<const QObject> &context, KLVProgressMonitorRef monitor)
    : m_context(context)
    , m_monitor(std::move(monitor))
    , m_state(std::make_shared<State>())
{
}

void ProgressReporter::counts(qint64 current, qint64 total, const std::optional<QString> &title,
                              const std::optional<QString> &subtitle)
{
    if (!m_monitor)
        return;
    {
        QMutexLocker locker(&m_state->mutex);
        m_state->current = current;
        m_state->total = total;
        m_state->title = title;
        m_state->subtitle = subtitle;
        if (m_state->pending)
            return; // the waiting update will carry these values
        m_state->pending = true;
    }
    post(m_state);
}

void ProgressReporter::post(const std::shared_ptr<State> &state) const
{
    // The lambda holds its own references to the state and the monitor, so both stay alive for the
    // queued call even if the reporter is destroyed first.
    const auto deliver = [state, monitor = m_monitor] {
        qint64 current = 0;
        qint64 total = 0;
        std::optional<QString> title;
        std::optional<QString> subtitle;
        {
            QMutexLocker locker(&state->mutex);
            current = state->current;
            total = state->total;
            title = state->title;
            subtitle = state->subtitle;
            // Cleared under the lock, so a counts call after this copy queues a fresh delivery,
            // while one made before it had its values copied here.
            state->pending = false;
        }
        monitor->updateCounts(current, total, title, subtitle);
    };
    // Never delayed: the main thread runs posts in order, so no update can
    // arrive after the job's end.
    Dispatch::toMain(m_context, deliver);
}

} // namespace KLVJob
