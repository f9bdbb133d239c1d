#include "KLVProgressMonitor.h"

#include "Dispatch.h"

void KLVProgressMonitor::updateCounts(qint64 current, qint64 total, const std::optional<QString> &title,
                                      const std::optional<QString> &subtitle)
{
    update(title, subtitle, total == 0 ? 0.0 : double(current) / double(total));
}

namespace KLVJob {

void end(const QPointer<const QObject> &context, const KLVProgressMonitorRef &monitor,
         const KLVCompletion &completion, bool success, EndOrder order)
{
    Dispatch::toMain(context, [monitor, completion, success, order] {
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

} // namespace KLVJob
