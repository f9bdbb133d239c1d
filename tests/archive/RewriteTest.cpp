/*
 * Tests that editing an archive in place (adding, removing, cleaning) either writes a faithful new
 * archive or leaves the old one byte for byte, with nothing left beside it. Each test makes its
 * archive with an outside tool (zip, bsdtar, 7zz or python3) in the one scratch folder, opens it,
 * starts a job whose completion and monitor come from JobEnd, and waits for it. It then checks the
 * result with readers that don't share the editing path: the C library's listing, unzip, or a
 * Python script. Failure, cancel, a full disk, a kill, and a swap of the file during the job are
 * each checked against the archive's earlier hash. initTestCase must run first, since every test
 * writes under m_scratch and depends on its cleared settings.
 */
#include "KLVArchive.h"
#include "ScriptedPresenter.h"
#include "SetReplacement.h"
#include "SettingsStore.h"
#include "TemporaryNames.h"
#include "WritingSupport.h"
#include "KLVArchiveDefault.h"
#include "CArchive.h"
#include "ZipRawCopy.h"

#include <QTemporaryDir>

#include <clocale>
#include <sys/stat.h>

using namespace WritingSupport;

// Each private slot is one test. They share only m_scratch, so each builds its files under names
// of its own, such as "add-<name>" or "keep.zip", to avoid touching another test's files.
class RewriteTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files from every earlier test are still there. A check
    // of noTemporaryLeft(m_scratch.path()) therefore covers the leftovers of all tests run so far.
    QTemporaryDir m_scratch;
    QString path(const QString &name) const { return m_scratch.filePath(name); }

    // A zip of the tree below folder made by the zip tool (extra arguments first).
    QString zipOf(const QString &name, const QMap<QString, QByteArray> &files, const QStringList &extra = {})
    {
        // The tree goes into "<name>-src" beside the zip, and zip runs inside it, so stored names
        // are relative to it. For example, {"a.txt"} gives the entry "a.txt". For
        // "real-folder/real.zip", the source folder "real.zip-src" lies inside real-folder.
        const QString folder = path(name + "-src");
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(folder + u'/' + it.key(), it.value());
        const QString zip = path(name);
        QProcess process;
        process.setWorkingDirectory(folder);
        // The zip path is absolute, so the working folder only decides the stored names. Extra
        // options come before the archive name, as zip reads them.
        process.start("zip", QStringList {"-qr"} + extra + QStringList {zip, "."});
        process.waitForFinished();
        return zip;
    }

    // The stored entries as the library lists them, sorted.
    QStringList entriesOf(const QString &archivePath, const QString &password = {})
    {
        // Lists through the C library, not through KLVArchive, so what the editor wrote is read
        // back by other code.
        CArchive *record = carchive_new(QFile::encodeName(archivePath).constData());
        if (!password.isEmpty())
            carchive_set_password(record, password.toUtf8().constData());
        QStringList names;
        // A listing that fails, for example with a wrong password, gives an empty list rather than
        // an error, which then fails any comparison.
        if (carchive_list(record) == 0) {
            for (const CArchiveEntry &entry : record->entries)
                names << QString::fromStdString(entry.pathname);
        }
        carchive_free(&record);
        // Sorted, so comparisons don't depend on the order the rewrite stored members in.
        names.sort();
        return names;
    }

    // The optional folder is where the files go inside the archive. "sub/" puts n.txt at
    // "sub/n.txt". The result is true only if the wait ended and the job reported success.
    bool add(const std::shared_ptr<KLVArchiveDefault> &archive, const QStringList &files, JobEnd &job,
             const std::optional<QString> &folder = std::nullopt)
    {
        archive->addFiles(folder, files, job.completion(), job.monitor);
        return job.wait() && job.success;
    }

    static bool noTemporaryLeft(const QString &folder)
    {
        // Counts regular files, hidden ones too, whose name holds a hyphen, as the temporary names
        // like ".pelkor-…" do. Folders aren't counted, so a zipOf source folder such as
        // "real.zip-src" never trips it.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("-")).isEmpty();
    }

    // Every node of the tree in order, and the totals and texts of the
    // contents, one line each: two listings of the same archive give the same.
    static QStringList described(const KLVArchive &archive)
    {
        // A missing date gives "-", so a node without a date differs from one dated at the epoch,
        // whose line shows "0".
        const auto date = [](const std::optional<QDateTime> &when) {
            return when ? QString::number(when->toMSecsSinceEpoch()) : QStringLiteral("-");
        };
        // The first line carries the counts, sizes, flags and format code, so two listings that
        // differ in any of them differ here before any node is compared.
        QStringList lines {QStringLiteral("files %1 folders %2 packed %3 prefix %4 encrypted %5 writable %6 format %7")
                               .arg(archive.fileCount)
                               .arg(archive.folderCount)
                               .arg(archive.packedSize)
                               .arg(archive.overlappedNameLength)
                               .arg(int(archive.encrypted))
                               .arg(archive.writable)
                               .arg(archive.formatCode),
                           archive.digest.value_or("-"), archive.comment.value_or("-")};
        // Declared as std::function so the lambda can call itself. It visits each node before its
        // children, in the tree's own order, and writes one '|'-joined line per node.
        const std::function<void(const KLVArchiveNode &)> walk = [&](const KLVArchiveNode &node) {
            lines << QStringList {node.path().value_or("-"),
                                  node.name().value_or("-"),
                                  QString::number(int(node.type())),
                                  QString::number(node.size()),
                                  QString::number(node.packedSize()),
                                  date(node.createDate()),
                                  date(node.modifyDate()),
                                  QString::number(int(node.encrypted())),
                                  node.comment().value_or("-"),
                                  QString::fromLatin1(node.rawPathName().value_or("-").toHex())}
                         .join(u'|');
            for (const KLVArchiveNodeRef &child : node.children())
                walk(*child);
        };
        // The root gets its own line too, before the top-level children.
        walk(*archive.root);
        return lines;
    }

