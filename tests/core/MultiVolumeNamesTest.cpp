/*
 * Checks three multi-volume archive name helpers against table-driven rows. stripVolumeSuffix maps
 * a volume name to its set name. multiVolumePaths lists the volumes of an opened file's set that
 * exist on disk. KLVUtils::groupVolumes keeps one entry per set from a list of paths. QtTest feeds
 * each row of a `_data` slot to the slot of the same name, which fetches the columns and compares;
 * only multiVolumePaths touches the disk, so its rows first create their files in a fresh
 * temporary folder.
 */
#include "MultiVolumeNames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class MultiVolumeNamesTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows show which suffixes are stripped: ".001", ".01", ".Z05", ".r01", and a ".partN"
    // before zip or rar, whose extension comes back lower-cased. A ".partN" before 7z, a lone
    // ".zip" and a four-digit ".1234" come back unchanged.
    void stripVolumeSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("setName");
        QTest::newRow("numbered") << "a.7z.001"
                                  << "a.7z";
        QTest::newRow("numbered zip") << "/x/a.zip.001"
                                      << "/x/a.zip";
        QTest::newRow("split zip, any case") << "A.Z05"
                                             << "A";
        QTest::newRow("old rar") << "a.r01"
                                 << "a";
        QTest::newRow("two digits") << "a.01"
                                    << "a";
        // The part number goes and the kept extension is lower-cased, so "a.part01.Zip" becomes
        // "a.zip".
        QTest::newRow("part name") << "a.part01.Zip"
                                   << "a.zip";
        QTest::newRow("part name, upper case") << "a.part3.RAR"
                                               << "a.rar";
        QTest::newRow("part of another format") << "a.part1.7z"
                                                << "a.part1.7z";
        QTest::newRow("single zip") << "a.zip"
                                    << "a.zip";
        QTest::newRow("four digits") << "a.1234"
                                     << "a.1234";
    }
    void stripVolumeSuffix()
    {
        QFETCH(QString, name);
        QFETCH(QString, setName);
        // The global-scope qualifier reaches the free function under test, which the member slot
        // of the same name would otherwise hide.
        QCOMPARE(::stripVolumeSuffix(name), setName);
    }

    // Files are made in a folder with a space and capitals in its name; a name
    // ending in "/" is made as a folder.
    void multiVolumePaths_data()
    {
        // Columns hold the files to create, the name passed as the opened volume, and the volumes
        // expected back in set order, all relative to the scratch folder.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QStringList>("volumes");

        // Opening any part of a ".partN.rar" set returns the whole set from part 1, even when the
        // parts use different zero padding or upper-case suffixes.
        QTest::newRow("rar parts") << QStringList {"Backup.part1.rar", "Backup.part2.rar", "Backup.part3.rar"}
                                   << "Backup.part2.rar"
                                   << QStringList {"Backup.part1.rar", "Backup.part2.rar", "Backup.part3.rar"};
        QTest::newRow("rar parts, mixed padding") << QStringList {"x.part1.rar", "x.part02.rar"} << "x.part1.rar"
                                                  << QStringList {"x.part1.rar", "x.part02.rar"};
        QTest::newRow("rar parts, suffix case differs") << QStringList {"B.Part1.RAR", "B.Part2.RAR"} << "B.Part1.RAR"
                                                        << QStringList {"B.Part1.RAR", "B.Part2.RAR"};
        QTest::newRow("rar parts, four digits") << QStringList {"z.part0001.rar", "z.part0002.rar", "z.part0003.rar"}
                                                << "z.part0002.rar"
                                                << QStringList {"z.part0001.rar", "z.part0002.rar", "z.part0003.rar"};
        // A gap in the numbering ends the set: with part 2 absent, part 3 is not returned.
        QTest::newRow("rar parts, missing middle")
            << QStringList {"y.part1.rar", "y.part3.rar"} << "y.part1.rar" << QStringList {"y.part1.rar"};

        QTest::newRow("numbered 7z") << QStringList {"X.7z.001", "X.7z.002", "X.7z.003"} << "X.7z.003"
                                     << QStringList {"X.7z.001", "X.7z.002", "X.7z.003"};
        QTest::newRow("numbered from zero")
            << QStringList {"x.000", "x.001"} << "x.001" << QStringList {"x.000", "x.001"};
        QTest::newRow("numbered, missing middle")
            << QStringList {"X.7z.001", "X.7z.003"} << "X.7z.001" << QStringList {"X.7z.001"};
        // With nothing on disk the result is empty, even though the opened name looks like a
        // volume.
        QTest::newRow("numbered, none present") << QStringList {} << "gone.zip.001" << QStringList {};
        // Two-digit suffixes and numbers after ".tar.gz" are not probed as sets, so only the
        // opened file comes back.
        QTest::newRow("two digits without a set") << QStringList {"x.01", "x.02"} << "x.01" << QStringList {"x.01"};
        QTest::newRow("rotated backup") << QStringList {"backup.tar.gz.1", "backup.tar.gz.2"} << "backup.tar.gz.1"
                                        << QStringList {"backup.tar.gz.1"};
        QTest::newRow("four digits without a set") << QStringList {"x.1234"} << "x.1234" << QStringList {"x.1234"};
        // With "x.01" opened, the expected list holds "x001" and "x002" but not "x.01" itself, so
        // the probe builds names from the set name "x" plus three digits.
        QTest::newRow("two digits drop three characters, base files")
            << QStringList {"x.01", "x001", "x002"} << "x.01" << QStringList {"x001", "x002"};

        // An old-style rar set lists the ".rar" volume before ".r00" and ".r01". Opening a middle
        // volume in capitals still finds all three, and a missing ".rar" still leaves the ".rNN"
        // volumes.
        QTest::newRow("old rar") << QStringList {"a.rar", "a.r00", "a.r01"} << "a.rar"
                                 << QStringList {"a.rar", "a.r00", "a.r01"};
        QTest::newRow("old rar opened from a volume, capitals")
            << QStringList {"Set.RAR", "Set.R00", "Set.R01"} << "Set.R00"
            << QStringList {"Set.RAR", "Set.R00", "Set.R01"};
        QTest::newRow("old rar, first volume missing")
            << QStringList {"s.r00", "s.r01"} << "s.r00" << QStringList {"s.r00", "s.r01"};
        // A split zip lists its ".zNN" volumes first and the ".zip" last, whichever of them is
        // opened.
        QTest::newRow("split zip") << QStringList {"a.z01", "a.z02", "a.zip"} << "a.z01"
                                   << QStringList {"a.z01", "a.z02", "a.zip"};
        QTest::newRow("split zip opened from the last volume")
            << QStringList {"a.z01", "a.z02", "a.zip"} << "a.zip" << QStringList {"a.z01", "a.z02", "a.zip"};
        // A folder named like a volume stops the ".zNN" scan, yet the closing ".zip" is still
        // added.
        QTest::newRow("a folder ends the set")
            << QStringList {"a.z01", "a.z02/", "a.z03", "a.zip"} << "a.z01" << QStringList {"a.z01", "a.zip"};
        QTest::newRow("single zip") << QStringList {"one.zip"} << "one.zip" << QStringList {"one.zip"};
        QTest::newRow("given old volume absent") << QStringList {} << "q.r05" << QStringList {};

        // Opened as "A.ZIP", the "A.Z01" beside it is not picked up, so the probe for ".zNN"
        // volumes uses lower-case names.
        QTest::newRow("upper-case extension is not probed")
            << QStringList {"A.Z01", "A.ZIP"} << "A.ZIP" << QStringList {"A.ZIP"};
        QTest::newRow("other archive") << QStringList {"doc.tar.gz"} << "doc.tar.gz" << QStringList {"doc.tar.gz"};
    }
    void multiVolumePaths()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, opened);
        QFETCH(QStringList, volumes);
        // Each row gets its own temporary folder, removed when scratch goes out of scope, so one
        // row's files cannot join another row's set.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // The trailing slash lets each name be joined by plain concatenation, both when creating
        // files and when building the expected paths.
        const QString folder = scratch.filePath("Photos 2024") + u'/';
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : files) {
            if (name.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(folder + name));
            } else {
                QFile file(folder + name);
                // The file stays empty; the rows depend only on which names exist.
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        QStringList expected;
        for (const QString &name : volumes)
            expected.append(folder + name);
        // Expected paths are built from the same folder string, so the comparison also checks that
        // the result keeps the opened path's folder as given.
        QCOMPARE(::multiVolumePaths(folder + opened), expected);
    }

    // The first path seen from a set is kept, whether it is a ".z01" or the ".zip". Sets sharing a
    // base name in one folder, and the same name in different folders, stay separate.
    void groupVolumesKeepsOneEntryPerSet_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("split zip") << QStringList {"/d/a.z01", "/d/a.z02", "/d/a.zip"} << QStringList {"/d/a.z01"};
        QTest::newRow("split zip, first volume first")
            << QStringList {"/d/a.zip", "/d/a.z01", "/d/a.z02"} << QStringList {"/d/a.zip"};
        QTest::newRow("old rar") << QStringList {"/d/a.rar", "/d/a.r00", "/d/a.r01"} << QStringList {"/d/a.rar"};
        QTest::newRow("rar parts") << QStringList {"/d/b.part1.rar", "/d/b.part2.RAR"}
                                   << QStringList {"/d/b.part1.rar"};
        QTest::newRow("numbered") << QStringList {"/d/c.7z.001", "/d/c.7z.002"} << QStringList {"/d/c.7z.001"};
        QTest::newRow("different sets of one name")
            << QStringList {"/d/a.zip", "/d/a.rar", "/d/a.z01", "/d/a.r00"} << QStringList {"/d/a.zip", "/d/a.rar"};
        QTest::newRow("same name in other folders")
            << QStringList {"/d/a.zip", "/e/a.zip"} << QStringList {"/d/a.zip", "/e/a.zip"};
        // Duplicate plain files both stay, while a repeated archive path counts as the same set
        // and is dropped.
        QTest::newRow("plain files are never dropped") << QStringList {"/d/n.txt", "/d/n.txt", "/d/a.zip", "/d/a.zip"}
                                                       << QStringList {"/d/n.txt", "/d/n.txt", "/d/a.zip"};
    }
    void groupVolumesKeepsOneEntryPerSet()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, kept);
        QCOMPARE(KLVUtils::groupVolumes(paths), kept);
    }
};

QTEST_MAIN(MultiVolumeNamesTest)
#include "MultiVolumeNamesTest.moc"
