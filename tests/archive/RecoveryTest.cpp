// What the program clears after a killed run: only what its own private
// record says the run made, settled so that one whole set always survives.
#include "ExtractionStaging.h"
#include "KLVArchive.h"
#include "PythonFixtures.h"
#include "SetReplacement.h"
#include "TemporaryNames.h"
#include "WorkRecord.h"
#include "WritingSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace WritingSupport;

namespace {

// Every name in the folder, hidden ones too, with the contents of files.
QStringList contentsOf(const QString &folder)
{
    QStringList found;
    for (const QString &name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = folder + u'/' + name;
        found << (QFileInfo(path).isDir() ? name + u'/' : name + u'=' + QString::fromUtf8(readFile(path)));
    }
    return found;
}

ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Runs the helper that kills itself at a point; its exit status.
std::optional<QProcess::ExitStatus> runKilledJob(const QStringList &arguments)
{
    QProcess killed;
    killed.start(QStringLiteral(PELKOR_KILLED_JOB), arguments);
    if (!killed.waitForFinished(60000))
        return std::nullopt;
    return killed.exitStatus();
}

// The records of runs other than this one.
QStringList othersRecords()
{
    QStringList records = QDir(WorkRecord::recordsFolder()).entryList(QDir::Files | QDir::Hidden);
    records.removeAll(QString::fromLatin1(WorkRecord::token()));
    return records;
}

const QStringList oldSet {"set.7z.001=old 1", "set.7z.002=old 2", "set.7z.003=old 3"};
const QStringList newSet {"set.7z.001=new 1", "set.7z.002=new 2"};

// Whether every old volume is still somewhere in the folder, under its name
// or a hidden one.
bool oldSetKept(const QStringList &contents)
{
    for (const QString &old : oldSet) {
        const QString data = old.section(u'=', 1);
        if (!std::any_of(contents.cbegin(), contents.cend(),
                         [&](const QString &item) { return item.endsWith(u'=' + data); }))
            return false;
    }
    return true;
}

bool newSetInPlace(const QStringList &contents)
{
    return contents.contains(newSet.at(0)) && contents.contains(newSet.at(1));
}

} // namespace

class RecoveryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;

    QString path(const QString &name) const { return m_scratch.filePath(name); }

    // Three old volumes, replaced by two new ones by a helper killed at the
    // step (1 to 10: just before or after each of the five renames).
    void killReplacement(const QString &folder, int step)
    {
        QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        for (int number = 1; number <= 3; ++number)
            writeFile(SetReplacement::volumePath(folder + "/set.7z", number), "old " + QByteArray::number(number));
        QCOMPARE(runKilledJob({"replace", folder + "/set.7z", "2", QString::number(step)}), QProcess::CrashExit);
    }