private slots:
    void initTestCase()
    {
        // Makes the C library's multibyte conversions of names use UTF-8 rather than the ASCII of
        // the default "C" locale.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        QVERIFY(m_scratch.isValid());
        // Clears stored settings, so nothing from an earlier run changes how these jobs behave.
        SettingsStore::standard().clear();
    }

    void addingKeepsFormatFilterModeAndEncryption_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("encryption"); // of the rewritten zip; empty for tar
        QTest::newRow("zip 0600") << "plain.zip" << QString() << QString("");
        QTest::newRow("zip traditional") << "crypt.zip"
                                         << "pw" << QString("zipcrypt");
        QTest::newRow("zip aes256") << "aes.zip"
                                    << "pw" << QString("aes256");
        QTest::newRow("tar.gz") << "t.tar.gz" << QString() << QString();
    }

    void addingKeepsFormatFilterModeAndEncryption()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, encryption);
        const QString folder = path("add-" + name);
        writeFile(folder + "/src/old.txt", "old");
        writeFile(folder + "/new/n.txt", "new data");
        const QString archivePath = folder + u'/' + name;
        QStringList make;
        // Three makers. bsdtar makes the gzip tar. 7zz makes the AES zip, as the zip tool can't.
        // zip -j makes the rest and stores old.txt without its folder.
        if (name.endsWith(".tar.gz"))
            QVERIFY(run("bsdtar", {"-czf", archivePath, "-C", folder + "/src", "old.txt"}));
        else if (encryption == "aes256")
            QVERIFY(run("7zz",
                        {"a", "-bd", "-tzip", "-mem=AES256", "-p" + password, archivePath, folder + "/src/old.txt"}));
        else
            QVERIFY(run("zip",
                        QStringList {"-qj"} + (password.isEmpty() ? QStringList() : QStringList {"-P", password})
                            + QStringList {archivePath, folder + "/src/old.txt"}));
        QVERIFY(::chmod(QFile::encodeName(archivePath).constData(), 0600) == 0);

        auto archive = opened(archivePath, password);
        QVERIFY(archive->editable());
        JobEnd job;
        QVERIFY(add(archive, {folder + "/new/n.txt"}, job, QStringLiteral("sub/")));
        // The last two monitor events must be "completion" then "finish", in that order.
        QCOMPARE(job.monitor->events.mid(job.monitor->events.size() - 2), QStringList({"completion", "finish"}));
        QVERIFY(archive->root->find("sub/n.txt"));

        struct stat info
        {
        };
        QVERIFY(::stat(QFile::encodeName(archivePath).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(noTemporaryLeft(folder));
        QCOMPARE(entriesOf(archivePath, password), QStringList({"old.txt", "sub/n.txt"}));
        if (name.endsWith(".tar.gz")) {
            // The first two bytes 1f 8b are the gzip signature, so the rewrite kept the tar
            // compressed rather than writing it plain.
            QCOMPARE(readFile(archivePath).left(2), QByteArray("\x1f\x8b"));
            QCOMPARE(carchive_read_filters(QFile::encodeName(archivePath).constData()),
                     std::optional<std::vector<int>>(std::vector<int> {1})); // gzip
        } else {
            QCOMPARE(carchive_zip_encryption(QFile::encodeName(archivePath).constData()),
                     std::optional<std::string>(encryption.toStdString()));
            QStringList test {"-tq"};
            if (!password.isEmpty())
                test << "-P" << password;
            if (encryption != "aes256") // the unzip tool knows no AES
                QVERIFY(run("unzip", test << archivePath));
        }
    }

    void failureAndCancelLeaveTheArchiveAsItWas()
    {
        const QString zip = zipOf("keep.zip", {{"a.txt", "a"}});
        // The new file is 300000 bytes, three times the 100000-byte limit set inside the block
        // below. The first add must therefore fail, while the later cancelled add runs outside the
        // block.
        writeFile(path("keep-new/big.bin"), noise(300000, 5));
        const QByteArray before = sha256(zip);
        auto archive = opened(zip);
        {
            FileSizeLimit limit(100000);
            JobEnd job;
            QVERIFY(!add(archive, {path("keep-new/big.bin")}, job));
        }
        QCOMPARE(sha256(zip), before);
        QVERIFY(!archive->root->find("big.bin"));
        {
            JobEnd job;
            // Cancelled before the job starts. The job still ends with success, since a cancel
            // isn't a failure, yet the hash is unchanged and big.bin is absent.
            job.monitor->cancel();
            archive->addFiles(std::nullopt, {path("keep-new/big.bin")}, job.completion(), job.monitor);
            QVERIFY(job.wait());
            QVERIFY(job.success);
        }
        QCOMPARE(sha256(zip), before);
        QVERIFY(!archive->root->find("big.bin"));
        // Checks the whole scratch folder, so leftovers from either job, or from an earlier test,
        // would fail here.
        QVERIFY(noTemporaryLeft(m_scratch.path()));
    }

    // The disk fills up while an add writes the new archive: the failure
    // says so, and the archive and its folder are as they were. Needs a
    // small file system of its own, which OnSmallDisk.sh mounts.
    void aFullDiskDuringAnAddIsSaidToBeFull()
    {
        // The mount point of the small file system comes from the environment. Without it the test
        // is skipped, not failed.
        const QString small = qEnvironmentVariable("PELKOR_TEST_SMALL_DISK");
        if (small.isEmpty())
            QSKIP("no small file system to fill: tests/archive/OnSmallDisk.sh mounts one where it may");
        const QString zip = small + "/full.zip";
        QVERIFY(QFile::copy(zipOf("full.zip", {{"a.txt", "a"}}), zip));
        // 4 << 20 is 4194304 bytes, meant to be more than the small file system can hold beside
        // the copied zip.
        writeFile(path("full-new/big.bin"), noise(4 << 20, 7));
        const QByteArray before = sha256(zip);
        auto archive = opened(zip);
        JobEnd job;
        QVERIFY(!add(archive, {path("full-new/big.bin")}, job));
        // The exact wording of the failure is checked, not just that the add failed.
        QCOMPARE(archive->lastError(), QStringLiteral("There is not enough space on the disk."));
        QCOMPARE(sha256(zip), before);
        // Only full.zip may remain, so a partly written new archive must have been removed after
        // the failed write.
        QCOMPARE(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"full.zip"});
    }

    // A cancel that comes while an add writes its new entry stops it at the
    // next block: the last progress it reports is near where it was
    // cancelled, not at the end, and the archive is as it was. Both ways of
    // writing the new archive (a ZIP copied as stored, a tar written anew).
    void aCancelledAddStopsAtTheNextBlock_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("zip") << "stop.zip";
        QTest::newRow("tar.gz") << "stop.tar.gz";
    }

    void aCancelledAddStopsAtTheNextBlock()
    {
        QFETCH(QString, name);
        const QString folder = path("stop-" + name);
        writeFile(folder + "/src/old.txt", "old");
        // Two gigabytes of zeros take no room on the disk and long to compress.
        const QString large = folder + "/new/large.bin";
        writeFile(large, "");
        // 2 << 30 is 2147483648 bytes. Resizing an empty file gives a sparse file of zeros without
        // writing them.
        QVERIFY(QFile::resize(large, qint64(2) << 30));
        const QString archivePath = folder + u'/' + name;
        // The same bsdtar call makes both rows: "--format=zip" for the zip, "-z" for a gzip tar.
        QVERIFY(
            run("bsdtar",
                {name.endsWith(".zip") ? "--format=zip" : "-z", "-cf", archivePath, "-C", folder + "/src", "old.txt"}));
        const QByteArray before = sha256(archivePath);
        auto archive = opened(archivePath);
        QVERIFY(archive->editable());

        // Cancelled as soon as the first progress arrives.
        struct CancelAtFirstStep : RecordingMonitor
        {
            void update(const std::optional<QString> &title, const std::optional<QString> &subtitle,
                        double fraction) override
            {
                RecordingMonitor::update(title, subtitle, fraction);
                // Cancels on every update, so the first progress report already asks the job to
                // stop.
                cancel();
            }
        };
        JobEnd job;
        job.monitor = std::make_shared<CancelAtFirstStep>();
        archive->addFiles(std::nullopt, {large}, job.completion(), job.monitor);
        QVERIFY(job.wait());
        // A cancelled job still completes with success. lastJobCancelled is what tells it apart
        // from a finished one.
        QVERIFY(job.success);
        QVERIFY(archive->lastJobCancelled());
        // The last fraction reported must be under 0.5 of the work. Reaching the end would mean
        // the cancel was ignored until the 2 GiB were written.
        QVERIFY2(job.monitor->fractions.constLast() < 0.5,
                 qPrintable(QString::number(job.monitor->fractions.constLast())));
        QCOMPARE(sha256(archivePath), before);
        QVERIFY(noTemporaryLeft(folder));
    }

    // A program killed mid-rewrite (kill -9) at a few points: the archive is
    // as it was, and what it left beside it is gone once the next job runs
    // in the folder; what an older version left there, of which no record
    // speaks, stays.
    void aKilledRewriteLeavesTheArchiveWholeAndTheNextJobSweeps()
    {
        // Stored members in this order, so that the rewrite asks as often each time.
        const QString folder = path("killed");
        const QString zip = folder + "/killed.zip";
        QVERIFY(QDir().mkpath(folder));
        // Six members m1.bin to m6.bin, each 524288 random bytes. zipfile's default compression is
        // stored, so they are kept uncompressed.
        QVERIFY(run("python3",
                    {"-c",
                     "import os,sys,zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    for i in range(1, 7): z.writestr('m%d.bin' % i, os.urandom(512 * 1024))",
                     zip}));
        const QByteArray before = sha256(zip);
        // Only names starting ".pelkor-" count, hidden or not, files and folders alike.
        const auto leftovers = [&] {
            return QDir(folder).entryList({QStringLiteral(".pelkor-*")},
                                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };

        // Asked before and while each of the three kept stretches is copied;
        // the seventh question is the last before the swap.
        for (const int question : {1, 4, 7}) {
            QProcess killed;
            // The helper rewrites the zip without m2.bin and m4.bin and dies at the given
            // question. Per the comment above, what it keeps is m1, m3, and m5 with m6.
            killed.start(QStringLiteral(PELKOR_KILLED_JOB),
                         {"rewrite", zip, "m2.bin", "m4.bin", QString::number(question)});
            const QStringList earlier = leftovers();
            QVERIFY(killed.waitForFinished(60000));
            QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
            // Each kill must leave the archive's hash as it was before the first kill.
            QVERIFY2(sha256(zip) == before, qPrintable(QStringLiteral("killed at question %1").arg(question)));
            const QStringList left = leftovers();
            QVERIFY2(
                std::any_of(left.cbegin(), left.cend(), [&](const QString &name) { return !earlier.contains(name); }),
                qPrintable(left.join(u' ')));
        }
        // A leftover-looking folder that no record speaks of. The sweep must keep it with its
        // nested content.
        const QString older = QStringLiteral(".pelkor-2147483647-0000000000000001-extract");
        QVERIFY(QDir().mkpath(folder + u'/' + older + "/deep"));
        writeFile(folder + u'/' + older + "/deep/part", "plain text");

        auto archive = opened(zip);
        JobEnd job;
        // This removal is the next job in the folder. Its sweep must take every leftover of the
        // three kills and keep only the folder planted above.
        archive->removeNodes({archive->root->find("m1.bin")}, job.completion(), job.monitor);
        QVERIFY(job.wait() && job.success);
        QCOMPARE(leftovers(), QStringList {older});
        // m2.bin and m4.bin are still present because the killed rewrites never replaced the
        // archive. This job removed only m1.bin.
        QCOMPARE(entriesOf(zip), QStringList({"m2.bin", "m3.bin", "m4.bin", "m5.bin", "m6.bin"}));
    }

    // Adding a folder that holds a named pipe leaves the pipe out and names
    // it, as Compress does; the rest goes in.
    void addingLeavesSpecialFilesOutAndNamesThem()
    {
        const QString zip = zipOf("special.zip", {{"a.txt", "a"}});
        writeFile(path("special-add/b.txt"), "b");
        const QString pipe = path("special-add/pipe");
        // A named pipe; reading it would block, so the add has to skip it rather than archive it.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        auto archive = opened(zip);
        JobEnd job;
        QVERIFY(add(archive, {path("special-add")}, job));
        // The skipped pipe is reported by its full path on disk, not by its name inside the
        // archive.
        QCOMPARE(archive->lastJobSkipped(), QStringList {pipe});
        // zip-style folder entry "special-add/" is written along with b.txt, and nothing is
        // written for the pipe.
        QCOMPARE(entriesOf(zip), QStringList({"a.txt", "special-add/", "special-add/b.txt"}));
    }

    // A folder given together with files inside it: each path is written
    // once, whichever of them names it first.
    void aFolderGivenWithItsOwnFilesAddsEachOnce()
    {
        const QString zip = zipOf("twice.zip", {{"a.txt", "a"}});
        writeFile(path("twice-add/one.txt"), "1");
        writeFile(path("twice-add/two.txt"), "2");
        auto archive = opened(zip);
        JobEnd job;
        // one.txt is named before its folder and two.txt after it. Either order must yield one
        // entry per path, four in all.
        QVERIFY(add(archive, {path("twice-add/one.txt"), path("twice-add"), path("twice-add/two.txt")}, job));
        QCOMPARE(entriesOf(zip), QStringList({"a.txt", "twice-add/", "twice-add/one.txt", "twice-add/two.txt"}));
    }

    // An archive opened through a link is edited where it lives: the real
    // file is replaced in its own folder, and the link stays a link to it
    // (the same for the 7z engine, which replaces its archives alike).
    void anArchiveBehindALinkIsEditedWhereItLives()
    {
        const QString zip = zipOf("real-folder/real.zip", {{"a.txt", "a"}});
        const QString link = path("link.zip");
        // The link sits in the scratch root and points into real-folder, so the temporary file
        // must be written beside the real archive, not beside the link.
        QVERIFY(QFile::link(zip, link));
        writeFile(path("link-src/b.txt"), "b");
        auto archive = opened(link);
        JobEnd job;
        QVERIFY(add(archive, {path("link-src/b.txt")}, job));
        QVERIFY(QFileInfo(link).isSymLink());
        // The link still points at the same path, so the replacing file took the real archive's
        // place rather than the link's.
        QCOMPARE(QFileInfo(link).symLinkTarget(), zip);
        QCOMPARE(entriesOf(zip), QStringList({"a.txt", "b.txt"}));
        // real-folder also holds zipOf's source folder "real.zip-src", but noTemporaryLeft ignores
        // folders.
        QVERIFY(noTemporaryLeft(path("real-folder")));
    }

    // An archive another program replaces while an Add rewrites it is not
    // overwritten: the job fails saying so, and keeps both, the newer
    // archive at its name and the job's result beside it.
    void anArchiveChangedDuringAnAddIsKept()
    {
        const QString zip = zipOf("changing/changing.zip", {{"a.txt", "a"}});
        const QString newer = zipOf("newer.zip", {{"c.txt", "c"}});
        writeFile(path("changing-src/b.txt"), "b");
        auto archive = opened(zip);
        // Once the rewrite has begun writing beside the archive.
        class ReplacingMonitor : public RecordingMonitor
        {
        public:
            // Called as the job polls for a cancel. The first call that finds a hyphened file
            // beside the archive swaps in the other zip. The call always returns false, so the job
            // is never cancelled.
            bool isCanceled() const override
            {
                // zipOf's source folder "changing.zip-src" lies in the same folder but is a
                // folder, so only the rewrite's own temporary file sets this off.
                if (!replaced && !noTemporaryLeft(QFileInfo(zip).path()))
                    replaced = QFile::remove(zip) && QFile::rename(newer, zip);
                return false;
            }
            QString zip;
            QString newer;
            // Mutable because isCanceled is const but must record that the swap happened, which
            // ensures it is done only once.
            mutable bool replaced = false;
        };
        const auto replacing = std::make_shared<ReplacingMonitor>();
        replacing->zip = zip;
        replacing->newer = newer;
        JobEnd job;
        job.monitor = replacing;
        archive->addFiles(std::nullopt, {path("changing-src/b.txt")}, job.completion(), job.monitor);
        QVERIFY(job.wait());
        // Without the swap having happened, the failure checked below would prove nothing.
        QVERIFY(replacing->replaced);
        QVERIFY(!job.success);
        QVERIFY2(archive->lastError().contains("changed on disk"), qPrintable(archive->lastError()));
        // The newer archive keeps its name with its one entry. The job's result is kept under
        // "changing 2.zip" with both a.txt and b.txt.
        QCOMPARE(entriesOf(zip), QStringList {"c.txt"});
        QCOMPARE(entriesOf(path("changing/changing 2.zip")), QStringList({"a.txt", "b.txt"}));
    }

    // A set replaced by a program killed at any step (kill -9, or a power
    // cut, which the syncs before each step stand for): once the next job
    // sweeps the folder, the old set or the new one is there whole, and
    // nothing of the other.
    void aKilledSetReplacementLeavesOneWholeSet()
    {
        const QString folder = path("killed-set");
        const QString target = folder + "/set.7z";
        const QStringList oldSet {"set.7z.001=old 1", "set.7z.002=old 2", "set.7z.003=old 3"};
        const QStringList newSet {"set.7z.001=new 1", "set.7z.002=new 2"};
        const auto underTheName = [&] {
            QStringList found;
            // Reads each name in the folder with its content, so the check sees which volume holds
            // which bytes, whatever its name.
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                found << name + u'=' + QString::fromUtf8(readFile(folder + u'/' + name));
            return found;
        };
        // Three old volumes go aside, two new ones come in: ten steps around five renames.
        for (int step = 1; step <= 11; ++step) {
            QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(folder));
            for (int number = 1; number <= 3; ++number)
                writeFile(SetReplacement::volumePath(target, number), "old " + QByteArray::number(number));
            QProcess killed;
            killed.start(QStringLiteral(PELKOR_KILLED_JOB), {"replace", target, "2", QString::number(step)});
            QVERIFY(killed.waitForFinished(60000));
            QCOMPARE(killed.exitStatus(), step <= 10 ? QProcess::CrashExit : QProcess::NormalExit);

            // The sweep of the next job decides what is left. Its count isn't checked, only the
            // folder afterwards.
            TemporaryNames::sweep(folder);
            const QStringList after = underTheName();
            QVERIFY2(after == oldSet || after == newSet,
                     qPrintable(QStringLiteral("killed at step %1: %2").arg(step).arg(after.join(u' '))));
            // Once the last new volume is in, the new set stays.
            if (step >= 10)
                QCOMPARE(after, newSet);
        }
    }

    // What a tar's headers hold besides names and sizes (owners, times to
    // the nanosecond, extended attributes, links, devices) stays as it was
    // in the entries a rewrite keeps.
    void aRewriteKeepsEveryHeaderField()
    {
        const QString tar = path("fields.tar");
        // A PAX tar with one regular file carrying mode, owners, a fractional time and an extended
        // attribute. It also holds a file to remove, a symbolic link, a hard link and a character
        // device.
        QVERIFY(run("python3",
                    {"-c",
                     "import io, sys, tarfile\n"
                     "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as tar:\n"
                     "    def add(name, kind=tarfile.REGTYPE, data=b'', **fields):\n"
                     "        info = tarfile.TarInfo(name); info.type = kind; info.size = len(data)\n"
                     "        for key, value in fields.items(): setattr(info, key, value)\n"
                     "        tar.addfile(info, io.BytesIO(data))\n"
                     "    add('dir/kept.txt', data=b'kept data', mode=0o640, uid=1234, gid=5678, uname='someone',\n"
                     "        gname='others', mtime=1600000000.25, pax_headers={'SCHILY.xattr.user.note': 'kept'})\n"
                     "    add('gone.txt', data=b'gone')\n"
                     "    add('dir/link', tarfile.SYMTYPE, linkname='kept.txt')\n"
                     "    add('dir/hard', tarfile.LNKTYPE, linkname='dir/kept.txt')\n"
                     "    add('dev', tarfile.CHRTYPE, devmajor=1, devminor=3)\n",
                     tar}));
        // Hides the member function of the same name within this test. It lists each member's
        // header fields and data through Python's tarfile, one printed line per member.
        const auto described = [](const QString &archivePath) {
            return runOutput(
                "python3",
                {"-c",
                 "import sys, tarfile\n"
                 "with tarfile.open(sys.argv[1]) as tar:\n"
                 "    for m in tar:\n"
                 "        data = tar.extractfile(m).read() if m.isreg() else b''\n"
                 "        notes = {k: v for k, v in m.pax_headers.items() if k.startswith('SCHILY.xattr')}\n"
                 "        print(m.name, m.type, oct(m.mode), m.uid, m.gid, m.uname, m.gname, m.mtime,\n"
                 "              m.linkname, m.devmajor, m.devminor, data, notes)\n",
                 archivePath});
        };
        QByteArrayList expected = described(tar).split('\n');
        // The expected listing is the first one minus only gone.txt's line. Every other field,
        // including the trailing empty line, must stay byte for byte.
        expected.removeIf([](const QByteArray &line) { return line.startsWith("gone.txt "); });

        auto archive = opened(tar);
        QVERIFY(archive->editable());
        JobEnd job;
        archive->removeNodes({archive->root->find("gone.txt")}, job.completion(), job.monitor);
        QVERIFY(job.wait() && job.success);
        QCOMPARE(described(tar).split('\n'), expected);
        QVERIFY(noTemporaryLeft(m_scratch.path()));
    }

    void removingMatchesWholeNames()
    {
        // The names share prefixes, "a/" with "ab/" and "f.txt" with "f.txt.bak", so a removal
        // that matched by prefix would take too much.
        const QString zip = zipOf("remove.zip", {{"a/x", "1"}, {"ab/x", "2"}, {"f.txt", "3"}, {"f.txt.bak", "4"}});
        auto archive = opened(zip);
        JobEnd job;
        archive->removeNodes({archive->root->find("a/"), archive->root->find("f.txt")}, job.completion(), job.monitor);
        QVERIFY(job.wait() && job.success);
        // "ab/" is a folder entry that zip -r stored. It stays, while "a/" goes together with
        // "a/x".
        QCOMPARE(entriesOf(zip), QStringList({"ab/", "ab/x", "f.txt.bak"}));
        QVERIFY(!archive->root->find("a/") && archive->root->find("ab/x"));
        QVERIFY(run("unzip", {"-tq", zip}));
    }

    // The tree a removal or a clean leaves is the one a new listing of the
    // rewritten archive gives, and extracting from it finds the right bytes.
    void theTreeAfterRemovingIsTheNewArchivesListing_data()
    {
        // name:day[:comment] in archive order; day 0: dated 1970 (no date)
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QStringList>("removed"); // node paths; "clean" cleans junk instead
        QTest::newRow("a file") << "a/x:3,a/y:5,b:4" << QStringList {"a/x"};
        QTest::newRow("a stored folder and what it holds") << "a/:2,a/b/c:7,a/b/d:6,e:1,f:1" << QStringList {"a/"};
        QTest::newRow("a nested file") << "a/:2,a/b/c:7,a/b/d:6,e:1" << QStringList {"a/b/c"};
        QTest::newRow("an implied folder emptied") << "p/q/r:3,s:4,t:5" << QStringList {"p/q/r"};
        QTest::newRow("a folder's first entry") << "m/x:3,n:4,m/y:5" << QStringList {"m/x"};
        QTest::newRow("the newest entry of a folder")
            << "i/old:2,i/new:9,d/:1,d/new:9,z:1" << QStringList {"i/new", "d/new"};
        QTest::newRow("a stored folder without a date") << "z/:0,z/a:9,z/b:2,y:1" << QStringList {"z/a"};
        QTest::newRow("a stored empty folder stays") << "e/:2,f/g:3,h:4,k:5" << QStringList {"f/g"};
        QTest::newRow("every entry") << "a/:2,a/b:3,c:4" << QStringList {"a/", "c"};
        QTest::newRow("files and folders of one name") << "a/x:3,a:4,b:5" << QStringList {"a/x"};
        QTest::newRow("comments") << "a:3:first,b:4:second,c:5" << QStringList {"b"};
        QTest::newRow("one name twice") << "a:3:first,b:4,a:5:second,c:6" << QStringList {"b"};
        QTest::newRow("junk by cleaning")
            << "__MACOSX/._a:3,a:3,d/.DS_Store:4,d/x:5,.DS_Store:6" << QStringList {"clean"};
        QTest::newRow("a name not in UTF-8") << "#e#X#g.txt:3,b:4,c:5" << QStringList {"b"};
        // Enough entries to be judged in two halves at once, junk in both.
        QStringList many;
        // Every thousandth entry from n = 7 is junk, 9 in all: 7, 1007, …, 8007. For example n = 7
        // gives "__MACOSX/d/._f7:2" and n = 8 gives "d/f8:9", the day being n % 9 + 1.
        for (int n = 0; n < 9000; ++n)
            many << (n % 1000 == 7 ? QStringLiteral("__MACOSX/d/._f%1:2").arg(n)
                                   : QStringLiteral("d/f%1:%2").arg(n).arg(n % 9 + 1));
        QTest::newRow("junk among many") << many.join(u',') << QStringList {"clean"};
    }

    void theTreeAfterRemovingIsTheNewArchivesListing()
    {
        QFETCH(QString, entries);
        QFETCH(QStringList, removed);
        // Named by the row's tag, so each row writes and extracts its own files.
        const QString zip = path(QStringLiteral("derived-%1.zip").arg(QTest::currentDataTag()));
        // A "#" in a name is written as the byte 0x83, without the UTF-8 flag.
        QVERIFY(
            run("python3",
                {"-c",
                 "import struct, sys, zipfile\n"
                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                 "    z.comment = b'the archive'\n"
                 "    for spec in sys.argv[2].split(','):\n"
                 "        name, day, *note = spec.split(':')\n"
                 "        info = zipfile.ZipInfo(name, (2020, 1, int(day) or 1, 10, 0, 0))\n"
                 "        info.comment = note[0].encode() if note else b''\n"
                 "        if day == '0':\n"
                 "            info.extra = struct.pack('<HHBl', 0x5455, 5, 1, 0)\n"
                 "        info.external_attr = (0o40755 << 16 | 0x10) if name.endswith('/') else 0o644 << 16\n"
                 "        z.writestr(info, b'' if name.endswith('/') else name.encode().replace(b'#', b'\\x83') * 3)\n"
                 "data = open(sys.argv[1], 'rb').read()\n"
                 "for name in {s.split(':')[0].encode() for s in sys.argv[2].split(',') if '#' in s}:\n"
                 "    data = data.replace(name, name.replace(b'#', b'\\x83'))\n"
                 "open(sys.argv[1], 'wb').write(data)\n",
                 zip, entries}));
        auto archive = opened(zip);
        QVERIFY(archive && archive->editable());
        JobEnd job;
        // The "clean" row removes macOS temporary files instead of named nodes.
        if (removed == QStringList {"clean"}) {
            archive->clean({KLVArchive::CleanOption::macos_tempfiles}, job.completion(), job.monitor);
        } else {
            QList<KLVArchiveNodeRef> nodes;
            for (const QString &entry : std::as_const(removed))
                nodes << archive->root->find(entry);
            // A name missing from the tree gives a null ref. It is refused here rather than passed
            // to removeNodes.
            QVERIFY(!nodes.contains(KLVArchiveNodeRef()));
            archive->removeNodes(nodes, job.completion(), job.monitor);
        }
        QVERIFY(job.wait() && job.success);
        // The "every entry" row leaves an archive with no members. There, an empty tree stands in
        // for unzip's verdict.
        QVERIFY(run("unzip", {"-tq", zip}) || archive->root->children().isEmpty());
        // The tree the library kept after the job must equal, line for line, the tree of a fresh
        // open of the file it wrote.
        QCOMPARE(described(*archive), described(*opened(zip)));

        // Each file left comes out with its own bytes.
        QList<KLVArchiveNodeRef> files;
        // Only files are extracted. Folders have no bytes to check.
        for (const KLVArchiveNodeRef &node : archive->root->flatten(true))
            if (node->type() == KLVArchiveNode::NodeType::file)
                files << node;
        if (files.isEmpty())
            return;
        const QString out = path(QStringLiteral("derived-out-%1").arg(QTest::currentDataTag()));
        JobEnd extraction;
        archive->extractNodes(files, out, true, extraction.completion(), extraction.monitor);
        QVERIFY(extraction.wait() && extraction.success);
        for (const KLVArchiveNodeRef &file : std::as_const(files)) {
            const QString name = *file->path();
            const QByteArray raw = *file->rawPathName();
            // The file is found by its decoded path, but its content must be the raw name bytes
            // three times. For example "a/y" must read "a/ya/ya/y".
            QCOMPARE(readFile(out + u'/' + name), raw.repeated(3));
        }
    }

    void cleaningDropsJunkOnly()
    {
        // The hidden option takes ".hidden" and "d/.git/c". "Thumbs.DB" and "a.b" stay, as does
        // the folder entry "d/".
        const QString zip = zipOf("clean.zip", {{".hidden", "1"}, {"d/.git/c", "2"}, {"a.b", "3"}, {"Thumbs.DB", "4"}});
        auto archive = opened(zip);
        JobEnd job;
        archive->clean({KLVArchive::CleanOption::hidden}, job.completion(), job.monitor);
        QVERIFY(job.wait() && job.success);
        QCOMPARE(entriesOf(zip), QStringList({"Thumbs.DB", "a.b", "d/"}));

        JobEnd nothing;
        const QByteArray before = sha256(zip);
        archive->clean({KLVArchive::CleanOption::none}, nothing.completion(), nothing.monitor);
        // Checks done without waiting, so a clean with no options must call its completion before
        // clean returns, and must not rewrite the file.
        QVERIFY(nothing.done && nothing.success);
        QCOMPARE(sha256(zip), before);
    }

    void conflictAnswersDecideWhatStays_data()
    {
        // Answer codes queued for the presenter, read by the row names: 1000 ignore, 1001
        // overwrite, 1002 ignore all, 1003 overwrite all.
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::newRow("ignore, then overwrite")
            << QList<int> {1000, 1001} << QByteArray("old a") << QByteArray("new b");
        QTest::newRow("overwrite, then ignore")
            << QList<int> {1001, 1000} << QByteArray("new a") << QByteArray("old b");
        QTest::newRow("overwrite all") << QList<int> {1003} << QByteArray("new a") << QByteArray("new b");
        QTest::newRow("ignore all") << QList<int> {1002} << QByteArray("old a") << QByteArray("old b");
    }

    // Which file an answer keeps shows in the archive's content.
    void conflictAnswersDecideWhatStays()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        // Runs of non-word characters become "-", so "ignore, then overwrite" gives
        // "ignore-then-overwrite" for the file names.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
        const QString zip = zipOf(name + ".zip", {{"a.txt", "old a"}, {"b.txt", "old b"}});
        writeFile(path(name + "-new/a.txt"), "new a");
        writeFile(path(name + "-new/b.txt"), "new b");
        auto archive = opened(zip);
        ScriptedPresenter presenter;
        for (const int answer : answers)
            presenter.enqueue(answer);
        JobEnd job;
        QVERIFY(add(archive, {path(name + "-new/a.txt"), path(name + "-new/b.txt")}, job));
        QVERIFY(presenter.allAnswersUsed());
        // One alert per queued answer. With an "all" answer the second conflict asks nothing, so
        // one alert covers both files.
        QCOMPARE(presenter.alerts.size(), answers.size());
        QCOMPARE(presenter.alerts.first().message, QStringLiteral("a.txt"));
        // "old a" and "new a" are both 5 bytes, so the alert has to say they are the same size.
        QVERIFY(presenter.alerts.first().informativeText.contains(QStringLiteral("Same Size")));
        QCOMPARE(entriesOf(zip), QStringList({"a.txt", "b.txt"}));
        QCOMPARE(runOutput("unzip", {"-p", zip, "a.txt"}), a);
        QCOMPARE(runOutput("unzip", {"-p", zip, "b.txt"}), b);
    }

    void rewritesKeepTheArchiveAndEntryComments_data()
    {
        QTest::addColumn<QString>("change");
        // The gaps rows force the whole archive to be written anew, and the comments must survive
        // either way of writing.
        QTest::addColumn<bool>("gaps"); // bytes between members: no member is copied as stored
        QTest::newRow("add") << "add" << false;
        QTest::newRow("remove") << "remove" << false;
        QTest::newRow("clean") << "clean" << false;
        QTest::newRow("add, rewritten whole") << "add" << true;
        QTest::newRow("remove, rewritten whole") << "remove" << true;
    }

    void rewritesKeepTheArchiveAndEntryComments()
    {
        QFETCH(QString, change);
        QFETCH(bool, gaps);
        const QString zip = path("comments-" + change + (gaps ? "-gaps" : "") + ".zip");
        // With "gaps", after each member the script writes 64 bytes of "gap!" where the central
        // directory would start, then moves that start past them. b.txt's comment is bytes that
        // aren't UTF-8.
        QVERIFY(run("python3",
                    {"-c",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.comment = b'the archive'\n"
                     "    for name, note in (('a.txt', b'first'), ('.junk', b''), ('b.txt', b'\\xe9t\\xe9')):\n"
                     "        info = zipfile.ZipInfo(name)\n"
                     "        info.comment = note\n"
                     "        z.writestr(info, name)\n"
                     "        if sys.argv[2] == 'gaps':\n"
                     "            z.fp.seek(z.start_dir)\n"
                     "            z.fp.write(b'gap!' * 16)\n"
                     "            z.start_dir = z.fp.tell()\n",
                     zip, gaps ? "gaps" : "none"}));
        // Confirms the setup: stored members can be read for copying only when there are no gaps.
        QCOMPARE(readZipStoredMembers(zip).has_value(), !gaps);
        auto archive = opened(zip);
        JobEnd job;
        if (change == QLatin1String("add")) {
            writeFile(path("comments-new/c.txt"), "c");
            QVERIFY(add(archive, {path("comments-new/c.txt")}, job));
        } else if (change == QLatin1String("remove")) {
            archive->removeNodes({archive->root->find(".junk")}, job.completion(), job.monitor);
            QVERIFY(job.wait() && job.success);
        } else {
            archive->clean({KLVArchive::CleanOption::hidden}, job.completion(), job.monitor);
            QVERIFY(job.wait() && job.success);
        }
        const QByteArray comments = runOutput("python3",
                                              {"-c",
                                               "import sys, zipfile\n"
                                               "z = zipfile.ZipFile(sys.argv[1])\n"
                                               "print(z.comment, [(i.filename, i.comment) for i in z.infolist()])\n",
                                               zip});
        // Only an add keeps ".junk", since remove and clean both take it, and the add appends
        // c.txt with an empty comment.
        const QByteArray added = change == QLatin1String("add") ? ", ('c.txt', b'')" : "";
        const QByteArray junk = change == QLatin1String("add") ? "('.junk', b''), " : "";
        QCOMPARE(comments.trimmed(),
                 "b'the archive' [('a.txt', b'first'), " + junk + "('b.txt', b'\\xe9t\\xe9')" + added + "]");
        QVERIFY(run("unzip", {"-tq", zip}));
        auto reopened = opened(zip);
        // Reopened through the library, the archive and entry comments read back as text, not just
        // as bytes Python sees.
        QCOMPARE(reopened->comment, std::optional(QStringLiteral("the archive")));
        QCOMPARE(reopened->root->find("a.txt")->comment(), std::optional(QStringLiteral("first")));
    }

    void zipsOfMoreThan65535EntriesStayEditable()
    {
        const QString zip = path("many.zip");
        // 70000 entries are more than the 65535 the classic end record can count, so Python writes
        // the ZIP64 end records.
        QVERIFY(run("python3",
                    {"-c",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.comment = b'many'\n"
                     "    for n in range(70000): z.writestr('f%05d' % n, '')\n",
                     zip}));
        auto archive = opened(zip);
        QVERIFY(archive->editable());
        JobEnd job;
        archive->removeNodes({archive->root->find("f00000")}, job.completion(), job.monitor);
        QVERIFY(job.wait() && job.success);
        auto reopened = opened(zip);
        // 70000 entries less f00000 leaves 69999, all at the top level.
        QCOMPARE(reopened->root->children().size(), 69999);
        QCOMPARE(reopened->comment, std::optional(QStringLiteral("many")));
        QVERIFY(reopened->editable());
        QVERIFY(run("unzip", {"-tq", zip}));
    }

    void editableOnlyWhenWrittenBackFaithfully()
    {
        const QString zip = zipOf("ed.zip", {{"a", "1"}});
        QVERIFY(opened(zip)->editable());
        // The same bytes under an ".APK" name must not be editable, so the choice depends on more
        // than the zip content.
        QFile::copy(zip, path("ed.APK"));
        QVERIFY(!opened(path("ed.APK"))->editable());
        writeFile(path("ed-src/x"), "x");
        // An ISO 9660 image and a single gzip stream are readable but must not be offered for
        // editing.
        QVERIFY(run("bsdtar", {"--format", "iso9660", "-cf", path("ed.iso"), "-C", path("ed-src"), "x"}));
        QVERIFY(!opened(path("ed.iso"))->editable());
        QVERIFY(run("gzip", {"-k", path("ed-src/x")}));
        QVERIFY(!opened(path("ed-src/x.gz"))->editable());
    }
};

QTEST_GUILESS_MAIN(RewriteTest)
#include "RewriteTest.moc"
