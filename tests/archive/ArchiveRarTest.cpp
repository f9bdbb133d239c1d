/*
 * Tests the RAR archive class end to end on sample archives: listing counts, sizes and encryption;
 * password handling; whole and selective extraction; junk filtering; names that climb out of the
 * target; links; damaged or encrypted data; cancelling; and progress polling. The helpers build an
 * archive from volume paths and optionally load it, write altered copies of RAR 5 samples, and
 * stand in for the desktop and the progress monitor so that reveals, updates and the threads they
 * arrive on can be checked. Job turns the asynchronous completion callback into a value the test
 * waits for while the event loop runs. Each test starts from cleared settings, and the settings a
 * test needs are set before it opens or extracts anything.
 */
#include "DesktopServices.h"
#include "KLVConf.h"
#include "KRArchive.h"
#include "RarHeaderReader.h"
#include "RarSamples.h"
#include "RecordingMonitor.h"
#include "SettingsStore.h"
#include "KLVArchiveRar.h"
#include "KLVArchiveRarProgress.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <clocale>
#include <functional>

namespace {

// Builds the archive from its volume paths and calls createPreviewFolder, but reads no header, so
// a caller can check what holds before load.
std::shared_ptr<KLVArchiveRar> opened(const QStringList &paths)
{
    auto archive = std::make_shared<KLVArchiveRar>(paths);
    archive->createPreviewFolder();
    return archive;
}

// Load's result is ignored here; the tests check the counts, the error text or needsPassword
// afterwards.
std::shared_ptr<KLVArchiveRar> loaded(const QString &pattern)
{
    auto archive = opened(rarSample(pattern));
    archive->load();
    return archive;
}

// What lies under a folder, sorted: "d path/", "f path size", "l path".
QStringList describeTree(const QString &folder)
{
    // Paths are relative to the folder, so two trees compare equal wherever they were extracted.
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = base.relativeFilePath(info.filePath());
        // The symlink check must come first: a link to a folder also passes isDir and would
        // otherwise be listed as "d".
        if (info.isSymLink())
            lines.append(QStringLiteral("l ") + relative);
        else if (info.isDir())
            lines.append(QStringLiteral("d ") + relative + u'/');
        else
            lines.append(QStringLiteral("f ") + relative + u' ' + QString::number(info.size()));
    }
    // Sorting makes the list independent of the order the directory iterator happens to return.
    lines.sort();
    return lines;
}

// A copy of a RAR 5 archive with entry names replaced by others of the same
// length, each header's checksum made right again.
QString renamedCopy(const QString &source, const QList<std::pair<QByteArray, QByteArray>> &renames,
                    const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = in.readAll();
    // Skips the 8-byte signature. Each RAR 5 header starts with a 4-byte CRC32, then the header
    // size as a vint, then type, flags, an optional extra-area size (flag 1) and an optional data
    // size (flag 2).
    qsizetype position = 8;
    // Stops once fewer than 5 bytes remain: the CRC plus at least one byte of size.
    while (position + 5 <= bytes.size()) {
        qsizetype cursor = position + 4;
        // Reads a little-endian base-128 number from the cursor and advances it. For example,
        // bytes 0x85 0x01 give 5 + (1 << 7) = 133. It stops at the end of the buffer even if the
        // last byte still has its high bit set.
        const auto vint = [&] {
            quint64 value = 0;
            for (int shift = 0; cursor < bytes.size(); shift += 7) {
                const quint8 byte = quint8(bytes.at(cursor++));
                value |= quint64(byte & 0x7f) << shift;
                if (!(byte & 0x80))
                    break;
            }
            return value;
        };
        const quint64 headerSize = vint();
        // The header size counts from here, just after the size field, so the header ends at
        // headerStart + headerSize.
        const qsizetype headerStart = cursor;
        vint(); // type
        const quint64 flags = vint();
        if (flags & 1)
            vint();
        const quint64 dataSize = (flags & 2) ? vint() : 0;
        // indexOf searches the rest of the file, so a match is only used if it ends inside this
        // header. Replacing exactly to.size() bytes keeps every size field valid only because each
        // new name is as long as the old one.
        for (const auto &[from, to] : renames) {
            const qsizetype found = bytes.indexOf(from, headerStart);
            if (found >= 0 && found + from.size() <= headerStart + qsizetype(headerSize))
                bytes.replace(found, to.size(), to);
        }
        // The CRC covers everything after the CRC field: the size vint plus the header itself. It
        // is written back low byte first.
        const quint32 crc = RarHeaderReader::crc32(
            QByteArrayView(bytes).sliced(position + 4, headerStart - position - 4 + qsizetype(headerSize)));
        for (int i = 0; i < 4; ++i)
            bytes[position + i] = char((crc >> (8 * i)) & 0xff);
        // Jumps past this header and its data area to the next header.
        position = headerStart + qsizetype(headerSize) + qsizetype(dataSize);
    }
    QFile out(target);
    // A short write counts as a failure, so callers get an empty string and can tell the copy was
    // not made.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return target;
}

