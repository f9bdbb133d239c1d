/*
 * Qt tests for writing zip and 7z archives through KLVArchive, checked with unzip, Python's
 * zipfile module and shell tools. The compress helper creates an archive for a target, hands it
 * the file list and waits on a JobEnd for its completion and success flag. The tests cover volume
 * naming and sizes, and the joining of volumes into one readable zip. They also check the
 * compression method and encryption flag chosen by level and password, entry names relative to the
 * base folder, and special files left out. Last, they check that cancelled or failed jobs leave no
 * output and never overwrite an existing archive or volume set.
 */
#include "KLVArchive.h"
#include "SettingsStore.h"
#include "WritingSupport.h"
#include "KLVArchiveDefault.h"
#include "CArchive.h"

#include <QTemporaryDir>

#include <clocale>
#include <sys/stat.h>

using namespace WritingSupport;

class CompressionTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    QString path(const QString &name) const { return m_scratch.filePath(name); }

    // Compresses the files into a new zip at target; the completion's flag.
    bool compress(const QString &target, const QStringList &files, KLVArchive::CompressOptions options, JobEnd &job)
    {
        // create can return null, for example for an unusable target; compress then reports false
        // without starting a job.
        KLVArchive::Ref archive = KLVArchive::create(target, KLVArchive::Format::zip);
        if (!archive)
            return false;
        options.files = files;
        archive->compress(options, job.completion(), job.monitor);
        // A cancelled job can still count as success here, as cancelAndFailureLeaveNoOutput relies
        // on.
        return job.wait() && job.success;
    }

    // The python zipfile view of an archive: name, method, encrypted flag.
    QByteArray zipInfo(const QString &zip)
    {
        // Prints one line per entry: the name, the method (0 stored, 8 deflated in the zip
        // standard) and flag bit 0, which is set for encrypted entries.
        return runOutput(QStringLiteral("python3"),
                         {"-c",
                          "import sys,zipfile\n"
                          "for i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                          "print(i.filename, i.compress_type, i.flag_bits & 1)",
                          zip});
    }

