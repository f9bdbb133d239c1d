/*
 * Tests ArchiveOutput's static helpers against real files in a temporary folder: picking a free
 * archive name, deciding whether a target clashes with its sources, and moving finished temporary
 * output onto its target. The output can be a single file or a numbered volume set. Each slot
 * starts from a folder that init has emptied. It writes files through write and inspects the
 * result with names and contentOf. The placement tests follow the order the helpers need:
 * temporaryPathFor gives the hidden output path, output is written there, replacedBy lists what
 * may be replaced, and place moves the output and reports where it went.
 */
#include "ArchiveOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// One QTemporaryDir lives as long as the test object, so every slot shares the same folder and
// relies on init to empty it.
class ArchiveOutputTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

    // Absolute path of name inside the temporary folder; name may contain subfolders such as x/y.
    QString path(const QString &name) const { return m_folder.filePath(name); }
    void write(const QString &name, const QByteArray &content = "x")
    {
        // Parent folders are created first, so nested names can be written in one call; the
        // default content is a single byte.
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        // A failed open records the failure and returns from write only; the calling slot goes on
        // and fails at its own checks.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray contentOf(const QString &name) const
    {
        QFile file(path(name));
        // A missing or unreadable file reads as the text (missing), so a comparison failure shows
        // the file is absent rather than an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    QStringList names() const
    {
        // Lists only files, hidden ones included, because temporary outputs begin with a dot. They
        // are sorted by name so whole lists can be compared.
        QStringList found = QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return found;
    }

private slots:
    void init()
    {
        // removeRecursively deletes the folder itself too, so mkpath must recreate it before the
        // slot writes anything.
        QDir(m_folder.path()).removeRecursively();
        QDir().mkpath(m_folder.path());
    }

    // A name is free only when neither it nor a volume set under it exists.
    void freePath_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("free");
        // Counting up works like this: with Work.zip and Work 2.zip present, the first free name
        // is Work 3.zip. A lone Work.zip.001 is enough to make Work.zip count as taken.
        QTest::newRow("free") << QStringList() << "Work.zip";
        QTest::newRow("taken") << QStringList {"Work.zip"} << "Work 2.zip";
        QTest::newRow("taken twice") << QStringList {"Work.zip", "Work 2.zip"} << "Work 3.zip";
        QTest::newRow("a volume set under the name") << QStringList {"Work.zip.001"} << "Work 2.zip";
        QTest::newRow("a volume set under the next name") << QStringList {"Work.zip", "Work 2.zip.001"} << "Work 3.zip";
    }

    void freePath()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, free);
        for (const QString &name : existing)
            write(name);
        // freePath gets the wanted full path and returns the full path of the first free name.
        QCOMPARE(ArchiveOutput::freePath(path(QStringLiteral("Work.zip"))), path(free));
    }

    void clashesWithSources_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("clashes");
        // The rows give true when the target is a source, lies anywhere under a source folder
        // (with or without a trailing slash), or has a source among its numbered volumes. Names
        // that only begin like the target, such as a.7z.notes or Work.zipped, give false.
        QTest::newRow("beside") << "/d/Work.zip" << QStringList {"/d/Work"} << false;
        QTest::newRow("a source itself") << "/d/Pack.zip" << QStringList {"/d/a", "/d/Pack.zip"} << true;
        QTest::newRow("inside a source folder") << "/d/Work/Work.zip" << QStringList {"/d/Work"} << true;
        QTest::newRow("deep inside") << "/d/Work/x/y.7z" << QStringList {"/d/Work/"} << true;
        QTest::newRow("a source is one of its volumes") << "/d/a.7z" << QStringList {"/d/a.7z.002"} << true;
        QTest::newRow("a name that only starts alike") << "/d/a.7z" << QStringList {"/d/a.7z.notes"} << false;
        QTest::newRow("a folder named alike") << "/d/Work.zip" << QStringList {"/d/Work.zipped"} << false;
    }

    void clashesWithSources()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, sources);
        QFETCH(bool, clashes);
        // The paths under /d are never created by this test.
        QCOMPARE(ArchiveOutput::clashesWithSources(target, sources), clashes);
    }

    // A single archive replaces the file at its name only: files that merely
    // share its name with a volume's number belong to no archive it replaces.
    void placeReplacesWhatWasThere()
    {
        write(QStringLiteral("a.zip"), "old");
        // This file shares the archive's name plus a volume number; the test checks that it
        // survives a single-archive replacement.
        write(QStringLiteral("a.zip.001"), "old volume");
        const QString temporary = ArchiveOutput::temporaryPathFor(path(QStringLiteral("a.zip")));
        // The temporary output is hidden: its file name starts with a dot.
        QVERIFY(QFileInfo(temporary).fileName().startsWith(u'.'));
        QFile out(temporary);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("new");
        out.close();
        const QString target = path(QStringLiteral("a.zip"));
        // replacedBy with false describes a single archive; place returns the path the output
        // ended up at.
        const ArchiveOutput::Placement placed
            = ArchiveOutput::place(temporary, target, ArchiveOutput::replacedBy(target, false));
        QCOMPARE(placed.path, target);
        QCOMPARE(contentOf(QStringLiteral("a.zip")), QByteArray("new"));
        // Only these two names remain: the temporary file has been moved away and a.zip.001 was
        // not touched.
        QCOMPARE(names(), (QStringList {"a.zip", "a.zip.001"}));
        QCOMPARE(contentOf(QStringLiteral("a.zip.001")), QByteArray("old volume"));
    }

    // A set replaces what Overwrite names: the file at the name and the
    // volumes that follow .001, not a file after a gap.
    void placeMovesAWholeVolumeSet()
    {
        write(QStringLiteral("a.7z"), "an old single archive");
        // An old single a.7z and a lone .003, with no .001 or .002 before it.
        write(QStringLiteral("a.7z.003"), "a stale volume");
        const QString temporary = ArchiveOutput::temporaryPathFor(path(QStringLiteral("a.7z")));
        // The new set is written as the temporary path plus .001 and .002, each file holding its
        // own suffix as content.
        for (const char *suffix : {".001", ".002"}) {
            QFile out(temporary + QLatin1String(suffix));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(suffix);
        }
        const QString target = path(QStringLiteral("a.7z"));
        // With true, the replaced set is the bare name plus the volumes that follow .001 without a
        // gap. Here no old .001 exists, so a.7z.003 is outside it.
        const ArchiveOutput::Placement placed
            = ArchiveOutput::place(temporary, target, ArchiveOutput::replacedBy(target, true));
        // For a volume set, the reported path is the first volume, not the bare name.
        QCOMPARE(placed.path, path(QStringLiteral("a.7z.001")));
        // a.7z is gone, .001 and .002 are the new set, and .003 is the stale file left in place.
        QCOMPARE(names(), (QStringList {"a.7z.001", "a.7z.002", "a.7z.003"}));
        QCOMPARE(contentOf(QStringLiteral("a.7z.003")), QByteArray("a stale volume"));
        QCOMPARE(contentOf(QStringLiteral("a.7z.002")), QByteArray(".002"));
    }

    void nothingWrittenIsNoArchive()
    {
        write(QStringLiteral("a.zip"), "old");
        const QString target = path(QStringLiteral("a.zip"));
        const ArchiveOutput::Placement placed
            = ArchiveOutput::place(ArchiveOutput::temporaryPathFor(target), target, {target});
        // Failure shows as a path that tests false together with a non-empty error; the old a.zip
        // keeps its content.
        QVERIFY(!placed.path);
        QVERIFY(!placed.error.isEmpty());
        QCOMPARE(contentOf(QStringLiteral("a.zip")), QByteArray("old"));
    }
};

QTEST_MAIN(ArchiveOutputTest)
#include "ArchiveOutputTest.moc"
