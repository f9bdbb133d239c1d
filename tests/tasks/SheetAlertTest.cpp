// Alerts raised while a progress sheet closes, shown by the real presenter
// with a real event loop: the sheet closes itself half a second after its job
// ends, which is while the job's failure alert is still waiting for an answer.
#include "KLVAlerts.h"
#include "KLVProgressViewController.h"
#include "ShownWindows.h"
#include "WidgetPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

class SheetAlertTest : public QObject
{
    Q_OBJECT

    WidgetPresenter m_presenter;

private slots:
    void initTestCase() { Presenter::install(&m_presenter); }
    void cleanupTestCase() { Presenter::install(nullptr); }

    void anAlertOutlivesTheSheetThatClosesUnderIt_data()
    {
        QTest::addColumn<bool>("ownedBySheet");
        // The window of the job that failed asks: the sheet over it may go.
        QTest::newRow("the job's window asks") << false;
        // The sheet itself asks: it stays until the alert is answered.
        QTest::newRow("the sheet asks") << true;
    }

    void anAlertOutlivesTheSheetThatClosesUnderIt()
    {
        QFETCH(bool, ownedBySheet);
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QPointer sheet = new KLVProgressViewController(&window);
        const KLVProgressMonitorRef monitor = sheet->beginJob();
        sheet->presentAsSheet(&window);
        const QPointer<QWidget> sheetWindow = sheet->window();
        QVERIFY(sheetWindow != &window);
        // The progress sheet is the active window, as under a window manager.
        QApplication::setActiveWindow(sheetWindow);
        QCOMPARE(QApplication::activeWindow(), sheetWindow.data());

        // The job ends: the sheet closes half a second from now, while the
        // alert below is up. The alert is answered once the sheet has closed
        // and the event loop has run on for a while.
        monitor->finish();
        QPointer<QWidget> alertParent;
        bool sheetAliveAtAnswer = false;
        bool answered = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (sheet && sheet->isPresented())
                return;
            poll.stop();
            QTimer::singleShot(300, this, [&] {
                QMessageBox *box = shownWindows<QMessageBox>().value(0);
                if (!box)
                    return;
                alertParent = box->parentWidget();
                sheetAliveAtAnswer = bool(sheetWindow);
                answered = true;
                box->buttons().constFirst()->click();
            });
        });
        poll.start();
        // Nothing stays up if the alert never shows.
        QTimer::singleShot(10000, this, [] {
            if (QMessageBox *box = shownWindows<QMessageBox>().value(0))
                box->buttons().constFirst()->click();
        });

        const QObject *owner = ownedBySheet ? static_cast<QObject *>(sheet.data()) : &window;
        KLVUtils::alertExtractFailed(owner, {QStringLiteral("/nowhere/damaged.zip")});

        QVERIFY(answered);
        if (ownedBySheet) {
            QCOMPARE(alertParent.data(), sheetWindow.data());
            QVERIFY(sheetAliveAtAnswer);
        } else {
            QCOMPARE(alertParent.data(), &window);
        }
        // Either way the sheet is gone once nothing is over it.
        QTRY_VERIFY(!sheetWindow);
        QVERIFY(!sheet);
    }

    void anAlertWhoseWindowGoesAnswersAsEscape()
    {
        auto *window = new QWidget;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTimer::singleShot(0, window, [window] { window->deleteLater(); });
        const int answer = KLVUtils::runAlert(
            window, QStringLiteral("Remove?"), QString(), Presenter::AlertStyle::warning,
            {QStringLiteral("Remove"), QStringLiteral("Cancel")}, QString(), Presenter::secondButtonResponse);
        QCOMPARE(answer, Presenter::secondButtonResponse);
    }
};

QTEST_MAIN(SheetAlertTest)
#include "SheetAlertTest.moc"
