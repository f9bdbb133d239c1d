#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;

// A serial queue: tasks run one at a time, in the order they were queued, on
// the shared worker pool. Different queues run in parallel. Pending tasks keep
// the queue alive, so a queue may be released while it still has work.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue>
{
public:
    static std::shared_ptr<DispatchQueue> createSerial(const QString &label);

    QString label() const { return m_label; }

    void async(std::function<void()> task);
    // Runs the task on this queue and waits for it. Never call it from a task
    // of the same queue.
    void sync(const std::function<void()> &task);

    // The serial queue whose task is running on the calling thread, if any.
    static DispatchQueue *current();

private:
    explicit DispatchQueue(const QString &label);
    void drain();

    const QString m_label;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_draining = false;
};

// Work handed to the worker pool while its owner goes on with something
// else. Whoever takes it first runs it, so joining never depends on a free
// worker: join() runs it on the calling thread when no worker has started
// it. Dropped unjoined, it is skipped if it has not started, else waited for.
// Memory the work does not get is the owner's failure: join() throws the
// std::bad_alloc where the owner runs, never on the worker.
class SideTask
{
public:
    explicit SideTask(std::function<void()> work);
    ~SideTask();
    SideTask(const SideTask &) = delete;
    SideTask &operator=(const SideTask &) = delete;

    // Returns once the work has run; throws what it ran out of memory with.
    void join();

private:
    struct State
    {
        std::function<void()> work;
        std::mutex mutex;
        std::condition_variable ended;
        bool taken = false;
        bool done = false;
        std::exception_ptr outOfMemory;
    };
    // Runs the work if nobody took it yet; false when somebody did.
    static bool runIfFree(State &state);
    void waitUntilDone();

    std::shared_ptr<State> m_state;
};

// The program's only sources of concurrency: the worker pool and the main
// thread's event loop. No other code creates threads.
namespace Dispatch {

// The worker pool behind every queue. It grows past the core count because
// archive jobs block on disk and on helper processes.
QThreadPool &pool();

// Runs a task on the pool with no ordering guarantee.
void global(std::function<void()> task);

bool isMainThread();

// Queues a task for the main thread's event loop, even when called on it.
void toMain(std::function<void()> task);
// As above; the task is dropped when the context object is gone by then. Take
// the QPointer on the main thread, before handing it to a worker.
void toMain(QPointer<const QObject> context, std::function<void()> task);
// Runs a task on the main thread after a delay; dropped when the context is gone.
void toMainAfter(int milliseconds, QPointer<const QObject> context, std::function<void()> task);

// Runs a job's work where it was dispatched. Memory the work asks for and
// does not get fails that job alone: once the unwinding has let go of what
// the work held, `outOfMemory` ends the job as failed, and the worker goes
// on with the next task. Every job runner calls it at the job's edge.
void runJob(const std::function<void()> &work, const std::function<void()> &outOfMemory);

} // namespace Dispatch