// Records what the program asks of the desktop, and on which thread.
class RecordingDesktop : public DesktopServices
{
public:
    // Installs itself for its own lifetime, so reveals made by the code under test reach this
    // recorder until the object goes out of scope.
    RecordingDesktop() { DesktopServices::install(this); }
    ~RecordingDesktop() override { DesktopServices::install(nullptr); }

    bool openUrl(const QUrl &url) override
    {
        // Records only the local-file part of the URL, so tests compare plain paths.
        note(url.toLocalFile());
        return true;
    }
    bool hasApplicationFor(const QString &) override { return true; }
    // Several paths are recorded as one comma-joined string, so a single reveal is always one list
    // entry.
    void showItemsInFileManager(const QStringList &paths) override { note(paths.join(u',')); }
    bool startDetached(const QString &, const QStringList &, const QString &) override { return true; }

    QStringList revealed;
    bool offMainThread = false;

private:
    void note(const QString &path)
    {
        revealed.append(path);
        // Once any call comes from a thread other than the application's, this stays true for the
        // rest of the object's life.
        offMainThread = offMainThread || QThread::currentThread() != QCoreApplication::instance()->thread();
    }
};

// A monitor that notes when each update came; it may cancel itself once a
// condition holds.
class TimedMonitor : public RecordingMonitor
{
public:
    TimedMonitor() { clock.start(); }

    void update(const std::optional<QString> &title, const std::optional<QString> &subtitle, double fraction) override
    {
        RecordingMonitor::update(title, subtitle, fraction);
        // Appends one time per update. The progress test reads updateTimes index by index beside
        // the monitor's fractions.
        updateTimes.append(clock.elapsed());
    }
    // An empty cancelWhen never cancels; a set one is checked on every poll, so the cancel can
    // depend on elapsed time.
    bool isCanceled() const override { return RecordingMonitor::isCanceled() || (cancelWhen && cancelWhen()); }

    QElapsedTimer clock;
    QList<qint64> updateTimes;
    // Set after construction; see cancelingMonitor in the cancel test.
    std::function<bool()> cancelWhen;
};

// Runs a job and waits for its completion, noting it in the monitor's events.
struct Job
{
    std::optional<bool> success;
    // Stays -1 unless the completion was made with a monitor, since the time is read from that
    // monitor's clock.
    qint64 completedAt = -1;
    bool completedOffMainThread = false;

    KLVCompletion completion(const std::shared_ptr<TimedMonitor> &monitor)
    {
        // Captures this, so the Job must outlive the running job; every test waits on it in the
        // same scope.
        return [this, monitor](bool ok) {
            success = ok;
            // Tests assert this is false: completions are expected to be delivered on the main
            // thread.
            completedOffMainThread = QThread::currentThread() != QCoreApplication::instance()->thread();
            if (monitor) {
                monitor->events << QStringLiteral("completion");
                completedAt = monitor->clock.elapsed();
            }
        };
    }
    bool wait()
    {
        // qWaitFor runs the event loop while polling, which lets completions and reveals queued to
        // the main thread arrive. It gives up after 30 seconds.
        return QTest::qWaitFor([this] { return success.has_value(); }, 30000);
    }
};

// Maps each node's archive path to the same relative path under folder; this is the form of output
// table extractEntries takes.
QHash<QString, QString> outputsUnder(const QList<KLVArchiveNodeRef> &nodes, const QString &folder)
{
    QHash<QString, QString> outputs;
    for (const KLVArchiveNodeRef &node : nodes)
        outputs.insert(*node->path(), folder + u'/' + *node->path());
    return outputs;
}

} // namespace

class ArchiveRarTest : public QObject
{
    Q_OBJECT

private slots:
    // Sets the C library's character type to UTF-8, so multibyte conversion of entry names does
    // not depend on the environment's locale.
    void initTestCase() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    // Clears stored settings before each test, so values set by one test do not leak into the
    // next.
    void init() { SettingsStore::standard().clear(); }

    void loadsSampleTrees_data()
    {
        QTest::addColumn<QString>("volumes");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("encrypted");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("folders");
        // "path size packed encrypted" for some nodes.
        QTest::addColumn<QStringList>("nodes");
        // Directory nodes report the sum of their files' sizes ("testdir/ 20 20 0"), and an empty
        // directory reports -1 for both sizes.
        QTest::newRow("rar 4") << "rar.rar" << true << 0 << 3 << 2
                               << QStringList {"test.txt 20 20 0", "testlink 0 8 0", "testdir/ 20 20 0",
                                               "testemptydir/ -1 -1 0"};
        QTest::newRow("rar 5 data encrypted")
            << "rar5_encrypted.rar" << true << 1 << 4 << 0 << QStringList {"a.txt 18 18 0", "b.txt 18 48 1"};
        QTest::newRow("rar 4 data encrypted")
            << "rar4_encrypted.rar" << true << 1 << 4 << 0 << QStringList {"c.txt 18 18 0", "d.txt 18 32 1"};
        QTest::newRow("rar 5 volumes") << "rar5_multiarchive.part*.rar" << true << 0 << 2 << 0
                                       << QStringList {"home/antek/temp/build/unrar5/libarchive/bin/ 510280 114498 0"};
        // Listed once a password opens them.
        QTest::newRow("rar 4 names encrypted") << "rar_encryption_header.rar" << true << 2 << 0 << 0 << QStringList {};
        QTest::newRow("rar 5 names encrypted")
            << "rar5_encrypted_filenames.rar" << true << 2 << 0 << 0 << QStringList {};
    }

