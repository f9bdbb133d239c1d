#include "ExtractionStaging.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(content) == content.size();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Outcome
{
    QList<int> moved;
    QStringList failed;
};

Outcome run(ExtractionStaging &staging, const QList<ExtractionStaging::Item> &items)
{
    Outcome outcome;
    staging.plan(items);
    staging.run(
        {}, [&](int, const QString &error) { outcome.failed << error; }, [&](int id) { outcome.moved << id; });
    return outcome;
}

} // namespace

class ExtractionStagingTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;

private slots:
    // The working folder is private, inside the target, and goes with its
    // owner, whatever is left in it.
    void theWorkingFolderIsPrivateAndGoes()
    {
        const QString target = m_folder.filePath("private");
        QVERIFY(QDir().mkpath(target));
        QString folder;
        {
            ExtractionStaging staging(target);
            QVERIFY(staging.isValid());
            folder = staging.folder();
            QCOMPARE(QFileInfo(folder).path(), target);
            QVERIFY(QFileInfo(folder).fileName().startsWith(".pelkor-"));
            QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());
            QCOMPARE(staging.stagedPath(target + "/a/b.txt"), std::optional<QString>(folder + "/a/b.txt"));
            QCOMPARE(staging.stagedPath(target + "-other/b.txt"), std::nullopt);
            QVERIFY(writeFile(folder + "/left/behind.txt", "x"));
        }
        QVERIFY(!QFileInfo::exists(folder));
    }

    // What the target does not hold yet moves in one rename; nothing that
    // is there is replaced, but for an empty folder; a link never stands
    // for a folder.
    void aNewNameMovesWhole_data()
    {
        QTest::addColumn<QString>("there"); // at the name in the target beforehand
        QTest::addColumn<bool>("stagedLink"); // the staged folder is a link
        QTest::addColumn<bool>("moved");
        QTest::newRow("nothing") << "" << false << true;
        QTest::newRow("an empty folder") << "empty folder" << false << true;
        QTest::newRow("a folder with a file") << "folder" << false << false;
        QTest::newRow("a file") << "file" << false << false;
        QTest::newRow("a link staged as the folder") << "" << true << false;
    }

    void aNewNameMovesWhole()
    {
        QFETCH(QString, there);
        QFETCH(bool, stagedLink);
        QFETCH(bool, moved);
        const QString target = m_folder.filePath(QString("whole-") + QTest::currentDataTag()).replace(' ', '-');
        QVERIFY(QDir().mkpath(target));
        if (there == "empty folder")
            QVERIFY(QDir().mkpath(target + "/top"));
        if (there == "folder")
            QVERIFY(writeFile(target + "/top/old.txt", "old"));
        if (there == "file")
            QVERIFY(writeFile(target + "/top", "file"));
        ExtractionStaging staging(target);
        QVERIFY(staging.isValid());
        if (stagedLink) {
            QVERIFY(writeFile(m_folder.filePath("linked-to/new.txt"), "elsewhere"));
            QVERIFY(QFile::link(m_folder.filePath("linked-to"), staging.folder() + "/top"));
        } else {
            QVERIFY(writeFile(staging.folder() + "/top/new.txt", "new"));
        }
        QCOMPARE(staging.moveNew("top", true), moved);
        QCOMPARE(contentOf(target + "/top/new.txt") == "new", moved);
        QCOMPARE(QFileInfo::exists(staging.folder() + "/top"), !moved);
        if (there == "folder")
            QCOMPARE(contentOf(target + "/top/old.txt"), QByteArray("old"));
        if (there == "file")
            QCOMPARE(contentOf(target + "/top"), QByteArray("file"));
    }

    // A new folder moves in one piece, an empty folder entry too; into a
    // folder that exists, entries merge and a file replaces its namesake.
    void resultsReachTheirNames()
    {
        const QString target = m_folder.filePath("names");
        QVERIFY(writeFile(target + "/kept/old.txt", "old"));
        QVERIFY(writeFile(target + "/kept/same.txt", "before"));
        ExtractionStaging staging(target);
        QVERIFY(staging.isValid());
        const QString from = staging.folder();
        QVERIFY(writeFile(from + "/new/a.txt", "a"));
        QVERIFY(QDir().mkpath(from + "/new/empty"));
        QVERIFY(writeFile(from + "/kept/same.txt", "after"));
        QVERIFY(QDir().mkpath(from + "/kept/made"));
        const Outcome outcome = run(staging,
                                    {{0, "new/a.txt", target + "/new/a.txt", false},
                                     {1, "new/empty", target + "/new/empty", true},
                                     {2, "kept/same.txt", target + "/kept/same.txt", false},
                                     {3, "kept/made", target + "/kept/made", true}});
        QVERIFY2(outcome.failed.isEmpty(), qPrintable(outcome.failed.join('\n')));
        QCOMPARE(outcome.moved.size(), 4);
        QCOMPARE(contentOf(target + "/new/a.txt"), QByteArray("a"));
        QVERIFY(QFileInfo(target + "/new/empty").isDir());
        QCOMPARE(contentOf(target + "/kept/same.txt"), QByteArray("after"));
        QCOMPARE(contentOf(target + "/kept/old.txt"), QByteArray("old"));
        QVERIFY(QFileInfo(target + "/kept/made").isDir());
    }

    // Modes and dates a writer left to placing: set on what moves, never
    // with a set-id bit, a folder that moves whole keeping its own; a
    // link where a folder belongs is not followed to set them.
    void modesAndDatesAreSetWhilePlacing()
    {
        const QString target = m_folder.filePath("dated");
        const QString elsewhere = m_folder.filePath("dated-elsewhere");
        QVERIFY(writeFile(elsewhere + "/outside.txt", "outside"));
        QVERIFY(QFile::setPermissions(elsewhere + "/outside.txt", QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QDir().mkpath(target));
        ExtractionStaging staging(target);
        QVERIFY(staging.isValid());
        const QString from = staging.folder();
        QVERIFY(writeFile(from + "/top/run.sh", "run"));
        QVERIFY(writeFile(from + "/top/inner/note.txt", "note"));
        QVERIFY(QFile::link(elsewhere, from + "/linked"));
        const auto dated = [](mode_t mode, time_t seconds) {
            return ExtractionStaging::Attributes {mode, timespec {seconds, 0}};
        };
        staging.setFolderAttributes(
            {{"top", dated(S_IFDIR | 0750, 1000000000)}, {"top/inner", dated(S_IFDIR | 02700, 1100000000)}});
        const Outcome outcome = run(
            staging,
            {{0, "top/run.sh", target + "/top/run.sh", false, false, dated(S_IFREG | 04755, 1200000000)},
             {1, "top/inner/note.txt", target + "/top/inner/note.txt", false, false, dated(S_IFREG | 0640, 1300000000)},
             {2, "linked/outside.txt", target + "/linked/outside.txt", false, false,
              dated(S_IFREG | 04777, 1400000000)}});
        QCOMPARE(outcome.moved, QList<int>({0, 1}));
        QCOMPARE(outcome.failed.size(), 1);
        for (const auto &[name, mode, seconds] :
             {std::tuple("/top", 0750, 1000000000), std::tuple("/top/inner", 0700, 1100000000),
              std::tuple("/top/run.sh", 0755, 1200000000), std::tuple("/top/inner/note.txt", 0640, 1300000000)}) {
            struct stat info
            {
            };
            QVERIFY(::lstat(QFile::encodeName(target + name).constData(), &info) == 0);
            QCOMPARE(info.st_mode & 07777, mode_t(mode));
            QCOMPARE(info.st_mtim.tv_sec, time_t(seconds));
        }
        struct stat outside
        {
        };
        QVERIFY(::stat(QFile::encodeName(elsewhere + "/outside.txt").constData(), &outside) == 0);
        QCOMPARE(outside.st_mode & 07777, mode_t(0600));
        QVERIFY(outside.st_mtim.tv_sec != 1400000000);
    }

    // Whatever wrote into the working folder left a link where a folder
    // belongs: moving the entries "below" it would take files from where
    // the link leads. They fail, and the files stay where they are.
    void aLinkWhereAFolderBelongsTakesNothing()
    {
        const QString target = m_folder.filePath("linked");
        const QString elsewhere = m_folder.filePath("elsewhere");
        QVERIFY(writeFile(elsewhere + "/secret.txt", "secret"));
        QVERIFY(writeFile(target + "/top/other.txt", "there"));
        ExtractionStaging staging(target);
        QVERIFY(staging.isValid());
        QVERIFY(QDir().mkpath(staging.folder() + "/top"));
        QVERIFY(writeFile(staging.folder() + "/top/other.txt", "new"));
        QVERIFY(QFile::link(elsewhere, staging.folder() + "/top/inner"));
        const Outcome outcome = run(staging,
                                    {{0, "top/other.txt", target + "/top/other.txt", false},
                                     {1, "top/inner/secret.txt", target + "/top/inner/secret.txt", false}});
        QCOMPARE(outcome.moved, QList<int>({0}));
        QCOMPARE(outcome.failed.size(), 1);
        QCOMPARE(contentOf(elsewhere + "/secret.txt"), QByteArray("secret"));
        QVERIFY(!QFileInfo::exists(target + "/top/inner/secret.txt"));
    }

    // The program that wrote the working folder may have been taken over:
    // what it left in a new folder is looked at before the folder moves. A
    // file item is placed only as a regular file, never setuid; a link only
    // for a link item and where it leads inside; anything else found fails.
    void onlyWhatThePlanCallsForIsPlaced_data()
    {
        QTest::addColumn<QString>("found"); // what top/x is in the working folder
        QTest::addColumn<QString>("planned"); // what the plan calls top/x: "", "file", "link"
        QTest::addColumn<QString>("placed"); // what top/x is in the target then: "", "file", "link"
        QTest::addColumn<QString>("error");
        const QString notHeld = "top/x is not what the archive holds; it was not placed.";
        QTest::newRow("a file") << "file" << "file" << "file" << "";
        QTest::newRow("a setuid file") << "setuid file" << "file" << "file" << "";
        QTest::newRow("a link inside for a link") << "link inside" << "link" << "link" << "";
        QTest::newRow("a link out for a link")
            << "link out" << "link" << "" << "The link top/x points outside the destination folder.";
        QTest::newRow("a link inside for a file") << "link inside" << "file" << "" << notHeld;
        QTest::newRow("a link out for a file") << "link out" << "file" << "" << notHeld;
        QTest::newRow("a link no item calls for") << "link out" << "" << "" << notHeld;
        QTest::newRow("a pipe for a file") << "pipe" << "file" << "" << notHeld;
        QTest::newRow("a pipe no item calls for") << "pipe" << "" << "" << notHeld;
    }

    void onlyWhatThePlanCallsForIsPlaced()
    {
        QFETCH(QString, found);
        QFETCH(QString, planned);
        QFETCH(QString, placed);
        QFETCH(QString, error);
        const QString target = m_folder.filePath(QString("kinds-") + QTest::currentDataTag()).replace(' ', '-');
        QVERIFY(QDir().mkpath(target));
        ExtractionStaging staging(target);
        QVERIFY(staging.isValid());
        const QString from = staging.folder();
        QVERIFY(writeFile(from + "/top/a.txt", "a"));
        const QByteArray x = QFile::encodeName(from + "/top/x");
        if (found.endsWith("file")) {
            QVERIFY(writeFile(from + "/top/x", "x"));
            QCOMPARE(::chmod(x.constData(), found == "file" ? 0644 : 06755), 0);
        } else if (found == "link inside") {
            QVERIFY(QFile::link("a.txt", from + "/top/x"));
        } else if (found == "link out") {
            QVERIFY(QFile::link("../../outside", from + "/top/x"));
        } else {
            QCOMPARE(::mkfifo(x.constData(), 0600), 0);
        }

        // As extractions place it: the new folder whole, else item by item.
        QList<ExtractionStaging::Item> items {{0, "top/a.txt", target + "/top/a.txt"}};
        if (!planned.isEmpty())
            items.append({1, "top/x", target + "/top/x", false, planned == "link", {}});
        Outcome outcome;
        if (!staging.moveNew("top", true))
            outcome = run(staging, items);
        outcome.failed += staging.strays();

        const QFileInfo result(target + "/top/x");
        struct stat info
        {
        };
        const bool there = ::lstat(QFile::encodeName(target + "/top/x").constData(), &info) == 0;
        QCOMPARE(there, !placed.isEmpty());
        QCOMPARE(there && S_ISLNK(info.st_mode), placed == "link");
        QCOMPARE(there && S_ISREG(info.st_mode), placed == "file");
        QCOMPARE(info.st_mode & (S_ISUID | S_ISGID), 0u);
        QCOMPARE(outcome.failed, error.isEmpty() ? QStringList() : QStringList {error});
        QCOMPARE(contentOf(target + "/top/a.txt"), QByteArray("a"));
    }
};

QTEST_GUILESS_MAIN(ExtractionStagingTest)
#include "ExtractionStagingTest.moc"
