/*
 * Checks the dispatch layer. Serial queues run their tasks in order, one at a time, and current()
 * reports the running queue. Side tasks run on a pool worker, or at join on the joining thread
 * when no worker is free. Posts to the main thread are dropped once their context object is gone,
 * and notifications reach observers on the main thread whichever thread posts them. Threads are
 * coordinated with C++20 semaphores and timed acquires, so a broken guarantee shows as a failed
 * check rather than a hang.
 */
#include "Dispatch.h"
#include "NotificationCenter.h"

#include <QMutex>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <semaphore>

class DispatchTest : public QObject
{
    Q_OBJECT

private slots:
    void serialQueueKeepsOrderAndRunsOneTaskAtATime()
    {
        auto queue = DispatchQueue::createSerial(QStringLiteral("archive"));
        QCOMPARE(queue->label(), QStringLiteral("archive"));

        QList<int> order;
        std::atomic<int> running {0};
        std::atomic<bool> overlapped {false};
        for (int i = 0; i < 200; ++i) {
            // Only i is captured by value. The locals captured by reference stay alive because the
            // sync call below waits for every task.
            queue->async([&, i] {
                // fetch_add returns the previous count; a non-zero count means another task was
                // still inside.
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                order << i; // unguarded on purpose: the queue must serialise it
                running.fetch_sub(1);
            });
        }
        // An empty sync task returns only after the 200 earlier tasks have run, because a serial
        // queue puts it last. Only then may order be read.
        queue->sync([] {});

        QVERIFY(!overlapped);
        QCOMPARE(order.size(), 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(order.at(i), i);
    }

    void differentQueuesRunInParallel()
    {
        // Each task waits for the other: this finishes only if both run at once.
        auto first = DispatchQueue::createSerial(QStringLiteral("first"));
        auto second = DispatchQueue::createSerial(QStringLiteral("second"));
        // If the two queues ran one after the other, the first task would wait out its 5 s and
        // release nothing. The second task would then release done only once, so the second
        // acquire fails.
        std::binary_semaphore firstStarted(0), secondStarted(0);
        std::counting_semaphore<2> done(0);
        first->async([&] {
            firstStarted.release();
            if (secondStarted.try_acquire_for(std::chrono::seconds(5)))
                done.release();
        });
        second->async([&] {
            secondStarted.release();
            if (firstStarted.try_acquire_for(std::chrono::seconds(5)))
                done.release();
        });
        QVERIFY(done.try_acquire_for(std::chrono::seconds(10)));
        QVERIFY(done.try_acquire_for(std::chrono::seconds(10)));
    }

    void currentNamesTheRunningQueue()
    {
        auto queue = DispatchQueue::createSerial(QStringLiteral("archive"));
        DispatchQueue *seen = nullptr;
        queue->sync([&] { seen = DispatchQueue::current(); });
        QCOMPARE(seen, queue.get());
        // Outside any queue task, current() is null.
        QCOMPARE(DispatchQueue::current(), nullptr);
    }

    void releasedQueueFinishesItsWork()
    {
        std::atomic<bool> ran {false};
        std::binary_semaphore release(0);
        {
            auto queue = DispatchQueue::createSerial(QStringLiteral("short-lived"));
            // This task blocks until after the queue handle is destroyed at the closing brace. The
            // second task still running shows that queued work outlives the handle.
            queue->async([&] { release.acquire(); });
            queue->async([&] { ran = true; });
        }
        release.release();
        QTRY_VERIFY(ran.load());
    }

    void sideTaskRunsOnAWorkerWhenOneIsFree()
    {
        std::binary_semaphore started(0), finish(0);
        std::atomic<bool> done {false};
        QThread *ranOn = nullptr;
        SideTask task([&] {
            ranOn = QThread::currentThread();
            started.release();
            // Holding the task here until the test releases finish shows it was already running on
            // its own before join was called.
            finish.acquire();
            done = true;
        });
        QVERIFY(started.try_acquire_for(std::chrono::seconds(5)));
        finish.release();
        task.join();
        QVERIFY(done);
        QVERIFY(ranOn != QThread::currentThread());
    }

    // Memory a side task's work does not get fails its owner, not the
    // worker it ran on: the join throws it where the owner runs.
    void aSideTaskOutOfMemoryIsThrownAtItsJoin()
    {
        std::binary_semaphore started(0);
        SideTask task([&] {
            started.release();
            throw std::bad_alloc();
        });
        QVERIFY(started.try_acquire_for(std::chrono::seconds(5)));
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, task.join());
    }

