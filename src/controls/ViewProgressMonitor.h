#pragma once

#include "KLVProgressMonitor.h"

#include <QPointer>

#include <atomic>

// The monitor a window hands to a job in place of the view that shows the
// job's progress: the cancel flag is its own (atomic: the job's worker polls
// it) and the view is reached only while it exists, so a worker holding the
// monitor never holds a widget. update and finish come on the main thread
// and go to the view's update(title, subtitle, fraction) and finish().
template<typename View> class ViewProgressMonitor : public KLVProgressMonitor
{
public:
    explicit ViewProgressMonitor(View *view)
        : m_view(view)
    {
    }

    void update(const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction) override
    {
        if (m_view)
            m_view->update(title, subtitle, fraction);
    }
    void finish() override
    {
        if (m_view)
            m_view->finish();
    }
    bool isCanceled() const override { return m_canceled.load(); }
    void cancel() { m_canceled = true; }

private:
    QPointer<View> m_view;
    std::atomic<bool> m_canceled {false};
};
