/*
 * Implements serial queues, side tasks and main-thread posting on one shared QThreadPool, plus a
 * hidden QObject living on the application thread. A serial queue keeps its tasks in a locked
 * deque, with at most one pool task draining it, marked by m_draining. SideTask shares a State
 * between its owner and the pool, and whichever sets taken first runs the work. Main-thread tasks
 * travel as User events to the runner object.
 */
#include "Dispatch.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <new>
#include <semaphore>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace {

// The variable is thread-local, so each worker sees only the queue it is draining; drain restores
// the previous value when it leaves.
thread_local DispatchQueue *runningQueue = nullptr;

// Tasks cross threads through Qt's thread pool and event queue, whose locks
// are not built for the race detector. Each hand-over is told to it: the
// object is released once made, and acquired before anything in it is read,
// so all done before the hand-over happens before the task runs.
void releaseHandOver([[maybe_unused]] void *object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(object);
#endif
}

void acquireHandOver([[maybe_unused]] void *object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(object);
#endif
}

class PoolTask : public QRunnable
{
public:
    explicit PoolTask(std::function<void()> task)
        : m_task(std::move(task))
    {
        // The pool deletes the runnable after run, which frees the captured task on the worker.
        setAutoDelete(true);
        releaseHandOver(this);
    }
    void run() override
    {
        acquireHandOver(this);
        m_task();
    }

private:
    std::function<void()> m_task;
};

// A task for the main thread, as an event of our own making.
class MainThreadTask : public QEvent
{
public:
    explicit MainThreadTask(std::function<void()> task)
        : QEvent(QEvent::User)
        , m_task(std::move(task))
    {
        releaseHandOver(this);
    }
    // Qt deletes a posted event after delivering it, so the task's captures are destroyed on the
    // main thread.
    void run() { m_task(); }

private:
    std::function<void()> m_task;
};

class MainThreadRunner : public QObject
{
public:
    bool event(QEvent *event) override
    {
        acquireHandOver(event);
        // Only our own User events are cast; any other event goes to the base handler.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        static_cast<MainThreadTask *>(event)->run();
        return true;
    }
};

MainThreadRunner *mainThreadRunner(QCoreApplication *application)
{
    static MainThreadRunner *runner = [application] {
        auto *created = new MainThreadRunner;
        // Moving the runner to the application thread makes posted events run there, whichever
        // thread first called toMain. The static is built once, from the first caller's
        // application.
        created->moveToThread(application->thread());
        return created;
    }();
    return runner;
}

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(const QString &label)
{
    // new is used instead of make_shared because the constructor is private.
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
        // A drain that is already running or queued will pick this task up, so only the call that
        // sets m_draining starts a pool task. Three quick async calls therefore start one pool
        // task that runs all three in order.
        if (m_draining)
            return;
        m_draining = true;
    }
    // The pool task holds a shared_ptr, which keeps the queue alive until its deque is empty.
    Dispatch::pool().start(new PoolTask([self = shared_from_this()] { self->drain(); }));
}

void DispatchQueue::sync(const std::function<void()> &task)
{
    // Called from its own queue, the wait would block the drain that has to run the task, and
    // neither could go on.
    Q_ASSERT_X(current() != this, "DispatchQueue::sync", "called from its own queue");
    std::binary_semaphore done(0);
    // Capturing by reference holds because sync waits on done before its frame ends.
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
                // The flag is cleared under the lock, in the same step that finds the deque empty.
                // A concurrent async either has its task taken by this loop or starts a fresh
                // drain.
                m_draining = false;
                break;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // The task runs outside the lock, so it may call async on this queue; such a task runs
        // later in this same loop.
        task();
    }
    runningQueue = outer;
}

SideTask::SideTask(std::function<void()> work)
    : m_state(std::make_shared<State>())
{
    m_state->work = std::move(work);
    // The lambda holds the State, so a late worker still finds it after the SideTask is gone and
    // returns because taken is set.
    Dispatch::global([state = m_state] { runIfFree(*state); });
}

SideTask::~SideTask()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Not yet taken: the work is marked taken and dropped, so the pool's later call skips it
        // and the destructor need not wait.
        if (!m_state->taken) {
            m_state->taken = true;
            m_state->work = nullptr;
            return;
        }
    }
    // Someone took it, so this waits until whoever runs it sets done.
    waitUntilDone();
}

void SideTask::join()
{
    // false means a worker took it, so this waits; true means it already ran here.
    if (!runIfFree(*m_state))
        waitUntilDone();
    if (m_state->outOfMemory)
        std::rethrow_exception(std::exchange(m_state->outOfMemory, {}));
}

bool SideTask::runIfFree(State &state)
{
    {
        std::lock_guard lock(state.mutex);
        if (state.taken)
            return false;
        state.taken = true;
    }
    std::exception_ptr outOfMemory;
    try {
        // Only std::bad_alloc is caught; any other exception leaves on the thread that ran the
        // work.
        state.work();
    } catch (const std::bad_alloc &) {
        outOfMemory = std::current_exception();
    }
    std::lock_guard lock(state.mutex);
    state.outOfMemory = outOfMemory;
    // What the work holds is let go where it ran.
    state.work = nullptr;
    // done is set and announced under the lock, so a waiter checking the predicate cannot miss it.
    state.done = true;
    state.ended.notify_all();
    return true;
}

void SideTask::waitUntilDone()
{
    std::unique_lock lock(m_state->mutex);
    m_state->ended.wait(lock, [this] { return m_state->done; });
}

namespace Dispatch {

QThreadPool &pool()
{
    // Never destroyed: a worker may still be finishing while the process exits.
    static QThreadPool *workers = [] {
        auto *created = new QThreadPool;
        // Example: 4 ideal threads gives max(32, 32) = 32 workers; 16 gives 128.
        created->setMaxThreadCount(std::max(32, QThread::idealThreadCount() * 8));
        return created;
    }();
    return *workers;
}

void global(std::function<void()> task)
{
    pool().start(new PoolTask(std::move(task)));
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
    // The event is queued even when the caller is on the main thread, so the task runs on a later
    // pass of the event loop.
    QCoreApplication::postEvent(mainThreadRunner(application), new MainThreadTask(std::move(task)));
}

void toMain(QPointer<const QObject> context, std::function<void()> task)
{
    toMain([context, task = std::move(task)] {
        // The context is checked when the task runs on the main thread, not when it is queued.
        if (context)
            task();
    });
}

void toMainAfter(int milliseconds, QPointer<const QObject> context, std::function<void()> task)
{
    toMain([milliseconds, context, task = std::move(task)] {
        // The context is checked twice: when the posted task runs, and by the timer, which is
        // dropped if the context dies during the delay.
        if (context)
            QTimer::singleShot(milliseconds, context.data(), task);
    });
}

void runJob(const std::function<void()> &work, const std::function<void()> &outOfMemory)
{
    try {
        work();
    } catch (const std::bad_alloc &) {
        outOfMemory();
    }
}

} // namespace Dispatch
