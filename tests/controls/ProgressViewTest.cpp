/*
 * Checks the progress view and the monitors that beginJob hands out. A monitor carries updates
 * into the view's child widgets, which are found here by object name, and shares a cancel flag
 * with the view. The cancel button sets the flag, a later beginJob starts the new job uncancelled,
 * and a monitor can still be used after its view is gone.
 */
#include "KLVProgressView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

class ProgressViewTest : public QObject
{
    Q_OBJECT

private slots:
    void updateShowsTheStep_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("value");
        QTest::newRow("a half") << 0.5 << 50;
        // The fraction is expected to be rounded rather than truncated when it becomes the bar's
        // value.
        QTest::newRow("0.37 is not cut to 36") << 0.37 << 37;
        QTest::newRow("done") << 1.0 << 100;
        QTest::newRow("nothing yet") << 0.0 << 0;
    }

    void updateShowsTheStep()
    {
        QFETCH(double, fraction);
        QFETCH(int, value);
        KLVProgressView view;
        const KLVProgressMonitorRef monitor = view.beginJob();
        // No subtitle is passed, so the subtitle label stays empty.
        monitor->update(QStringLiteral("Extracting"), std::nullopt, fraction);
        QCOMPARE(view.findChild<QProgressBar *>(QStringLiteral("progressIndicator"))->value(), value);
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("titleLabel"))->text(), QStringLiteral("Extracting"));
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("subtitleLabel"))->text(), QString());
    }

    void aWorkerSeesTheCancelAndTheNextJobStartsUncancelled()
    {
        KLVProgressView view;
        const KLVProgressMonitorRef first = view.beginJob();
        std::atomic<bool> seen {false};
        // The worker polls the first monitor from another thread every millisecond. It stops after
        // 10 seconds, so a missing cancel fails the test instead of hanging it.
        std::thread worker([first, &seen] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!first->isCanceled() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = first->isCanceled();
        });
        QVERIFY(!view.isCanceled());
        QTest::mouseClick(view.findChild<QAbstractButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        worker.join();
        QVERIFY(seen);
        QVERIFY(view.isCanceled());

        // The new job starts uncancelled without changing the first monitor, which still reads as
        // cancelled.
        const KLVProgressMonitorRef second = view.beginJob();
        QVERIFY(!second->isCanceled());
        QVERIFY(!view.isCanceled());
        QVERIFY(first->isCanceled());
    }

    void aMonitorOutlivesItsView()
    {
        // monitor is declared outside the block, so update, finish and isCanceled run on it after
        // the view is destroyed.
        KLVProgressMonitorRef monitor;
        {
            KLVProgressView view;
            monitor = view.beginJob();
        }
        monitor->update(QStringLiteral("late"), QStringLiteral("step"), 0.9);
        monitor->finish();
        QVERIFY(!monitor->isCanceled());
    }
};

QTEST_MAIN(ProgressViewTest)
#include "ProgressViewTest.moc"
