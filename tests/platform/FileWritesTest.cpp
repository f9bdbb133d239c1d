/*
 * Checks the FileWrites helpers, LocalNames decoding and moveToTrash against a fresh QTemporaryDir
 * per slot, so no test sees another's files. The cases cover turning milliseconds into a timespec
 * that rounds toward the past, dating folders without following links, and making and removing
 * folder trees by their raw name bytes. They also cover writing a whole buffer to a descriptor
 * with errno left to tell a failure, and moving files to the Trash while naming the ones that
 * could not be moved.
 */
#include "FileWrites.h"
#include "LocalNames.h"
#include "Trash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FileWritesTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a floor division: -1 ms gives second -1 plus 999 ms, because -1 - (-1000) = 999,
    // and -86399750 ms floors to -86400 s with 250 ms left over.
    void momentsBeforeNineteenSeventyRoundDown_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("nanoseconds");
        QTest::newRow("after") << qint64(1500) << qint64(1) << qint64(500000000);
        QTest::newRow("epoch") << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("one ms before") << qint64(-1) << qint64(-1) << qint64(999000000);
        QTest::newRow("whole second before") << qint64(-1000) << qint64(-1) << qint64(0);
        QTest::newRow("1969 with ms") << qint64(-86399750) << qint64(-86400) << qint64(250000000);
    }

    void momentsBeforeNineteenSeventyRoundDown()
    {
        QFETCH(qint64, msecs);
        QFETCH(qint64, seconds);
        QFETCH(qint64, nanoseconds);
        // Across these rows tv_nsec stays in 0..999999999 and tv_sec carries the sign, so negative
        // moments are never written as a negative nanosecond count.
        const timespec time = FileWrites::timespecFromMSecs(msecs);
        QCOMPARE(qint64(time.tv_sec), seconds);
        QCOMPARE(qint64(time.tv_nsec), nanoseconds);
    }

    void datesReachFoldersButNeverGoThroughLinks()
    {
        QTemporaryDir scratch;
        const QString folder = scratch.filePath(QStringLiteral("old"));
        QVERIFY(QDir().mkpath(folder));
        // A moment before 1970 with a fraction of a second, so the setting and reading back go
        // through the negative millisecond path.
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(-86399750, Qt::UTC);
        QVERIFY(FileWrites::setModificationDate(folder, date));
        QCOMPARE(QFileInfo(folder).lastModified().toMSecsSinceEpoch(), date.toMSecsSinceEpoch());

        const QString link = scratch.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(folder, link));
        const QDateTime later = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::UTC);
        // The call on the link still reports success, yet the folder keeps its earlier date, so
        // whatever it changes is the link itself and never its target.
        QVERIFY(FileWrites::setModificationDate(link, later));
        QCOMPARE(QFileInfo(folder).lastModified().toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    }

    // Folders are made and removed by their bytes: "d\xe9" is never taken
    // for the "d?" a lossy name would be, and a link inside is removed, not
    // followed.
    void foldersAreMadeAndRemovedByTheirBytes()
    {
        QTemporaryDir scratch;
        const QByteArray base = QFile::encodeName(scratch.path());
        // The sibling named as a lossy decode would render the target is made first, so removing
        // the wrong one would show at the check that it still stands.
        QVERIFY(::mkdir((base + "/d?").constData(), 0700) == 0);
        QVERIFY(::mkdir((base + "/kept").constData(), 0700) == 0);
        // The name also holds a newline, and decode turns the raw bytes into a QString that
        // makeFolders must map back to exactly the same bytes.
        const QString folder = LocalNames::decode((base + "/d\xe9/e\nf").constData());
        QVERIFY(FileWrites::makeFolders(folder));
        // A second call on a tree that already exists must also succeed.
        QVERIFY(FileWrites::makeFolders(folder));
        struct stat info
        {
        };
        QVERIFY(::stat((base + "/d\xe9/e\nf").constData(), &info) == 0 && S_ISDIR(info.st_mode));
        // The link points at a folder outside the tree, which must survive removal of the tree.
        QVERIFY(::symlink((base + "/kept").constData(), (base + "/d\xe9/e\nf/link").constData()) == 0);

        QVERIFY(FileWrites::removeTree(LocalNames::decode((base + "/d\xe9").constData())));
        QVERIFY(::lstat((base + "/d\xe9").constData(), &info) != 0);
        QVERIFY(::stat((base + "/d?").constData(), &info) == 0);
        QVERIFY(::stat((base + "/kept").constData(), &info) == 0);
        // Removing a path that does not exist counts as success.
        QVERIFY(FileWrites::removeTree(LocalNames::decode((base + "/gone").constData())));
    }

    void everyByteIsWrittenOrTheFailureTold()
    {
        QTemporaryDir scratch;
        // Three MiB of data, so that comparing the file size afterwards catches any bytes that
        // went unwritten.
        const QByteArray bytes(3 * 1024 * 1024, 'x');
        const QString path = scratch.filePath(QStringLiteral("out"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QVERIFY(FileWrites::writeAll(fd, bytes.constData(), size_t(bytes.size())));
        ::close(fd);
        QCOMPARE(QFileInfo(path).size(), bytes.size());

        const int readOnly = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        // A descriptor opened read-only makes the write fail, and writeAll returns false with
        // errno still holding EBADF from that write.
        QVERIFY(!FileWrites::writeAll(readOnly, "a", 1));
        QCOMPARE(errno, EBADF);
        ::close(readOnly);
    }

    // The test runner gives each program a fresh data home, so the Trash is
    // a scratch folder of its own.
    void trashMovesWhatItCanAndNamesTheRest()
    {
        QTemporaryDir scratch;
        const QString present = scratch.filePath(QStringLiteral("present.zip"));
        QFile file(present);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString missing = scratch.filePath(QStringLiteral("missing.zip"));

        // Only the path that could not be moved comes back; the file that exists is gone from its
        // place afterwards.
        QCOMPARE(moveToTrash({missing, present}), QStringList{missing});
        QVERIFY(!QFileInfo::exists(present));
    }
};

QTEST_GUILESS_MAIN(FileWritesTest)
#include "FileWritesTest.moc"