private slots:
    void initTestCase()
    {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        QVERIFY(m_scratch.isValid());
        // Clears the stored settings so that saved choices cannot change the defaults of
        // CompressOptions in these tests.
        SettingsStore::standard().clear();
    }

    void volumesAreRawPiecesNamedFromOne()
    {
        // Volume index 0 is suffix .001; the number has at least three digits and grows past them,
        // so index 999 gives .1000.
        QCOMPARE(carchive_volume_name("/a/b.zip", 0), std::string("/a/b.zip.001"));
        QCOMPARE(carchive_volume_name("/a/b.zip", 9), std::string("/a/b.zip.010"));
        QCOMPARE(carchive_volume_name("/a/b.zip", 99), std::string("/a/b.zip.100"));
        QCOMPARE(carchive_volume_name("/a/b.zip", 999), std::string("/a/b.zip.1000"));

        // Stored noise: the stream is a little over 12 KB, so more than 99 volumes.
        const QByteArray data = noise(12000, 7);
        writeFile(path("vol/in/data.bin"), data);
        KLVArchive::CompressOptions options;
        options.level = KLVArchive::CompressLevel::none;
        // 12000 bytes stored in 100-byte volumes need over 120 pieces, so the names go past .099
        // into three-digit and higher suffixes.
        options.volumeSize = 100;
        JobEnd job;
        QVERIFY(compress(path("vol/out.zip"), {path("vol/in/data.bin")}, options, job));
        // With volumes, the target name itself is never written; only the numbered pieces exist.
        QVERIFY(!QFileInfo::exists(path("vol/out.zip")));

        QByteArray joined;
        int count = 0;
        // Counts volumes from .001 up to the first missing suffix; count ends equal to the number
        // of volumes.
        for (;
             QFileInfo::exists(QString::fromStdString(carchive_volume_name(path("vol/out.zip").toStdString(), count)));
             ++count) {
            const QByteArray piece
                = readFile(QString::fromStdString(carchive_volume_name(path("vol/out.zip").toStdString(), count)));
            QVERIFY(piece.size() <= 100 && !piece.isEmpty());
            // Every volume but the last must be exactly the chosen size; the last may be shorter
            // but not empty.
            if (QFileInfo::exists(
                    QString::fromStdString(carchive_volume_name(path("vol/out.zip").toStdString(), count + 1))))
                QCOMPARE(piece.size(), 100);
            joined += piece;
        }
        QVERIFY(count > 100);
        writeFile(path("vol/joined.zip"), joined);
        // The pieces are raw slices of one stream: concatenated in order they must form a valid
        // zip.
        QVERIFY(run("unzip", {"-tq", path("vol/joined.zip")}));

        // The set opens again from its first volume.
        auto reopened = KLVArchive::open(path("vol/out.zip.001"));
        QVERIFY(reopened);
        // Opening from the first volume must find the whole set, one path per volume.
        QCOMPARE(reopened->paths->size(), count);
        QVERIFY(reopened->load());
        QVERIFY(reopened->root->find(QStringLiteral("data.bin")));
    }

    void volumesOfTheChosenSizeJoinIntoTheArchive()
    {
        // A stored entry's overhead does not depend on its size: measured once,
        // it sizes the data so that the archive is exactly 2500 bytes.
        KLVArchive::CompressOptions options;
        options.level = KLVArchive::CompressLevel::none;
        writeFile(path("exact/probe/data.bin"), noise(100, 5));
        JobEnd probe;
        QVERIFY(compress(path("exact/probe.zip"), {path("exact/probe/data.bin")}, options, probe));
        // The stored entry's fixed cost in bytes: the archive's size minus its 100 bytes of data.
        const qint64 overhead = QFileInfo(path("exact/probe.zip")).size() - 100;
        // The writer still pads the archive's last block with zeros to the
        // library's 10240-byte block, so no archive can be 2500 bytes long.
        QVERIFY2(overhead < 2500, qPrintable(QString::number(overhead)));
        // If the overhead came to 220 bytes, for example, the data would be 2280 bytes and the
        // archive 2500, which splits into 1000, 1000 and 500.
        const QByteArray data = noise(2500 - overhead, 6);
        writeFile(path("exact/in/data.bin"), data);

        options.volumeSize = 1000;
        JobEnd job;
        QVERIFY(compress(path("exact/out.zip"), {path("exact/in/data.bin")}, options, job));
        QStringList volumes;
        QList<qint64> sizes;
        for (const char *suffix : {".001", ".002", ".003"}) {
            volumes << path("exact/out.zip") + QLatin1String(suffix);
            sizes << QFileInfo(volumes.last()).size();
        }
        QCOMPARE(sizes, QList<qint64>({1000, 1000, 500}));
        QVERIFY(!QFileInfo::exists(path("exact/out.zip.004")));
        QVERIFY(!QFileInfo::exists(path("exact/out.zip")));

        QVERIFY(
            run("sh", QStringList {"-c", R"(cat "$1" "$2" "$3" > "$4")", "sh"} << volumes << path("exact/joined.zip")));
        QVERIFY(run("unzip", {"-tq", path("exact/joined.zip")}));
        QCOMPARE(runOutput("unzip", {"-p", path("exact/joined.zip"), "data.bin"}), data);
    }

    void levelsAndPasswords_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("expected"); // python: name method encrypted
        // Expected lines: none stores (method 0), normal deflates (method 8), and a password sets
        // the encryption bit alongside deflate.
        QTest::newRow("none stores") << int(KLVArchive::CompressLevel::none) << QString() << QByteArray("a.txt 0 0");
        QTest::newRow("normal deflates") << int(KLVArchive::CompressLevel::normal) << QString()
                                         << QByteArray("a.txt 8 0");
        QTest::newRow("password: traditional")
            << int(KLVArchive::CompressLevel::highest) << QStringLiteral("pw") << QByteArray("a.txt 8 1");
    }

    void levelsAndPasswords()
    {
        QFETCH(int, level);
        QFETCH(QString, password);
        QFETCH(QByteArray, expected);
        // The folder name includes the level number and password so that each row writes to its
        // own folder.
        const QString folder = path(QStringLiteral("level-%1-%2").arg(level).arg(password));
        writeFile(folder + "/in/a.txt", QByteArray(50000, 'a'));
        KLVArchive::CompressOptions options;
        options.level = KLVArchive::CompressLevel(level);
        if (!password.isEmpty())
            options.password = password;
        JobEnd job;
        QVERIFY(compress(folder + "/out.zip", {folder + "/in/a.txt"}, options, job));
        QCOMPARE(zipInfo(folder + "/out.zip").trimmed(), expected);
        QStringList test {"-tq"};
        if (!password.isEmpty())
            test << "-P" << password;
        // unzip -tq needs the password for the encrypted row; for the others it tests the archive
        // as is.
        QVERIFY(run("unzip", test << folder + "/out.zip"));
        // The job's completion must come before the monitor's finish, and both must be its last
        // two events.
        QCOMPARE(job.monitor->events.mid(job.monitor->events.size() - 2), QStringList({"completion", "finish"}));
    }

    void namesLoseOnlyTheLeadingBaseFolder()
    {
        // The base folder's text appears again further down the tree.
        const QString base = path("names");
        // With base "/s/names", inner is "/s/names/data/s/names/log"; the entry must be
        // "data/s/names/log", so only the first base prefix is removed.
        const QString inner = base + "/data" + base + "/log";
        writeFile(inner, "x");
        JobEnd job;
        QVERIFY(compress(path("names.zip"), {base + "/data"}, {}, job));
        const QByteArray listing = zipInfo(path("names.zip"));
        QVERIFY2(listing.contains(QString("data" + base + "/log 8 0").toUtf8()), listing.constData());
        // The folder itself is stored too, as a "data/" entry.
        QVERIFY(listing.contains("data/ "));
    }

    void cancelAndFailureLeaveNoOutput()
    {
        writeFile(path("fail/in/big.bin"), noise(400000, 3));
        {
            // Cancelled before it began: the first volume made at once goes too.
            KLVArchive::CompressOptions options;
            options.volumeSize = 1000;
            JobEnd job;
            job.monitor->cancel();
            // The helper must return true for the cancelled job, and the folder must then hold no
            // files at all.
            QVERIFY(compress(path("fail/cancel.zip"), {path("fail/in/big.bin")}, options, job));
            QVERIFY(QDir(path("fail")).entryList(QDir::Files).isEmpty());
        }
        {
            // A disk that fills up: false, and no volume is left.
            KLVArchive::CompressOptions options;
            options.volumeSize = 300000;
            options.level = KLVArchive::CompressLevel::none;
            JobEnd job;
            // The 100000-byte limit cuts the first 300000-byte volume short, so the job fails and
            // its partial volume is removed.
            FileSizeLimit limit(100000);
            QVERIFY(!compress(path("fail/full.zip"), {path("fail/in/big.bin")}, options, job));
            QVERIFY(QDir(path("fail")).entryList(QDir::Files).isEmpty());
        }
    }

    // Nothing can be stored of a socket, a named pipe or a device: it is
    // left out and named, and the rest is compressed.
    void specialFilesAreLeftOutAndNamed_data()
    {
        QTest::addColumn<qint64>("formatCode");
        QTest::newRow("zip") << qint64(KLVArchive::Format::zip);
        QTest::newRow("7z") << qint64(KLVArchive::Format::sevenz);
    }

    void specialFilesAreLeftOutAndNamed()
    {
        QFETCH(qint64, formatCode);
        const auto format = KLVArchive::Format(formatCode);
        const QString folder = path(QStringLiteral("special-") + QTest::currentDataTag());
        writeFile(folder + "/in/a.txt", "a");
        writeFile(folder + "/in/sub/b.txt", "b");
        const QString pipe = folder + "/in/sub/pipe";
        // The pipe sits in a subfolder so that the skip is found while walking the tree, not only
        // among top-level items.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

        // The data tag is also the file extension, giving out.zip and out.7z.
        const QString target = folder + "/out." + QTest::currentDataTag();
        KLVArchive::Ref archive = KLVArchive::create(target, format);
        QVERIFY(archive);
        KLVArchive::CompressOptions options;
        options.format = format;
        options.files = {folder + "/in"};
        JobEnd job;
        archive->compress(options, job.completion(), job.monitor);
        QVERIFY(job.wait());
        QVERIFY2(job.success, qPrintable(archive->lastError()));
        // Skipped items are named by their full path.
        QCOMPARE(archive->lastJobSkipped(), QStringList {pipe});

        const KLVArchive::Ref written = KLVArchive::open(target);
        QVERIFY(written && written->load());
        QVERIFY(written->root->find("in/a.txt"));
        QVERIFY(written->root->find("in/sub/b.txt"));
        QVERIFY(!written->root->find("in/sub/pipe"));
    }

    void anExistingArchiveIsReplacedOnlyByACompleteOne_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<quint64>("volumeSize");
        QTest::newRow("cancelled") << "cancel" << quint64(0);
        QTest::newRow("cancelled, volumes") << "cancel" << quint64(1000);
        QTest::newRow("disk full") << "full" << quint64(0);
        QTest::newRow("disk full, volumes") << "full" << quint64(300000);
        QTest::newRow("encryption without a password") << "no password" << quint64(0);
        QTest::newRow("complete") << "complete" << quint64(0);
        QTest::newRow("complete, volumes") << "complete" << quint64(300000);
    }

    void anExistingArchiveIsReplacedOnlyByACompleteOne()
    {
        QFETCH(QString, ending);
        QFETCH(quint64, volumeSize);
        const QString folder = path(QStringLiteral("replace-%1-%2").arg(ending).arg(volumeSize));
        writeFile(folder + "/in/big.bin", noise(400000, 9));
        const QString target = folder + "/out/old.zip";
        const QStringList existing
            = volumeSize == 0 ? QStringList {target} : QStringList {target + ".001", target + ".002", target + ".003"};
        for (const QString &file : existing)
            writeFile(file, "the archive that was here: " + file.toUtf8());

        KLVArchive::CompressOptions options;
        options.level = KLVArchive::CompressLevel::none;
        options.volumeSize = volumeSize;
        if (ending == QLatin1String("no password"))
            options.encrypt = KLVArchive::EncryptMode::data;
        JobEnd job;
        if (ending == QLatin1String("cancel"))
            job.monitor->cancel();
        std::optional<FileSizeLimit> limit;
        if (ending == QLatin1String("full"))
            limit.emplace(100000);
        const bool succeeded = compress(target, {folder + "/in/big.bin"}, options, job);
        // Lifts the size limit before the checks, so the reads and writes below are not cut short.
        limit.reset();

        const QStringList left = QDir(folder + "/out").entryList(QDir::Files | QDir::Hidden, QDir::Name);
        if (ending != QLatin1String("complete")) {
            // Only a cancelled job reports success; in every other row except complete the job
            // fails, and the old files must stay unchanged.
            QCOMPARE(succeeded, ending == QLatin1String("cancel"));
            QCOMPARE(left.size(), existing.size());
            for (const QString &file : existing)
                QCOMPARE(readFile(file), "the archive that was here: " + file.toUtf8());
            return;
        }
        // The new set has two volumes: the old set's third would make it unreadable.
        QVERIFY(succeeded);
        const QStringList written
            = volumeSize == 0 ? QStringList {"old.zip"} : QStringList {"old.zip.001", "old.zip.002"};
        // Hidden files are listed too, so a leftover temporary file or the old .003 would fail
        // this comparison.
        QCOMPARE(left, written); // nothing temporary and nothing of the old set stays
        QByteArray joined;
        for (const QString &file : written)
            joined += readFile(folder + "/out/" + file);
        writeFile(folder + "/joined.zip", joined);
        QCOMPARE(runOutput("unzip", {"-p", folder + "/joined.zip", "big.bin"}), noise(400000, 9));
    }

    // The disk fills up while the new archive is written: the failure says
    // so, and nothing is left. Needs a small file system of its own, which
    // OnSmallDisk.sh mounts.
    void aFullDiskDuringCompressIsSaidToBeFull()
    {
        const QString small = qEnvironmentVariable("PELKOR_TEST_SMALL_DISK");
        if (small.isEmpty())
            QSKIP("no small file system to fill: tests/archive/OnSmallDisk.sh mounts one where it may");
        const QString folder = m_scratch.filePath(QStringLiteral("full"));
        // 4 << 20 is 4194304 bytes of noise, meant to be more than the small file system can take.
        writeFile(folder + "/big.bin", noise(4 << 20, 3));
        KLVArchive::Ref archive = KLVArchive::create(small + "/new.zip", KLVArchive::Format::zip);
        QVERIFY(archive);
        KLVArchive::CompressOptions options;
        options.files = {folder + "/big.bin"};
        JobEnd job;
        archive->compress(options, job.completion(), job.monitor);
        QVERIFY(job.wait());
        QVERIFY(!job.success);
        QCOMPARE(archive->lastError(), QStringLiteral("There is not enough space on the disk."));
        // Nothing may be left on the small disk, not even a hidden partial file.
        QCOMPARE(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(CompressionTest)
#include "CompressionTest.moc"