private slots:
    void cleanup() { WorkRecord::setOwnerForTests({}); }

    // Files that look like a journal of an older version, or carry the token
    // of an ended run but belong to another user, planted where the program
    // sweeps: the start sweep and an extraction's sweep follow none of them
    // and remove none of them, nor the person's own hidden files.
    void forgedJournalsInstructNothing_data()
    {
        QTest::addColumn<QString>("where"); // the folder the journal lies in
        QTest::addColumn<QByteArray>("journal"); // its lines; {documents}, {autostart} and {other} stand for paths
        QTest::addColumn<bool>("anotherUsers");
        QTest::addColumn<bool>("extracted"); // a member of a zip extracted beside it
        const QByteArray moves = "aside /nothing {documents}\nnew {other} {autostart}/evil.desktop\nend\n";
        QTest::newRow("absolute paths") << "downloads" << moves << false << false;
        QTest::newRow("relative paths") << "downloads"
                                        << QByteArray("aside nothing ../documents\nnew ../shared/other.desktop "
                                                      "../autostart/evil.desktop\nend\n")
                                        << false << false;
        QTest::newRow("another user's, in a shared folder") << "shared" << moves << true << false;
        QTest::newRow("an archive's member extracted beside it") << "downloads" << moves << false << true;
    }

    void forgedJournalsInstructNothing()
    {
        QFETCH(QString, where);
        QFETCH(QByteArray, journal);
        QFETCH(bool, anotherUsers);
        QFETCH(bool, extracted);
        const QTemporaryDir home(path("home-XXXXXX"));
        const auto at = [&](const QString &name) { return home.filePath(name); };
        writeFile(at("documents/letter.txt"), "dear");
        QVERIFY(QDir().mkpath(at("autostart")));
        writeFile(at("shared/other.desktop"), "[Desktop Entry]");
        // The person's own names that begin as ours do.
        writeFile(at("downloads/.pelkor-notes.txt"), "mine");
        writeFile(at("downloads/.pelkor-123-0000000000000001-mine/kept.txt"), "mine too");

        // An ended run of the program, whose token the planted names carry.
        killReplacement(at("elsewhere"), 7);
        const QStringList ended = othersRecords();
        QCOMPARE(ended.size(), 1);
        const QByteArray token = ended.constFirst().toLatin1();

        journal.replace("{documents}", QFile::encodeName(at("documents")))
            .replace("{autostart}", QFile::encodeName(at("autostart")))
            .replace("{other}", QFile::encodeName(at("shared/other.desktop")));
        const QString journalName = anotherUsers
            ? QString::fromLatin1(TemporaryNames::prefixOf(token) + "0000000000000001-x.replacing")
            : QStringLiteral(".pelkor-4000000-0000000000000001-x.replacing");
        const QString journalPath = at(where + u'/' + journalName);
        if (extracted) {
            writeFile(at("member"), journal);
            QVERIFY(runPython(at(where),
                              QStringLiteral("import zipfile\n"
                                             "with zipfile.ZipFile('download.zip', 'w') as z:\n"
                                             "    z.write('../member', '%1')\n")
                                  .arg(journalName)));
            const KLVArchive::Ref archive = KLVArchive::open(at(where + "/download.zip"));
            QVERIFY(archive && archive->load());
            std::optional<bool> done;
            archive->extractAll(at(where), [&](bool success) { done = success; });
            QVERIFY(QTest::qWaitFor([&] { return done.has_value(); }, 60000));
            QVERIFY(*done);
        } else {
            writeFile(journalPath, journal);
        }
        const QString othersFolder
            = at(where + u'/' + QString::fromLatin1(TemporaryNames::prefixOf(token)) + "2-extract");
        writeFile(othersFolder + "/theirs.txt", "theirs");
        if (anotherUsers) {
            QSet<ino_t> theirs;
            for (const QString &planted : {journalPath, othersFolder, othersFolder + "/theirs.txt"})
                theirs << inodeOf(planted);
            WorkRecord::setOwnerForTests(
                [theirs](const struct stat &info) { return theirs.contains(info.st_ino) ? uid_t(4242) : info.st_uid; });
        }
        const QStringList before = contentsOf(at(where));

        WorkRecord::sweepEnded({at("downloads"), at("shared"), at("elsewhere")});
        {
            const ExtractionStaging extraction(at(where));
        }
        TemporaryNames::sweep(at(where));

        QCOMPARE(contentsOf(at("documents")), QStringList {"letter.txt=dear"});
        QCOMPARE(contentsOf(at("autostart")), QStringList());
        QCOMPARE(readFile(at("shared/other.desktop")), QByteArray("[Desktop Entry]"));
        QCOMPARE(readFile(journalPath), journal);
        QCOMPARE(readFile(at("downloads/.pelkor-notes.txt")), QByteArray("mine"));
        QCOMPARE(readFile(at("downloads/.pelkor-123-0000000000000001-mine/kept.txt")), QByteArray("mine too"));
        QCOMPARE(readFile(othersFolder + "/theirs.txt"), QByteArray("theirs"));
        QCOMPARE(contentsOf(at(where)), before);
        // The ended run itself is settled: its old set is back, its record gone.
        QCOMPARE(contentsOf(at("elsewhere")), oldSet);
        QCOMPARE(othersRecords(), QStringList());
    }

    // The settle of a replacement killed at any step is itself killed at
    // each of its steps, again and again (each try dying one step later):
    // after every kill the old set or the new one is whole, the old one gone
    // only once the new one is in place, and the last settle leaves one of
    // them and nothing else.
    void aKilledSettleLeavesOneWholeSet()
    {
        const QString folder = path("killed-settle");
        for (int step = 1; step <= 10; ++step) {
            killReplacement(folder, step);
            for (int settleStep = 1;; ++settleStep) {
                QVERIFY(settleStep < 20);
                const std::optional<QProcess::ExitStatus> settled
                    = runKilledJob({"settle", QString::number(settleStep)});
                QVERIFY(settled);
                const QStringList now = contentsOf(folder);
                QVERIFY2(oldSetKept(now) || newSetInPlace(now),
                         qPrintable(QStringLiteral("replacement killed at %1, settle at %2: %3")
                                        .arg(step)
                                        .arg(settleStep)
                                        .arg(now.join(u' '))));
                if (*settled == QProcess::NormalExit)
                    break;
            }
            const QStringList after = contentsOf(folder);
            QVERIFY2(after == oldSet || after == newSet,
                     qPrintable(QStringLiteral("killed at step %1: %2").arg(step).arg(after.join(u' '))));
            // Once the last new volume is in, the new set stays.
            if (step == 10)
                QCOMPARE(after, newSet);
            QCOMPARE(othersRecords(), QStringList());
        }
    }

    // While one settle is under way (held before its first step), a job's
    // sweep and a start sweep of the same folder leave the record alone.
    void twoSettlesNeverRunAtOnce()
    {
        const QString folder = path("two-settles");
        const QString marker = path("two-settles-marker");
        killReplacement(folder, 8);
        const QStringList before = contentsOf(folder);
        QProcess first;
        first.start(QStringLiteral(PELKOR_KILLED_JOB), {"settle-paused", marker});
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(marker + ".paused"); }, 60000));
        QCOMPARE(TemporaryNames::sweep(folder), 0);
        QCOMPARE(WorkRecord::sweepEnded({folder}), 0);
        QCOMPARE(contentsOf(folder), before);
        writeFile(marker + ".go", "go");
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(contentsOf(folder), oldSet);
        QCOMPARE(othersRecords(), QStringList());
    }

    // A folder renamed between the kill and the settle: the start sweep
    // cannot find it at its path and keeps the record and the set-aside old
    // set; a job in the folder under its new name, or the start sweep given
    // that folder, finds it again by its identity and settles it.
    void aSetWhoseFolderMovedIsFoundAgainOrKept_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("byAJob");
        QTest::newRow("old set aside, found by a job") << 7 << true;
        QTest::newRow("one new volume in, found by the start") << 8 << false;
        QTest::newRow("the new set in, found by a job") << 10 << true;
    }

    void aSetWhoseFolderMovedIsFoundAgainOrKept()
    {
        QFETCH(int, step);
        QFETCH(bool, byAJob);
        const QString folder = path("moving");
        const QString moved = path("moved");
        QDir(moved).removeRecursively();
        killReplacement(folder, step);
        QVERIFY(QDir().rename(folder, moved));

        WorkRecord::sweepEnded({path("elsewhere")});
        const QStringList kept = contentsOf(moved);
        QVERIFY2(oldSetKept(kept), qPrintable(kept.join(u' ')));
        QCOMPARE(othersRecords().size(), 1);

        if (byAJob)
            TemporaryNames::sweep(moved);
        else
            WorkRecord::sweepEnded({path("elsewhere"), moved});
        QCOMPARE(contentsOf(moved), step == 10 ? newSet : oldSet);
        QCOMPARE(othersRecords(), QStringList());
    }

    // An Add to an archive opened through a link, killed mid-way, leaves its
    // partial rewrite beside the real archive; the next start clears it,
    // though only the link's folder is among the folders it knows.
    void aKilledAddThroughALinkLeavesNothingAfterTheNextStart()
    {
        const QString real = path("link-real/real.zip");
        QVERIFY(QDir().mkpath(path("link-real")) && QDir().mkpath(path("link-shown")));
        QVERIFY(runPython(path("link-real"),
                          QStringLiteral("import os, zipfile\n"
                                         "with zipfile.ZipFile('real.zip', 'w') as z:\n"
                                         "    for i in range(4): z.writestr('m%d' % i, os.urandom(1 << 19))\n")));
        const QByteArray before = readFile(real);
        const QString link = path("link-shown/shown.zip");
        QVERIFY(QFile::link(real, link));
        writeFile(path("link-source/big.bin"), QByteArray(1 << 21, 'x'));
        QCOMPARE(runKilledJob({"add", link, path("link-source/big.bin"), "3"}), QProcess::CrashExit);
        QCOMPARE(readFile(real), before);
        QVERIFY(contentsOf(path("link-real")).size() > 1);

        WorkRecord::sweepEnded({path("link-shown")});
        QCOMPARE(QDir(path("link-real")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"real.zip"});
        QCOMPARE(othersRecords(), QStringList());
    }
};

QTEST_GUILESS_MAIN(RecoveryTest)
#include "RecoveryTest.moc"
