/*
 * Tests KLVUtils path helpers: the common parent of several paths, the reduction of a list to its
 * top-level entries, and the folders derived from KLVConf settings. Data slots supply rows to the
 * slots of the same name. ownFoldersEndInASlash creates a folder on disk, which changes what
 * assistantInstalled reports for the rest of the run.
 */
#include "OperationPaths.h"
#include "KLVConf.h"

#include <QDir>
#include <QTest>

class OperationPathsTest : public QObject
{
    Q_OBJECT

private slots:
    // The result is cut back to the last "/" that all paths share, so "/a/bc" and "/a/bd" give
    // "/a/" rather than "/a/b". A single path without a slash comes back whole, and an empty list
    // gives an empty string.
    void commonParentPathEndsInTheLastSharedSlash_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one path") << QStringList {"/a/b/c.zip"} << "/a/b/";
        QTest::newRow("one name without a folder") << QStringList {"c.zip"} << "c.zip";
        QTest::newRow("siblings that share a beginning") << QStringList {"/a/bc/x", "/a/bd/y"} << "/a/";
        QTest::newRow("a folder and its child") << QStringList {"/a/b", "/a/b/c"} << "/a/";
        QTest::newRow("same folder") << QStringList {"/a/b/x.zip", "/a/b/y.zip", "/a/b/z.zip"} << "/a/b/";
        QTest::newRow("only the root shared") << QStringList {"/x/1", "/y/2"} << "/";
        QTest::newRow("nothing shared") << QStringList {"a/1", "b/2"} << "";
        QTest::newRow("no list") << QStringList {} << "";
    }

    void commonParentPathEndsInTheLastSharedSlash()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, expected);
        QCOMPARE(KLVUtils::commonParentPath(paths), expected);
    }

    // Output is sorted, and anything under a kept path is removed. "/ab" survives beside "/a"
    // because containment is checked at a slash boundary, not as a plain prefix.
    void topLevelPathsLeaveOutWhatLiesInsideAnotherPath_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a sibling with a common beginning stays")
            << QStringList {"/a/b", "/a", "/ab"} << QStringList {"/a", "/ab"};
        QTest::newRow("fewer than two unchanged") << QStringList {"/z/y"} << QStringList {"/z/y"};
        QTest::newRow("sorted") << QStringList {"/c", "/b", "/a"} << QStringList {"/a", "/b", "/c"};
        // "-" and "." sort before "/", so these siblings come between a folder
        // and its contents.
        QTest::newRow("siblings sorted between a folder and its child")
            << QStringList {"/x/photos/img.jpg", "/x/photos.zip", "/x/photos", "/x/photos-old"}
            << QStringList {"/x/photos", "/x/photos-old", "/x/photos.zip"};
        QTest::newRow("a folder given with its slash") << QStringList {"/a/", "/a/b"} << QStringList {"/a/"};
        QTest::newRow("the root holds everything") << QStringList {"/a", "/"} << QStringList {"/"};
    }

    void topLevelPathsLeaveOutWhatLiesInsideAnotherPath()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, expected);
        QCOMPARE(KLVUtils::topLevelPaths(paths), expected);
    }

    void ownFoldersEndInASlash()
    {
        QVERIFY(KLVUtils::homeDirectory().endsWith(u'/'));
        QCOMPARE(KLVUtils::homeDirectory(), KLVConf::realHomeDirectory() + u'/');
        QCOMPARE(KLVUtils::containerSupportPath(), KLVConf::applicationSupportPath() + u'/');

        // The test expects no assistant bundle in the support folder at the start. It then creates
        // the bundle as a folder and expects the check to turn true, so it needs a fresh support
        // path and leaves that folder behind.
        QVERIFY(!KLVUtils::assistantInstalled());
        QVERIFY(QDir().mkpath(KLVUtils::containerSupportPath() + "Pelkor Assistant.app"));
        QVERIFY(KLVUtils::assistantInstalled());
    }
};

QTEST_MAIN(OperationPathsTest)
#include "OperationPathsTest.moc"
