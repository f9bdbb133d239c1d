/*
 * Checks that SIGTERM, SIGINT and SIGHUP each make a live TerminationSignal call its callback
 * once. QTRY_COMPARE keeps processing events until the count reaches one, so the call may come
 * after raise returns.
 */
#include "TerminationSignal.h"

#include <QTest>

#include <csignal>

class TerminationSignalTest : public QObject
{
    Q_OBJECT

private slots:
    void endingSignalsAskForTheNormalQuit_data()
    {
        QTest::addColumn<int>("ending");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void endingSignalsAskForTheNormalQuit()
    {
        QFETCH(int, ending);
        int asked = 0;
        const TerminationSignal termination([&asked] { ++asked; });
        QCOMPARE(::raise(ending), 0);
        QTRY_COMPARE(asked, 1);
    }
};

QTEST_GUILESS_MAIN(TerminationSignalTest)
#include "TerminationSignalTest.moc"
