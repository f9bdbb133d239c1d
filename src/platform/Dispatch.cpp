#include "Dispatch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace {

thread_local DispatchQueue *runningQueue = nullptr;

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(const QString &label)
{
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(label));
}

DispatchQueue::DispatchQueue(const QString &label)
    : m_label(label)
{
}

DispatchQueue *DispatchQueue::current()
{
    return runningQueue;
}

void DispatchQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (m_draining)
            return;
        m_draining = true;
    }
    Dispatch::pool().start([self = shared_from_this()] { self->drain(); });
}

void DispatchQueue::sync(const std::function<void()> &task)
{
    Q_ASSERT_X(current() != this, "DispatchQueue::sync", "called from its own queue");
    QSemaphore done;
    async([&] {
        task();
        done.release();
    });
    done.acquire();
}

void DispatchQueue::drain()
{
    DispatchQueue *outer = runningQueue;
    runningQueue = this;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) {
                m_draining = false;
                break;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
    runningQueue = outer;
}

namespace Dispatch {

QThreadPool &pool()
{
    // Never destroyed: a worker may still be finishing while the process exits.
    static QThreadPool *workers = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(std::max(32, QThread::idealThreadCount() * 8));
        return created;
    }();
    return *workers;
}

void global(std::function<void()> task)
{
    pool().start(std::move(task));
}

bool isMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void toMain(std::function<void()> task)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        qWarning("Dispatch::toMain: no application object; task dropped");
        return;
    }
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

void toMain(QPointer<const QObject> context, std::function<void()> task)
{
    toMain([context, task = std::move(task)] {
        if (context)
            task();
    });
}

void toMainAfter(int milliseconds, QPointer<const QObject> context, std::function<void()> task)
{
    toMain([milliseconds, context, task = std::move(task)] {
        if (context)
            QTimer::singleShot(milliseconds, context.data(), task);
    });
}

} // namespace Dispatch
