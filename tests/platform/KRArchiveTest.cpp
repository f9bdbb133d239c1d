#include "KRArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class KRArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void recognisesRarSignatures_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("isRar");
        QTest::newRow("RAR 4") << QByteArray("Rar!\x1A\x07\x00rest", 11) << true;
        QTest::newRow("RAR 5") << QByteArray("Rar!\x1A\x07\x01\x00rest", 12) << true;
        QTest::newRow("RAR 5 cut short") << QByteArray("Rar!\x1A\x07\x01", 7) << false;
        QTest::newRow("unknown version") << QByteArray("Rar!\x1A\x07\x02\x00", 8) << false;
        QTest::newRow("zip") << QByteArray("PK\x03\x04", 4) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void recognisesRarSignatures()
    {
        QFETCH(QByteArray, head);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("sample"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(head);
        file.close();
        QTEST(KRArchive::pathIsARAR(path), "isRar");
    }

    void recognisesTheSharedSamplesAndMissingFiles()
    {
        QCOMPARE(KRArchive::pathIsARAR(QStringLiteral("/nonexistent/a.rar")), false);
        const QDir samples(QStringLiteral(PELKOR_FIXTURES_DIR "/rar"));
        if (!samples.exists())
            QSKIP("the shared RAR samples are not on this machine");
        for (const QString &name : samples.entryList({QStringLiteral("*.rar")}, QDir::Files))
            QVERIFY2(KRArchive::pathIsARAR(samples.filePath(name)), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(KRArchiveTest)
#include "KRArchiveTest.moc"
