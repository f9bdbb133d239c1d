/*
 * Exercises the progress sheet against a shared host widget that is shown once for all tests. Each
 * test creates a sheet parented to the host, gets a monitor from beginJob and presents the sheet.
 * It then drives the sheet through the monitor (update, finish) or through the sheet's cancel
 * button, the Escape key or closing its window. The monitor is the job's handle: updates fill the
 * bar and labels, finish closes the sheet after a delay, and a cancel becomes visible through
 * isCanceled on any thread. Sheets that delete themselves are held in a QPointer, and the tests
 * wait for that pointer to go null rather than deleting them.
 */
#include "KLVProgressViewController.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Looks the button up by object name on every call; if no child has that name it returns null, so
// callers rely on the sheet creating it.
QAbstractButton *cancelButtonOf(const KLVProgressViewController *sheet)
{
    return sheet->findChild<QAbstractButton *>(QStringLiteral("cancelButton"));
}

} // namespace

class ProgressSheetTest : public QObject
{
    Q_OBJECT

private:
    // Shown in initTestCase before any test runs, so every sheet is presented over a visible
    // parent.
    QWidget m_host;

private slots:
    void initTestCase() { m_host.show(); }

    void updateShowsTheStep_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("value");
        // The row expects 37, not 36, so the fraction must be rounded, not truncated, when it is
        // scaled to the bar's value.
        QTest::newRow("0.37 is not cut to 36") << 0.37 << 37;
        QTest::newRow("done") << 1.0 << 100;
        QTest::newRow("nothing yet") << 0.0 << 0;
    }

    void updateShowsTheStep()
    {
        QFETCH(double, fraction);
        QFETCH(int, value);
        auto *sheet = new KLVProgressViewController(&m_host);
        const KLVProgressMonitorRef monitor = sheet->beginJob();
        // Updates reach the sheet before it is shown: the job starts first.
        monitor->update(QStringLiteral("Extracting"), QStringLiteral("a.txt"), 0.1);
        sheet->presentAsSheet(&m_host);
        // A null subtitle clears the text left by the earlier update, so the subtitle label is
        // expected to be empty.
        monitor->update(QStringLiteral("Extracting"), std::nullopt, fraction);
        QCOMPARE(sheet->findChild<QProgressBar *>(QStringLiteral("progressIndicator"))->value(), value);
        QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("titleLabel"))->text(), QStringLiteral("Extracting"));
        QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("subtitleLabel"))->text(), QString());
        delete sheet;
    }

    void theSheetIsWindowModalOverItsHost()
    {
        auto *sheet = new KLVProgressViewController(&m_host);
        sheet->presentAsSheet(&m_host);
        const QDialog *dialog = qobject_cast<QDialog *>(sheet->window());
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), &m_host);
        delete sheet;
    }

    void finishClosesHalfASecondLater()
    {
        QPointer sheet = new KLVProgressViewController(&m_host);
        QSignalSpy dismissed(sheet.data(), &SheetViewController::dismissed);
        const KLVProgressMonitorRef monitor = sheet->beginJob();
        sheet->presentAsSheet(&m_host);
        monitor->finish();
        // Waiting 300 ms stays under the delay the test name gives for finish, so the sheet must
        // still be presented at this point.
        QTest::qWait(300);
        QVERIFY(sheet->isPresented());
        // The QPointer goes null only once the sheet has deleted itself, which marks the end of
        // dismissal.
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 2000));
        QCOMPARE(dismissed.size(), 1);
        // The job's monitor outlives the sheet: a late step or end goes nowhere.
        monitor->update(QStringLiteral("late"), QStringLiteral("step"), 0.9);
        monitor->finish();
        // Finishing never counts as a cancel, even after the sheet is gone.
        QVERIFY(!monitor->isCanceled());
    }

    void twoCancelClicksCloseOnceAndAWorkerSeesTheCancel()
    {
        QPointer sheet = new KLVProgressViewController(&m_host);
        QSignalSpy dismissed(sheet.data(), &SheetViewController::dismissed);
        const KLVProgressMonitorRef monitor = sheet->beginJob();
        sheet->presentAsSheet(&m_host);
        std::atomic<bool> seen {false};
        // The worker holds its own copy of the monitor reference and polls every millisecond with
        // a 10 s deadline, so join returns even if the cancel never arrives.
        std::thread worker([monitor, &seen] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!monitor->isCanceled() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = monitor->isCanceled();
        });
        QVERIFY(!sheet->canceled());
        QTest::mouseClick(cancelButtonOf(sheet), Qt::LeftButton);
        // The sheet is still alive between the clicks because its deletion is deferred; the second
        // click must not dismiss it a second time.
        QTest::mouseClick(cancelButtonOf(sheet), Qt::LeftButton);
        worker.join();
        QVERIFY(seen);
        QVERIFY(sheet->canceled());
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 2000));
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(monitor->isCanceled());
    }

    void aSheetWithoutFinishStaysUntilCancel()
    {
        QPointer sheet = new KLVProgressViewController(&m_host);
        sheet->beginJob();
        sheet->presentAsSheet(&m_host);
        // With no finish call, the sheet is still up after 800 ms, longer than the delay finish
        // would use.
        QTest::qWait(800);
        QVERIFY(sheet->isPresented());
        QTest::keyClick(sheet->window(), Qt::Key_Escape);
        QVERIFY(sheet->canceled());
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 2000));
    }

    void aJobThatCannotStopKeepsTheSheetUntilItEnds()
    {
        QPointer sheet = new KLVProgressViewController(&m_host);
        const KLVProgressMonitorRef monitor = sheet->beginJob();
        // Set after beginJob and before presenting. The cancel button is then disabled, and
        // neither Escape nor closing the window cancels the job or removes the sheet.
        sheet->setCancelable(false);
        sheet->presentAsSheet(&m_host);
        QVERIFY(!cancelButtonOf(sheet)->isEnabled());
        QTest::keyClick(sheet->window(), Qt::Key_Escape);
        sheet->window()->close();
        QTest::qWait(800);
        QVERIFY(sheet->isPresented());
        QVERIFY(!monitor->isCanceled());
        // With cancel turned off, finish is the only thing that ends the sheet.
        monitor->finish();
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 2000));
    }
};

QTEST_MAIN(ProgressSheetTest)
#include "ProgressSheetTest.moc"