    void sideTaskNeverWaitsForABusyPool()
    {
        // Every worker is held: joining runs the work here, and work dropped
        // before it started never runs.
        // The semaphores outlive this test: a worker may still touch one
        // after the pool reports it done, which the race detector cannot see.
        const int workers = Dispatch::pool().maxThreadCount();
        const auto held = std::make_shared<std::counting_semaphore<>>(0);
        const auto release = std::make_shared<std::counting_semaphore<>>(0);
        for (int n = 0; n < workers; ++n)
            Dispatch::global([held, release] {
                held->release();
                release->acquire();
            });
        for (int n = 0; n < workers; ++n)
            QVERIFY(held->try_acquire_for(std::chrono::seconds(5)));
        QThread *ranOn = nullptr;
        SideTask joined([&] { ranOn = QThread::currentThread(); });
        joined.join();
        // With the pool busy, join ran the work on this thread.
        QCOMPARE(ranOn, QThread::currentThread());
        std::atomic<bool> droppedRan {false};
        {
            // Destroyed without a join while every worker is held.
            SideTask dropped([&] { droppedRan = true; });
        }
        release->release(workers);
        // The pool drains before droppedRan is checked, so a late run of the dropped task would
        // still be seen.
        QVERIFY(Dispatch::pool().waitForDone(5000));
        QVERIFY(!droppedRan);
    }

    void postsToMainRunOnTheMainThread()
    {
        QThread *seen = nullptr;
        // The outer task runs on a pool worker, and the inner post crosses to the main thread.
        Dispatch::global([&] { Dispatch::toMain([&] { seen = QThread::currentThread(); }); });
        QTRY_VERIFY(seen != nullptr);
        QCOMPARE(seen, QCoreApplication::instance()->thread());
    }

    void postsForAGoneContextAreDropped()
    {
        auto *context = new QObject;
        std::atomic<bool> ran {false};
        std::binary_semaphore posted(0);
        QPointer<const QObject> guard(context);
        // guard is copied into the worker task. The QPointer reads null once context is deleted,
        // which is the signal for the post to be dropped.
        Dispatch::global([&, guard] {
            Dispatch::toMain(guard, [&] { ran = true; });
            posted.release();
        });
        QVERIFY(posted.try_acquire_for(std::chrono::seconds(5)));
        delete context;
        // qWait processes events for 50 ms, giving the queued post its chance to run had it not
        // been dropped.
        QTest::qWait(50);
        QVERIFY(!ran);

        bool delayedRan = false;
        QObject alive;
        // The delayed form with a live context does run, about 10 ms later.
        Dispatch::toMainAfter(10, &alive, [&] { delayedRan = true; });
        QTRY_VERIFY(delayedRan);
    }

    void notificationsFromWorkersArriveOnTheMainThread()
    {
        QObject receiver;
        QList<QThread *> threads;
        QVariantList objects;
        NotificationCenter::instance().observe(Notifications::enteredPasswordsChanged, &receiver,
                                               [&](const QVariant &object) {
                                                   threads << QThread::currentThread();
                                                   objects << object;
                                               });

        // No observer listens for this name, so objects stays empty.
        NotificationCenter::instance().post(Notifications::sizeUnitChanged); // another name: not seen
        NotificationCenter::instance().post(Notifications::enteredPasswordsChanged, 1);
        QCOMPARE(objects, QVariantList {1}); // delivered at once on the main thread

        // A post from a worker is delivered later on the main thread, hence the QTRY wait.
        Dispatch::global([] { NotificationCenter::instance().post(Notifications::enteredPasswordsChanged, 2); });
        QTRY_COMPARE(objects.size(), 2);
        QCOMPARE(objects.at(1), QVariant(2));
        for (QThread *thread : std::as_const(threads))
            QCOMPARE(thread, QCoreApplication::instance()->thread());
    }
};

QTEST_GUILESS_MAIN(DispatchTest)
#include "DispatchTest.moc"