    void loadsSampleTrees()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, volumes);
        QFETCH(bool, loads);
        QFETCH(QStringList, nodes);
        const QStringList paths = rarSample(volumes);
        const auto archive = opened(paths);
        // Opening alone already fixes the format value, before any header has been read.
        QCOMPARE(archive->format(), qint64(0xD0000));
        // Opening reads no header: the listing finds the encryption.
        QCOMPARE(archive->load(), loads);
        // The encrypted column is compared as an int: rows whose entry data is encrypted use 1,
        // rows whose names are encrypted use 2.
        QTEST(int(archive->encrypted), "encrypted");
        QTEST(int(archive->fileCount), "files");
        QTEST(int(archive->folderCount), "folders");
        for (const QString &line : nodes) {
            const QStringList fields = line.split(u' ');
            const KLVArchiveNodeRef node = archive->root->find(fields.at(0));
            QVERIFY2(node, qPrintable(line));
            QCOMPARE(node->size(), fields.at(1).toLongLong());
            QCOMPARE(node->packedSize(), fields.at(2).toLongLong());
            QCOMPARE(int(node->encrypted()), fields.at(3).toInt());
        }
        qint64 volumesSize = 0;
        for (const QString &path : paths)
            volumesSize += QFileInfo(path).size();
        // packedSize is the total on-disk size of every volume. For multi-volume rows that means
        // summing all the files rarSample matched.
        QCOMPARE(archive->packedSize, volumesSize);
        // A password is needed exactly when some encryption was found, whether of data or of
        // names.
        QCOMPARE(archive->needsPassword(), archive->encrypted != KLVArchive::EncryptMode::unencrypt);
        QVERIFY(archive->lastError().isEmpty());
    }

    // The password overlay's road: a wrong password is refused and not
    // remembered, the right one is, and the archive lists and extracts.
    void passwordsOpenEncryptedArchives_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("encrypted");
        QTest::newRow("rar 5 names") << "rar5_encrypted_filenames.rar" << 2;
        QTest::newRow("rar 5 solid") << "rar5_solid_encrypted.rar" << 1;
        QTest::newRow("rar 5 solid names") << "rar5_solid_encrypted_filenames.rar" << 2;
    }

    void passwordsOpenEncryptedArchives()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, name);
        // Saving entered passwords is switched on, so the cache checks below show which passwords
        // were kept.
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);
        const auto archive = loaded(name);
        QTEST(int(archive->encrypted), "encrypted");
        QVERIFY(archive->needsPassword());
        // A wrong password leaves needsPassword true, sets the wrong-password message and is not
        // added to the cache.
        archive->setPassword(QStringLiteral("wrong"));
        QVERIFY(archive->needsPassword());
        QCOMPARE(archive->lastError(), KRArchive::wrongPasswordMessage());
        QVERIFY(!KLVConf::cache_entered_archive_passwords.value().contains(QStringLiteral("wrong")));

        archive->setPassword(QStringLiteral("password"));
        QVERIFY(!archive->needsPassword());
        QVERIFY(archive->lastError().isEmpty());
        // The accepted password ends up first in the cache.
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value().value(0), QStringLiteral("password"));
        // Loading again after the password now lists the entries whose names were hidden before.
        QVERIFY(archive->load());
        QVERIFY(!archive->needsPassword());
        QCOMPARE(int(archive->fileCount), 4);
        QCOMPARE(int(archive->root->find(QStringLiteral("c.txt"))->encrypted()), 1);

        QTemporaryDir destination;
        Job job;
        archive->extractAll(destination.path(), job.completion({}), {});
        QVERIFY(job.wait());
        QVERIFY2(*job.success, qPrintable(archive->lastError()));
        // Extract All writes into a folder named after the archive without its suffixes:
        // "rar5_solid_encrypted.rar" goes to "rar5_solid_encrypted".
        const QString folder = destination.filePath(QFileInfo(name).completeBaseName());
        for (const QString &letter : QStringList {"a", "b", "c", "d"}) {
            QFile file(folder + u'/' + letter + QStringLiteral(".txt"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QStringLiteral("This is from %1.txt").arg(letter).toUtf8());
        }
    }

    void anArchiveThatCannotBeOpenedReportsNothing()
    {
        QTemporaryDir scratch;
        const auto archive = opened({scratch.filePath(QStringLiteral("missing.rar"))});
        // A missing file gives no reader, no encryption, no comment, no password need, a failed
        // load and a packedSize of -1.
        QVERIFY(!archive->archive());
        QCOMPARE(archive->encrypted, KLVArchive::EncryptMode::unencrypt);
        QVERIFY(!archive->comment);
        QVERIFY(!archive->needsPassword());
        QVERIFY(!archive->load());
        QCOMPARE(archive->packedSize, -1);

        // Every job ends, even without an archive behind it.
        const auto monitor = std::make_shared<TimedMonitor>();
        Job job;
        // Even with nothing to read, the job reports "finish" to the monitor before calling the
        // completion, and reports failure.
        archive->extractAll(scratch.path(), job.completion(monitor), monitor);
        QVERIFY(job.wait());
        QCOMPARE(*job.success, false);
        QCOMPARE(monitor->events, (QStringList {"finish", "completion"}));
        Job entries;
        // An empty selection with nothing to read also ends, with failure.
        archive->extractEntries({}, 0, {}, true, entries.completion({}), {});
        QVERIFY(entries.wait());
        QCOMPARE(*entries.success, false);
    }

    void extractAllWritesTheTreeThenEndsAndRevealsOnTheMainThread()
    {
        REQUIRE_RAR_SAMPLES();
        // Turns on revealing the result after extraction; the RecordingDesktop below captures the
        // reveal.
        KLVConf::settings_open_after_extracted.setValue(true);
        RecordingDesktop desktop;
        QTemporaryDir destination;
        const auto archive = loaded(QStringLiteral("rar.rar"));
        const auto monitor = std::make_shared<TimedMonitor>();
        Job job;
        archive->extractAll(destination.path(), job.completion(monitor), monitor);
        QVERIFY(job.wait());
        QCOMPARE(*job.success, true);
        QVERIFY(!job.completedOffMainThread);
        QVERIFY(!monitor->calledOffMainThread);
        // Only the tail from "finish" on is compared, since the updates before it vary in number.
        // Completion must follow finish directly.
        QCOMPARE(monitor->events.mid(monitor->events.indexOf(QStringLiteral("finish"))),
                 (QStringList {"finish", "completion"}));
        // The archive's several top-level items go under a folder named after it, "rar" for
        // "rar.rar".
        const QString target = destination.filePath(QStringLiteral("rar"));
        QCOMPARE(
            describeTree(target),
            (QStringList {"d testdir/", "d testemptydir/", "f test.txt 20", "f testdir/test.txt 20", "l testlink"}));
        // QTRY_COMPARE waits for the reveal, since it may arrive on the event loop after the
        // completion has run.
        QTRY_COMPARE(desktop.revealed, QStringList {target});
        QVERIFY(!desktop.offMainThread);

        // An archive of one top-level item extracts it under its own name.
        const auto single = loaded(QStringLiteral("rar5_multiarchive.part*.rar"));
        Job second;
        single->extractAll(destination.path(), second.completion({}), {});
        QVERIFY(second.wait());
        QCOMPARE(*second.success, true);
        QCOMPARE(
            QFileInfo(destination.filePath(QStringLiteral("home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test")))
                .size(),
            144608);
    }

    void extractAllSkipsJunkPerSettings_data()
    {
        QTest::addColumn<bool>("temporaryFiles");
        QTest::addColumn<bool>("versionControl");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("tree");
        // Each row sets three settings. Temporary files drop .DS_Store, version control drops the
        // whole .git folder, and hidden drops .hidden.x. test4.bin is kept in every row.
        QTest::newRow("defaults") << true << false << false
                                  << QStringList {"d .git/", "f .git/a.tx 4096", "f .hidden.x 4096",
                                                  "f test4.bin 4096"};
        QTest::newRow("version control") << false << true << false
                                         << QStringList {"f .DS_Store 4096", "f .hidden.x 4096", "f test4.bin 4096"};
        QTest::newRow("everything") << true << true << true << QStringList {"f test4.bin 4096"};
        QTest::newRow("nothing") << false << false << false
                                 << QStringList {"d .git/", "f .DS_Store 4096", "f .git/a.tx 4096", "f .hidden.x 4096",
                                                 "f test4.bin 4096"};
    }

    void extractAllSkipsJunkPerSettings()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(bool, temporaryFiles);
        QFETCH(bool, versionControl);
        QFETCH(bool, hidden);
        KLVConf::settings_extract_ignore_tempfiles.setValue(temporaryFiles);
        KLVConf::settings_extract_ignore_git_svn_files.setValue(versionControl);
        KLVConf::settings_extract_ignore_hide_files.setValue(hidden);
        QTemporaryDir scratch;
        // The three new names each have nine bytes, like "test1.bin", as renamedCopy requires.
        const QString junk
            = renamedCopy(rarSample(QStringLiteral("rar5_multiple_files.rar")).constFirst(),
                          {{"test1.bin", ".DS_Store"}, {"test2.bin", ".git/a.tx"}, {"test3.bin", ".hidden.x"}},
                          scratch.filePath(QStringLiteral("junk.rar")));
        const auto archive = opened({junk});
        QVERIFY(archive->load());
        Job job;
        archive->extractAll(scratch.filePath(QStringLiteral("out")), job.completion({}), {});
        QVERIFY(job.wait());
        QCOMPARE(*job.success, true);
        // The output folder "junk" comes from the copy's file name "junk.rar".
        QTEST(describeTree(scratch.filePath(QStringLiteral("out/junk"))), "tree");
    }

    void hostileNamesExtractInsideTheTarget()
    {
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir scratch;
        const QString hostile
            = renamedCopy(rarSample(QStringLiteral("rar5_stored.rar")).constFirst(),
                          {{"helloworld.txt", "../../evil.txt"}}, scratch.filePath(QStringLiteral("hostile.rar")));
        const auto archive = opened({hostile});
        QVERIFY(archive->load());
        // The listing already strips the climbing components and shows the entry as "evil.txt".
        QVERIFY(archive->root->find(QStringLiteral("evil.txt")));
        const QString destination = scratch.filePath(QStringLiteral("a/b"));
        Job job;
        archive->extractAll(destination, job.completion({}), {});
        QVERIFY(job.wait());
        QCOMPARE(*job.success, true);
        QCOMPARE(describeTree(destination), QStringList {"f evil.txt 29"});
        // The whole scratch tree is checked, so a file written two levels above "a/b" would show
        // up as an extra line.
        QCOMPARE(describeTree(scratch.path()),
                 (QStringList {"d a/", "d a/b/", "f a/b/evil.txt 29", "f hostile.rar 109"}));
    }

    void extractEntriesCreatesTheSelectedFoldersAndFiles()
    {
        REQUIRE_RAR_SAMPLES();
        KLVConf::settings_open_after_extracted.setValue(true);
        RecordingDesktop desktop;
        QTemporaryDir destination;
        const auto archive = loaded(QStringLiteral("rar.rar"));
        const QList<KLVArchiveNodeRef> nodes {archive->root->find(QStringLiteral("testdir/")),
                                              archive->root->find(QStringLiteral("testdir/test.txt")),
                                              archive->root->find(QStringLiteral("testemptydir/"))};
        const auto monitor = std::make_shared<TimedMonitor>();
        Job job;
        // 20 is the total size of the selection; only testdir/test.txt, at 20 bytes, holds data.
        // The true flag lets the job reveal its result.
        archive->extractEntries(nodes, 20, outputsUnder(nodes, destination.path()), true, job.completion(monitor),
                                monitor);
        QVERIFY(job.wait());
        QCOMPARE(*job.success, true);
        QCOMPARE(describeTree(destination.path()),
                 (QStringList {"d testdir/", "d testemptydir/", "f testdir/test.txt 20"}));
        QCOMPARE(monitor->events.mid(monitor->events.indexOf(QStringLiteral("finish"))),
                 (QStringList {"finish", "completion"}));
        // A selective extraction reveals the destination folder itself, with a trailing slash.
        QTRY_COMPARE(desktop.revealed, QStringList {destination.path() + u'/'});
        QVERIFY(!desktop.offMainThread);

        // A chosen file the archive does not name fails the job.
        const KLVArchiveNodeRef stranger = nodes.at(1)->copy();
        stranger->setPath(QStringLiteral("testdir/gone.txt"));
        Job missing;
        archive->extractEntries({stranger}, 0, outputsUnder({stranger}, destination.path()), false,
                                missing.completion(nullptr));
        QVERIFY(missing.wait());
        QCOMPARE(*missing.success, false);
    }

    void aHardLinkChosenWithoutItsTargetGetsTheData()
    {
        REQUIRE_RAR_SAMPLES();
        const auto archive = loaded(QStringLiteral("rar5_hardlink.rar"));
        // Each call extracts one entry into its own folder with a byte total of 5, the size of the
        // file, so the link never finds its target already on disk.
        const auto extract = [&](const QString &entry, const QString &folder) {
            const QList<KLVArchiveNodeRef> nodes {archive->root->find(entry)};
            Job job;
            archive->extractEntries(nodes, 5, outputsUnder(nodes, folder), false, job.completion(nullptr));
            return job.wait() && *job.success;
        };
        QTemporaryDir target;
        QTemporaryDir link;
        QVERIFY(extract(QStringLiteral("file.txt"), target.path()));
        QVERIFY(extract(QStringLiteral("hardlink.txt"), link.path()));
        // The link comes out as a regular 5-byte file holding the target's data.
        QCOMPARE(describeTree(link.path()), QStringList {"f hardlink.txt 5"});
        QFile linked(link.filePath(QStringLiteral("hardlink.txt")));
        QFile original(target.filePath(QStringLiteral("file.txt")));
        QVERIFY(linked.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        QCOMPARE(linked.readAll(), original.readAll());
    }

    void linksThatKeepInsideAreMade()
    {
        REQUIRE_RAR_SAMPLES();
        const auto archive = loaded(QStringLiteral("rar5_symlink.rar"));
        QTemporaryDir destination;
        const auto monitor = std::make_shared<TimedMonitor>();
        Job job;
        archive->extractAll(destination.path(), job.completion(monitor), monitor);
        QVERIFY(job.wait());
        QVERIFY(*job.success);
        const QString extracted = destination.filePath(QStringLiteral("rar5_symlink"));
        // Both links point to absolute paths inside the extracted folder.
        QCOMPARE(QFileInfo(extracted + QStringLiteral("/symlink.txt")).symLinkTarget(),
                 extracted + QStringLiteral("/file.txt"));
        QCOMPARE(QFileInfo(extracted + QStringLiteral("/dirlink")).symLinkTarget(), extracted + QStringLiteral("/dir"));
    }

    void aFatalDataFailureEndsTheExtraction()
    {
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir scratch;
        // An empty result means the broken sample could not be written, so the test fails here
        // rather than later.
        const QString broken = rarWithBrokenFirstEntry(scratch.filePath(QStringLiteral("broken.rar")));
        QVERIFY(!broken.isEmpty());
        const auto archive = opened({broken});
        QVERIFY(archive->load());
        Job job;
        archive->extractAll(scratch.filePath(QStringLiteral("out")), job.completion({}), {});
        QVERIFY(job.wait());
        QCOMPARE(*job.success, false);
        // The reader is asked for no header after its fatal failure.
        QCOMPARE(describeTree(scratch.filePath(QStringLiteral("out"))), QStringList {"d broken/"});
        QVERIFY2(archive->lastError().startsWith(QStringLiteral("test1.bin: Block checksum error")),
                 qPrintable(archive->lastError()));
    }

    // A copy of a sample with one bit flipped in an entry's data fails that
    // entry, leaves nothing of it, and extracts the rest.
    void damagedDataFailsItsEntry_data()
    {
        QTest::addColumn<QString>("sample");
        // The stored data the bit is flipped in; empty: the middle of the file.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("error");
        // The tree column lists what survives. For a one-entry archive, nothing is left, not even
        // the folder named after the archive.
        QTest::newRow("rar 5 stored") << "rar5_stored.rar" << QByteArray("hello libarchive") << QStringList {}
                                      << "The data of helloworld.txt is damaged (checksum mismatch).";
        QTest::newRow("rar 4 stored") << "rar.rar" << QByteArray("test text document")
                                      << QStringList {"d rar/", "d rar/testdir/", "d rar/testemptydir/",
                                                      "f rar/testdir/test.txt 20", "l rar/testlink"}
                                      << "The data of test.txt is damaged (checksum mismatch).";
        // The library checks compressed data itself.
        QTest::newRow("rar 5 compressed")
            << "rar5_compressed.rar" << QByteArray() << QStringList {} << "test.bin: Checksum error";
    }

    void damagedDataFailsItsEntry()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, sample);
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        QFile source(rarSample(sample).constFirst());
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        // Flips a bit three bytes into the named stored text, or in the middle byte if no text is
        // given (1000 bytes would give byte 500). If the text is missing, indexOf returns -1 and
        // at is 2, which the check below rejects.
        const qsizetype at = data.isEmpty() ? bytes.size() / 2 : bytes.indexOf(data) + 3;
        QVERIFY(at >= 3);
        bytes[at] = char(bytes[at] ^ 0x01);
        QTemporaryDir scratch;
        // The copy keeps the sample's file name, so the folder named after it matches the tree
        // column, for example "rar/".
        const QString damaged = scratch.filePath(sample);
        QFile copy(damaged);
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
        copy.close();

        const auto archive = opened({damaged});
        QVERIFY(archive->load());
        const QString destination = scratch.filePath(QStringLiteral("out"));
        Job job;
        archive->extractAll(destination, job.completion({}), {});
        QVERIFY(job.wait());
        QCOMPARE(*job.success, false);
        QVERIFY2(archive->lastError().startsWith(error), qPrintable(archive->lastError()));
        QTEST(describeTree(destination), "tree");
    }

    // Without a password the encrypted entries fail and the plain ones are
    // written; with one, only the entry it does not open fails.
    void encryptedEntriesFailAlone()
    {
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir destination;
        const auto archive = loaded(QStringLiteral("rar5_encrypted.rar"));
        const auto monitor = std::make_shared<TimedMonitor>();
        Job job;
        archive->extractAll(destination.path(), job.completion(monitor), monitor);
        QVERIFY(job.wait());
        QCOMPARE(*job.success, false);
        // Without a password both encrypted entries fail with one line each, joined by newlines,
        // while the plain entries a.txt and c.txt are still written.
        QCOMPARE(archive->lastError(), QStringLiteral("b.txt: %1\nd.txt: %1").arg(KRArchive::passwordNeededMessage()));
        QCOMPARE(monitor->events.mid(monitor->events.indexOf(QStringLiteral("finish"))),
                 (QStringList {"finish", "completion"}));
        QCOMPARE(describeTree(destination.filePath(QStringLiteral("rar5_encrypted"))),
                 (QStringList {"f a.txt 18", "f c.txt 18"}));

        // This password opens b.txt but not d.txt, so only d.txt fails, with the wrong-password
        // message.
        archive->setPassword(QStringLiteral("password"));
        QVERIFY(!archive->needsPassword());
        Job decrypted;
        archive->extractAll(destination.filePath(QStringLiteral("with")), decrypted.completion({}), {});
        QVERIFY(decrypted.wait());
        QCOMPARE(*decrypted.success, false);
        QCOMPARE(archive->lastError(), QStringLiteral("d.txt: ") + KRArchive::wrongPasswordMessage());
        QCOMPARE(describeTree(destination.filePath(QStringLiteral("with/rar5_encrypted"))),
                 (QStringList {"f a.txt 18", "f b.txt 18", "f c.txt 18"}));

        // Selecting only that entry fails the same way; under its own
        // password it extracts.
        const KLVArchiveNodeRef other = archive->root->find(QStringLiteral("d.txt"));
        Job selected;
        archive->extractEntries({other}, 18, outputsUnder({other}, destination.filePath(QStringLiteral("one"))), false,
                                selected.completion({}), {});
        QVERIFY(selected.wait());
        QCOMPARE(*selected.success, false);
        QCOMPARE(archive->lastError(), QStringLiteral("d.txt: ") + KRArchive::wrongPasswordMessage());
        // d.txt is encrypted under a different password. Setting it lets the selective extraction
        // succeed and write the file.
        archive->setPassword(QStringLiteral("password2"));
        Job own;
        archive->extractEntries({other}, 18, outputsUnder({other}, destination.filePath(QStringLiteral("two"))), false,
                                own.completion({}), {});
        QVERIFY(own.wait());
        QVERIFY2(*own.success, qPrintable(archive->lastError()));
        QCOMPARE(describeTree(destination.filePath(QStringLiteral("two"))), QStringList {"f d.txt 18"});
    }

    // A cancel ends the extraction at once, even while the reader is stuck
    // inside the library: the entry being written is dropped and nothing
    // hidden stays behind. The reader stalls once it has written data, so the
    // job is still under way at the cancel, however fast the disk.
    void cancelEndsTheExtractionAtOnce()
    {
        REQUIRE_RAR_SAMPLES();
        KLVConf::settings_open_after_extracted.setValue(true);
        RecordingDesktop desktop;
        QTemporaryDir destination;
        const auto archive = loaded(QStringLiteral("rar5_multiple_files.rar"));
        // Makes the reader stall inside extraction once it has written data. The scope guard
        // clears the variable when the test ends, even if a check fails first.
        qputenv("PELKOR_TEST_READER_FAULT", "spin:extract");
        const auto stopStalling = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_FAULT"); });
        // Each monitor cancels itself once its own clock passes 300 ms. The lambda holds a raw
        // pointer to the clock, not the shared_ptr, so the function stored in the monitor does not
        // keep that monitor alive.
        const auto cancelingMonitor = [] {
            auto monitor = std::make_shared<TimedMonitor>();
            const QElapsedTimer *clock = &monitor->clock;
            monitor->cancelWhen = [clock] { return clock->elapsed() > 300; };
            return monitor;
        };

        const QString selection = destination.filePath(QStringLiteral("selection"));
        const auto monitor = cancelingMonitor();
        const QList<KLVArchiveNodeRef> nodes = archive->root->children();
        Job job;
        // 4 * 4096 is the total size of the four 4096-byte entries.
        archive->extractEntries(nodes, 4 * 4096, outputsUnder(nodes, selection), true, job.completion(monitor),
                                monitor);
        QVERIFY(job.wait());
        // A cancelled job reports success. It must complete under 2300 ms on the monitor's clock,
        // about two seconds after the 300 ms cancel, despite the stalled reader.
        QCOMPARE(*job.success, true);
        QVERIFY2(job.completedAt < 2300, qPrintable(QString::number(job.completedAt)));
        // The entry being written is dropped, so the selection folder ends up empty.
        QCOMPARE(describeTree(selection), QStringList {});
        // Waits briefly so that a reveal wrongly queued after a cancelled selection would have
        // arrived before the check.
        QTest::qWait(50);
        QVERIFY(desktop.revealed.isEmpty());

        // A whole-archive extraction still reveals its folder after a cancel.
        const auto all = cancelingMonitor();
        const QString target = destination.filePath(QStringLiteral("all/rar5_multiple_files"));
        Job whole;
        archive->extractAll(destination.filePath(QStringLiteral("all")), whole.completion(all), all);
        QVERIFY(whole.wait());
        QCOMPARE(*whole.success, true);
        QCOMPARE(describeTree(target), QStringList {});
        // Unlike the selection, the cancelled whole-archive extraction still reveals its (empty)
        // folder.
        QTRY_COMPARE(desktop.revealed, QStringList {target});
    }

    void progressRisesAndStopsWithTheJob()
    {
        REQUIRE_RAR_SAMPLES();
        // The cut-short set writes a quarter of a gigabyte before it fails:
        // long enough for many polling steps.
        QTemporaryDir destination;
        const auto archive = loaded(QStringLiteral("rar_multivolume.part*.rar"));
        const auto monitor = std::make_shared<TimedMonitor>();
        Job job;
        archive->extractAll(destination.path(), job.completion(monitor), monitor);
        QVERIFY(job.wait());
        // This volume set is cut short, so the job fails and the error names the entry being
        // written when it stopped.
        QCOMPARE(*job.success, false);
        QVERIFY(archive->lastError().contains(QStringLiteral("ppmd_lzss_conversion_test.txt")));
        // Lets any update that would still be pending arrive before the checks.
        QTest::qWait(300);

        // At least three polled updates. Each fraction is within [0, 1], none falls below the one
        // before, and none came more than 100 ms after completion.
        QVERIFY2(monitor->fractions.size() >= 3, qPrintable(QString::number(monitor->fractions.size())));
        for (qsizetype i = 0; i < monitor->fractions.size(); ++i) {
            QVERIFY(monitor->fractions.at(i) >= 0.0 && monitor->fractions.at(i) <= 1.0);
            if (i > 0)
                QVERIFY(monitor->fractions.at(i) >= monitor->fractions.at(i - 1));
            QVERIFY(monitor->updateTimes.at(i) <= job.completedAt + 100);
        }
        // The first update comes well before the end, so progress is seen rising rather than
        // jumping straight to the end.
        QVERIFY(monitor->fractions.constFirst() < 0.9);
        QCOMPARE(monitor->titles.constFirst(), QStringLiteral("ppmd_lzss_conversion_test.txt"));
        QCOMPARE(monitor->events.count(QStringLiteral("finish")), 1);
    }

    void pollingCountsWrittenBytesOnce()
    {
        QTemporaryDir scratch;
        const auto archive = std::make_shared<KLVArchive>(QStringList {scratch.filePath(QStringLiteral("a.rar"))});
        const auto monitor = std::make_shared<TimedMonitor>();
        // With no clean options and a total of 200 units, each written byte counts as 1/200 of the
        // whole.
        const auto progress = KLVArchiveRarProgress::make(archive, std::nullopt, 200, monitor);
        QCOMPARE(progress->totalUnitCount(), 200);

        KRFileInfo info;
        info.filename = QStringLiteral("big/data.bin");
        info.uncompressedSize = 100;
        const QString out = scratch.filePath(QStringLiteral("data.bin"));
        QVERIFY(progress->startProcessFile(info, out));
        progress->noteWriting(info, 30);
        // 30 of 200 bytes written gives 30 / 200 = 0.15, and the title is the entry's name in the
        // archive.
        QTRY_VERIFY(!monitor->fractions.isEmpty() && monitor->fractions.constLast() == 0.15);
        QCOMPARE(monitor->titles.constLast(), QStringLiteral("big/data.bin"));
        progress->noteWriting(info, 100);
        // noteWriting passes the entry's running total, not an increment: 100 bytes gives 100 /
        // 200 = 0.5.
        QTRY_COMPARE(monitor->fractions.constLast(), 0.5);
        // The finished entry is counted once, not again with its size on disk.
        progress->completeFile(info, out, 100);
        QTest::qWait(50);
        // Completing the file adds nothing more. Counting its 100 bytes again would show 200 / 200
        // = 1.0.
        QCOMPARE(monitor->fractions.constLast(), 0.5);

        // After markFinished the polling stops. Waiting 30 ms lets a last tick land, then 100 ms
        // more must bring no new fraction.
        progress->markFinished();
        QTest::qWait(30);
        const qsizetype updates = monitor->fractions.size();
        QTest::qWait(100);
        QCOMPARE(monitor->fractions.size(), updates);
    }

    void progressSkipsJunkAndStopsOnCancel()
    {
        QTemporaryDir scratch;
        const auto archive = std::make_shared<KLVArchive>(QStringList {scratch.filePath(QStringLiteral("a.rar"))});
        const auto info = [](const QString &name) {
            KRFileInfo entry;
            entry.filename = name;
            return entry;
        };
        const auto monitor = std::make_shared<TimedMonitor>();
        // The macOS temporary files option rejects .DS_Store at any depth and anything under
        // __MACOSX, but not .git content, which a different option covers.
        const auto junk = KLVArchiveRarProgress::make(
            archive, QList<KLVArchive::CleanOption> {KLVArchive::CleanOption::macos_tempfiles}, 10, monitor);
        QVERIFY(!junk->startProcessFile(info(QStringLiteral("deep/folder/.DS_Store")), QString()));
        QVERIFY(!junk->startProcessFile(info(QStringLiteral("__MACOSX/photo.jpg")), QString()));
        QVERIFY(junk->startProcessFile(info(QStringLiteral("deep/.git/config")), QString()));
        // With no options at all, even .DS_Store starts.
        const auto everything = KLVArchiveRarProgress::make(archive, std::nullopt, 10, monitor);
        QVERIFY(everything->startProcessFile(info(QStringLiteral(".DS_Store")), QString()));

        // After a cancel no entry starts, the pass is told to end and the
        // polling ends.
        const QString out = scratch.filePath(QStringLiteral("f"));
        // Writing a few bytes starts the polling, so the check after the cancel shows it stopping.
        QVERIFY(everything->startProcessFile(info(QStringLiteral("f")), out));
        everything->noteWriting(info(QStringLiteral("f")), 5);
        QTRY_VERIFY(!monitor->fractions.isEmpty());
        QVERIFY(!everything->isCanceled());
        monitor->cancel();
        QVERIFY(everything->isCanceled());
        // Once the monitor is cancelled, no further entry may start, and the polling stops, as the
        // two counts 100 ms apart show.
        QVERIFY(!everything->startProcessFile(info(QStringLiteral("g")), out));
        QTest::qWait(30);
        const qsizetype updates = monitor->fractions.size();
        QTest::qWait(100);
        QCOMPARE(monitor->fractions.size(), updates);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so main-thread checks compare
// against that application's thread.
QTEST_GUILESS_MAIN(ArchiveRarTest)
#include "ArchiveRarTest.moc"
