/*
 * Runs end-to-end tests of the archive engines against real archives built with the zip, tar,
 * gzip, bsdtar and 7zz tools. Each test opens a file with KLVArchive::open, lists it with
 * loadAsync, and then starts jobs such as extracting, removing, adding or previewing, which report
 * to a completion callback and a monitor. The helpers in the anonymous namespace build unusual
 * inputs: a tar header that can be repeated forever, and a cap on the address space the process
 * may map. Two tests start a second copy of this program, selected by an environment variable, so
 * that a stuck worker or an exhausted address space affects only that child. All files live in one
 * temporary directory owned by the test object.
 */
#include "FakeArchive.h"
#include "KLVArchive.h"
#include "ManyEntriesZip.h"
#include "ProcessSetup.h"
#include "ReadBudget.h"
#include "ReaderLimits.h"
#include "WritingSupport.h"
#include "KLVArchive7z.h"
#include "KLVArchiveDefault.h"
#include "KLVArchiveRar.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <semaphore>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace WritingSupport;

namespace {

// The end of a listing as the window sees it.
struct LoadEnd
{
    // Stays empty until the completion runs, so a waiter can tell "not finished" apart from
    // "failed".
    std::optional<bool> loaded;
    std::function<void(bool)> completion()
    {
        // Captures this, so the LoadEnd must outlive the listing it is handed to.
        return [this](bool ok) { loaded = ok; };
    }
};

// One ustar header of an empty file; endless copies make a tar that never ends.
QByteArray emptyFileHeader(int index)
{
    // Follows the ustar layout: name at 0, mode at 100, uid at 108, gid at 116, size at 124, mtime
    // at 136, checksum at 148, type flag at 156, magic at 257 and version at 263. The size field
    // is all zeros, so no data blocks follow and each header starts right after the previous one.
    QByteArray header(512, '\0');
    const QByteArray name = "f" + QByteArray::number(index);
    header.replace(0, name.size(), name);
    header.replace(100, 7, "0000644");
    header.replace(108, 7, "0000000");
    header.replace(116, 7, "0000000");
    header.replace(124, 11, "00000000000");
    header.replace(136, 11, "00000000000");
    header[156] = '0';
    header.replace(257, 6, QByteArray("ustar\0", 6));
    header.replace(263, 2, "00");
    // The checksum is summed with its own eight bytes counted as spaces, which contribute 8 × 32 =
    // 256 to the total.
    header.replace(148, 8, "        ");
    int sum = 0;
    for (const char byte : header)
        sum += quint8(byte);
    // Writes the sum as six octal digits followed by a NUL and keeps the eighth byte as the space
    // set above. For example, a sum of 4000 becomes "007640" followed by a NUL.
    header.replace(148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
    return header;
}

// While it lives, the process may map only `headroom` bytes more than it
// has mapped now: standing in for a machine whose memory is spent.
class AddressSpaceLimit
{
public:
    // The first field of statm is the total program size in pages. At 4096-byte pages, 50000 pages
    // gives 204800000 bytes, and a headroom of 8 MiB sets the soft limit to 204800000 + 8388608.
    // Only the soft limit changes, so the destructor can raise it back. If the file cannot be
    // read, getrlimit fails or the size reads as zero, nothing is applied.
    explicit AddressSpaceLimit(qint64 headroom)
    {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly) || ::getrlimit(RLIMIT_AS, &m_previous) != 0)
            return;
        const qint64 mapped = statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
        rlimit limited = m_previous;
        limited.rlim_cur = rlim_t(mapped + headroom);
        m_applied = mapped > 0 && ::setrlimit(RLIMIT_AS, &limited) == 0;
    }
    // Restores the saved limit only when this object set one.
    ~AddressSpaceLimit()
    {
        if (m_applied)
            ::setrlimit(RLIMIT_AS, &m_previous);
    }
    // Copying is deleted: each copy would restore the saved limit in its own destructor.
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

    bool applied() const { return m_applied; }

private:
    rlimit m_previous {};
    bool m_applied = false;
};

} // namespace

// Each private slot is a test function. Checks run on the main thread, while jobs finish through
// callbacks that only run while the event loop is turning.
class ArchiveJobsTest : public QObject
{
    Q_OBJECT

private:
    // Every test writes under this directory, which is removed together with the test object.
    QTemporaryDir m_scratch;
    QString path(const QString &name) const { return m_scratch.filePath(name); }

    // Writes each file under "<name>-src" and runs zip from inside that folder on ".", so entry
    // names are relative, such as "docs/a.txt". The exit status of zip is not checked: the
    // returned path is the same whether or not zip succeeded.
    QString zipOf(const QString &name, const QMap<QString, QByteArray> &files, const QStringList &extra = {})
    {
        const QString folder = path(name + "-src");
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(folder + u'/' + it.key(), it.value());
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start("zip", QStringList {"-qr"} + extra + QStringList {path(name), "."});
        process.waitForFinished();
        return path(name);
    }

    // qWaitFor turns the event loop, which lets the completion reach the main thread. The result
    // is false after 60 s without an answer or when the listing failed.
    static bool loadAndWait(const KLVArchive::Ref &archive, KLVProgressMonitorRef monitor = {})
    {
        LoadEnd end;
        archive->loadAsync(end.completion(), std::move(monitor));
        return QTest::qWaitFor([&] { return end.loaded.has_value(); }, 60000) && *end.loaded;
    }

private slots:
    void initTestCase()
    {
        ProcessSetup::prepare();
        // With SIGPIPE ignored, writing to a pipe whose reader has gone returns an error instead
        // of ending the process. The feeder in endlessHeadersFailWithinTheBudget relies on this to
        // stop.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Opening only picks an engine. The root stays empty and the format stays at empty until the
    // listing hands a new tree over in its completion.
    void openListsNothingAndTheTreeArrivesWithTheCompletion()
    {
        const QString zip = zipOf("open.zip", {{"docs/a.txt", "a"}, {"b.txt", "bb"}});
        const KLVArchive::Ref archive = KLVArchive::open(zip);
        QVERIFY(std::dynamic_pointer_cast<KLVArchiveDefault>(archive));
        QVERIFY(archive->root->children().isEmpty());
        QCOMPARE(archive->format(), qint64(KLVArchive::Format::empty));
        QVERIFY(!archive->canWrite());

        const KLVArchiveNodeRef before = archive->root;
        std::optional<bool> loaded;
        qsizetype childrenSeen = -1;
        archive->loadAsync([&](bool ok) {
            loaded = ok;
            // Reads the children inside the completion to show that the tree is already in place
            // when the callback runs.
            childrenSeen = archive->root->children().size();
        });
        // Nothing changes until the main thread hands the tree over.
        QCOMPARE(archive->root, before);
        QTRY_VERIFY(loaded.has_value());
        QVERIFY(*loaded);
        QCOMPARE(childrenSeen, 2);
        QVERIFY(before->children().isEmpty());
        QCOMPARE(archive->format(), qint64(KLVArchive::Format::zip));
        QCOMPARE(archive->fileCount, 2u);
        QVERIFY(archive->canWrite());

        // A second listing builds a new tree: the one a window holds stays whole.
        const KLVArchiveNodeRef shown = archive->root;
        QVERIFY(loadAndWait(archive));
        QVERIFY(archive->root != shown);
        QCOMPARE(shown->children().size(), 2);
    }

    // Checks that a folder removed from both the tree and the node cache is created again when a
    // file is added under it.
    void aRemovedFolderComesBackWithItsNewEntry()
    {
        const QString zip = zipOf("prune.zip", {{"docs/old.txt", "old"}, {"b.txt", "b"}});
        writeFile(path("new/a.txt"), "new");
        const KLVArchive::Ref archive = KLVArchive::open(zip);
        QVERIFY(loadAndWait(archive));

        JobEnd removed;
        archive->removeNodes({archive->root->find("docs/")}, removed.completion(), removed.monitor);
        QVERIFY(removed.wait() && removed.success);
        QVERIFY(!archive->root->find("docs/"));
        QVERIFY(!archive->nodeCache.contains("docs/"));

        JobEnd added;
        archive->addFiles(QStringLiteral("docs/"), {path("new/a.txt")}, added.completion(), added.monitor);
        QVERIFY(added.wait() && added.success);
        QVERIFY(archive->root->find("docs/a.txt"));
        QCOMPARE(archive->nodeForPath("docs/a.txt", false), archive->root->find("docs/a.txt"));
        // The count of 2 is b.txt plus the new docs/a.txt; the removed docs/old.txt is no longer
        // counted.
        QCOMPARE(archive->fileCount, 2u);
    }

    // Every row is saved under a .zip name in the test below, so the extension alone must not make
    // it an archive.
    void nothingUnrecognisedIsAnArchive_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray arj("\x60\xEA\x2A\x00\x22\x0B\x01\x02\x10\x00\x02", 11);
        arj.append(noise(4000, 1));
        QTest::newRow("arj") << arj;
        QTest::newRow("sit") << QByteArray("SIT!\x00\x01\x00\x00\x10\x00rLau", 14) + noise(4000, 2);
        QTest::newRow("text") << QByteArray("Dear reader,\nthis is no archive.\n").repeated(50);
        QTest::newRow("random bytes") << noise(100000, 3);
    }

    void nothingUnrecognisedIsAnArchive()
    {
        QFETCH(QByteArray, bytes);
        // Uses the data tag as the file name, for example "random bytes.zip".
        const QString file = path(QStringLiteral("%1.zip").arg(QTest::currentDataTag()));
        writeFile(file, bytes);
        const KLVArchive::Ref archive = KLVArchive::open(file);
        QVERIFY(!loadAndWait(archive));
        QCOMPARE(archive->lastError(), QStringLiteral("Can't recognize document format"));

        // Nor does it "extract" a copy of itself.
        JobEnd job;
        // Extraction after a failed listing must fail as well, rather than treat the whole file as
        // a single stream.
        archive->extractAll(path("unrecognised-out"), job.completion(), job.monitor);
        QVERIFY(job.wait());
        QVERIFY(!job.success);
    }

    void aTruncatedIsoAndALoneCompressedStream()
    {
        writeFile(path("iso-src/x.txt"), noise(100000, 4));
        QVERIFY(run("bsdtar", {"--format", "iso9660", "-cf", path("whole.iso"), "-C", path("iso-src"), "x.txt"}));
        // Keeps only the first 40000 bytes of an image that holds a 100000-byte file, so the image
        // ends partway through.
        writeFile(path("cut.iso"), readFile(path("whole.iso")).left(40000));
        const KLVArchive::Ref cut = KLVArchive::open(path("cut.iso"));
        QVERIFY(!loadAndWait(cut));
        QCOMPARE(cut->lastError(), QStringLiteral("Can't recognize document format"));

        // Behind a real compression filter the raw reader is right: one stream.
        writeFile(path("notes.txt"), "plain text\n");
        QVERIFY(run("gzip", {"-k", path("notes.txt")}));
        const KLVArchive::Ref gz = KLVArchive::open(path("notes.txt.gz"));
        QVERIFY(loadAndWait(gz));
        QCOMPARE(gz->fileCount, 1u);
    }

    void sevenZipArchivesGoToTheSevenZipEngine()
    {
        writeFile(path("sfx-src/a.txt"), "hello");
        QVERIFY(run("7zz", {"a", "-bso0", path("plain.7z"), path("sfx-src/a.txt")}));
        // A self-extractor: a program with the archive after it.
        writeFile(path("setup.bin"), readFile("/bin/true") + readFile(path("plain.7z")));
        for (const QString &file : {path("plain.7z"), path("setup.bin")}) {
            const KLVArchive::Ref archive = KLVArchive::open(file);
            QVERIFY2(std::dynamic_pointer_cast<KLVArchive7z>(archive), qPrintable(file));
            QVERIFY(loadAndWait(archive));
            QVERIFY(archive->root->find("a.txt"));
        }
        // A program without an archive is none.
        QVERIFY(!std::dynamic_pointer_cast<KLVArchive7z>(KLVArchive::open("/bin/true")));
    }

    void aSevenZipWhoseListingFailedNeverExtracts()
    {
        // The listing of this file fails, yet open still routes it to the 7z engine, as the next
        // check requires.
        writeFile(path("broken.7z"), QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) + noise(5000, 5));
        const KLVArchive::Ref archive = KLVArchive::open(path("broken.7z"));
        QVERIFY(std::dynamic_pointer_cast<KLVArchive7z>(archive));
        QVERIFY(!loadAndWait(archive));
        QVERIFY(!archive->lastError().isEmpty());

        JobEnd all;
        archive->extractAll(path("broken-out"), all.completion(), all.monitor);
        QVERIFY(all.wait());
        QVERIFY(!all.success);
        // The error message comes from the failed listing, not from an attempt to read the file.
        QCOMPARE(archive->lastError(), QStringLiteral("The archive could not be listed."));
    }

    void failuresSayWhy()
    {
        // A wrong password.
        const QString locked = zipOf("locked.zip", {{"a.txt", "secret text"}}, {"-P", "right"});
        const auto zip = std::dynamic_pointer_cast<KLVArchiveDefault>(KLVArchive::open(locked));
        QVERIFY(loadAndWait(zip));
        QVERIFY(zip->needsPassword());
        zip->setPassword("wrong");
        QVERIFY(zip->needsPassword());
        QCOMPARE(zip->lastError(), QStringLiteral("The password is incorrect."));

        // A method the library cannot read is not a wrong password: the
        // password is taken, and the job says what it cannot read.
        writeFile(path("aes-src/a.txt"), "secret text");
        QVERIFY(run("7zz", {"a", "-bso0", "-tzip", "-mem=AES256", "-psecret", path("aes.zip"), path("aes-src/a.txt")}));
        QByteArray aes = readFile(path("aes.zip"));
        const QByteArray aesField("\x01\x99\x07\x00", 4);
        // Finds every occurrence of the four-byte field and rewrites the two bytes at offsets 9
        // and 10 after it.
        for (qsizetype at = aes.indexOf(aesField); at >= 0; at = aes.indexOf(aesField, at + 1)) {
            aes[at + 9] = char(97); // WavPack
            aes[at + 10] = 0;
        }
        writeFile(path("aes.zip"), aes);
        const auto unsupported = std::dynamic_pointer_cast<KLVArchiveDefault>(KLVArchive::open(path("aes.zip")));
        QVERIFY(loadAndWait(unsupported));
        unsupported->setPassword("secret");
        QVERIFY(!unsupported->needsPassword());
        JobEnd unread;
        unsupported->extractAll(path("unsupported-out"), unread.completion(), unread.monitor);
        QVERIFY(unread.wait());
        QVERIFY(!unread.success);
        QVERIFY2(unsupported->lastError().contains("not supported"), qPrintable(unsupported->lastError()));

        // A full disk.
        const QString big = zipOf("big.zip", {{"big.bin", noise(3 << 20, 6)}}, {"-0"});
        const KLVArchive::Ref full = KLVArchive::open(big);
        QVERIFY(loadAndWait(full));
        JobEnd job;
        {
            FileSizeLimit limit(1 << 20);
            full->extractAll(path("full-out"), job.completion(), job.monitor);
            QVERIFY(job.wait());
        }
        QVERIFY(!job.success);
        // The fixed sentence ends with a newline, and more detail may follow after it.
        QVERIFY(full->lastError().startsWith(QStringLiteral("There is not enough space on the disk.\n")));

        // 7zz's own words.
        writeFile(path("seven-src/a.txt"), "secret text");
        QVERIFY(run("7zz", {"a", "-bso0", "-psecret", path("locked.7z"), path("seven-src/a.txt")}));
        const KLVArchive::Ref seven = KLVArchive::open(path("locked.7z"));
        QVERIFY(loadAndWait(seven));
        // Sets the password on the engine's own task queue and waits for it, so the extraction
        // queued next sees the new password.
        seven->taskQueue->sync([&] { seven->setPassword("wrong"); });
        JobEnd wrong;
        seven->extractAll(path("seven-out"), wrong.completion(), wrong.monitor);
        QVERIFY(wrong.wait());
        QVERIFY(!wrong.success);
        QVERIFY2(seven->lastError().contains("Wrong password"), qPrintable(seven->lastError()));
    }

    void aCancelledJobSaysSo()
    {
        const KLVArchive::Ref archive = KLVArchive::open(zipOf("cancel.zip", {{"a.txt", "a"}, {"b.txt", "b"}}));
        QVERIFY(loadAndWait(archive));
        JobEnd cancelled;
        // The monitor is cancelled before the job starts, so the job ends without doing its work.
        cancelled.monitor->cancel();
        bool seenCancelled = false;
        archive->extractAll(
            path("cancel-out"),
            [&](bool ok) {
                cancelled.completion()(ok);
                // Reads the flag inside the completion, before anything else can reset it.
                seenCancelled = archive->lastJobCancelled();
            },
            cancelled.monitor);
        QVERIFY(cancelled.wait());
        QVERIFY(cancelled.success); // as the job's contract says
        QVERIFY(seenCancelled);

        JobEnd done;
        archive->extractAll(path("done-out"), done.completion(), done.monitor);
        QVERIFY(done.wait() && done.success);
        // A job that finishes normally clears both the cancelled flag and the error text.
        QVERIFY(!archive->lastJobCancelled());
        QVERIFY(archive->lastError().isEmpty());

        // A cancelled preview is no success and leaves no copy behind.
        std::optional<bool> previewed;
        auto stop = std::make_shared<RecordingMonitor>();
        stop->cancel();
        const KLVArchiveNodeRef a = archive->root->find("a.txt");
        archive->preview(
            {a}, [&](bool ok) { previewed = ok; }, stop);
        QTRY_VERIFY(previewed.has_value());
        QVERIFY(!*previewed);
        QVERIFY(!QFileInfo::exists(archive->previewPath(a)));
    }

    // A selected folder's progress counts its files' bytes once (a folder's
    // size, which sums its files, is not counted on top of them), and its
    // last step reaches the window however fast the pass ends.
    void aSelectedFolderEndsItsProgressAtTheWhole_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("zip") << "zip";
        QTest::newRow("7z") << "7z";
    }
    void aSelectedFolderEndsItsProgressAtTheWhole()
    {
        QFETCH(QString, engine);
        // Only d.txt and e.txt lie under the selected "top/a/", 3000 + 1000 = 4000 bytes. The last
        // reported fraction must be exactly 1.0, neither short of it nor past it.
        const QMap<QString, QByteArray> files {{"top/a/b/c/d.txt", QByteArray(3000, 'd')},
                                               {"top/a/b/e.txt", QByteArray(1000, 'e')},
                                               {"top/f.txt", "f"}};
        QString archivePath = zipOf("progress.zip", files);
        if (engine == "7z") {
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                writeFile(path("progress-7z/") + it.key(), it.value());
            archivePath = path("progress.7z");
            // The 7z copy holds the same tree, so both rows select the same folder.
            QVERIFY(run("7zz", {"a", "-bd", "-bb0", archivePath, path("progress-7z/top")}));
        }
        const KLVArchive::Ref archive = KLVArchive::open(archivePath);
        QVERIFY(archive && loadAndWait(archive));
        const KLVArchiveNodeRef selected = archive->root->find("top/a/");
        QVERIFY(selected);

        JobEnd end;
        archive->extractNodes({selected}, path("progress-out-" + engine), false, end.completion(), end.monitor);
        QVERIFY(end.wait() && end.success);
        QVERIFY(!end.monitor->fractions.isEmpty());
        QCOMPARE(end.monitor->fractions.last(), 1.0);
    }

    // A preview asked for while another is still being written prints no
    // debugging line.
    // A tar updated in place holds its only file twice: the later entry is
    // the file, whether everything or the file alone is extracted.
    void theLaterOfALoneFileStoredTwiceIsExtracted()
    {
        const QString folder = path("lone");
        writeFile(folder + "/f.txt", "old");
        // The -r option appends a second f.txt entry after the first, so the tar lists "old" and
        // then "newer" under the same name.
        QVERIFY(run("tar", {"-C", folder, "-cf", path("lone.tar"), "f.txt"}));
        writeFile(folder + "/f.txt", "newer");
        QVERIFY(run("tar", {"-C", folder, "-rf", path("lone.tar"), "f.txt"}));
        const KLVArchive::Ref archive = KLVArchive::open(path("lone.tar"));
        QVERIFY(archive && loadAndWait(archive));

        JobEnd all;
        archive->extractAll(path("lone-all"), all.completion(), all.monitor);
        QVERIFY(all.wait() && all.success);
        QCOMPARE(readFile(path("lone-all/f.txt")), QByteArray("newer"));

        const KLVArchiveNodeRef file = archive->root->find("f.txt");
        QVERIFY(file);
        JobEnd chosen;
        archive->extractNodes({file}, path("lone-chosen"), true, chosen.completion(), chosen.monitor);
        QVERIFY(chosen.wait() && chosen.success);
        QCOMPARE(readFile(path("lone-chosen/f.txt")), QByteArray("newer"));
    }

    void aPreviewDuringAPreviewPrintsNothing()
    {
        const KLVArchive::Ref archive = KLVArchive::open(zipOf("twice.zip", {{"a.txt", "a"}, {"b.txt", "b"}}));
        QVERIFY(loadAndWait(archive));
        // A message handler must be a plain function pointer, so the lambda cannot capture
        // anything; the list it appends to is therefore static.
        static QList<QtMsgType> messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &) { messages.append(type); });
        QTemporaryFile captured;
        QVERIFY(captured.open());
        // Flushes before each switch so that buffered output is written on the side it was
        // produced on.
        std::fflush(stdout);
        // Saves the terminal's descriptor and points descriptor 1 at the temporary file, which
        // catches writes that bypass Qt's message handler.
        const int terminal = dup(STDOUT_FILENO);
        dup2(captured.handle(), STDOUT_FILENO);
        QList<bool> previewed;
        // The second preview is requested while the first may still be writing its copy.
        archive->preview({archive->root->find("a.txt")}, [&](bool success) { previewed << success; });
        archive->preview({archive->root->find("b.txt")}, [&](bool success) { previewed << success; });
        const bool ended = QTest::qWaitFor([&] { return previewed.size() == 2; }, 60000);
        std::fflush(stdout);
        // Restores the output and the handler before any check, so the messages of a failing check
        // reach the terminal.
        dup2(terminal, STDOUT_FILENO);
        close(terminal);
        qInstallMessageHandler(previous);
        QVERIFY(ended);
        QCOMPARE(previewed, (QList<bool> {true, true}));
        QFile printed(captured.fileName());
        QVERIFY(printed.open(QIODevice::ReadOnly));
        QCOMPARE(printed.readAll(), QByteArray());
        QCOMPARE(messages.size(), 0);
    }

    // The capabilities are queried without a listing: the zip is never loaded, and the 7z is only
    // created.
    void capabilitiesNeedNoKnowledgeOfTheBackend()
    {
        const KLVArchive::Ref zip = KLVArchive::open(zipOf("caps.zip", {{"a.txt", "a"}}));
        QVERIFY(zip->takesPasswords());
        QVERIFY(!zip->canEncryptNames());
        QVERIFY(zip->canTest());
        const KLVArchive::Ref seven = KLVArchive::create(path("caps.7z"), KLVArchive::Format::sevenz);
        QVERIFY(seven->takesPasswords() && seven->canEncryptNames() && !seven->canWrite());
        const auto rar = std::make_shared<KLVArchiveRar>(QStringList {path("caps.rar")});
        QVERIFY(rar->takesPasswords());
        QVERIFY(!rar->canWrite());
    }

    void theTestDoubleEndsCompressionLikeTheBackends()
    {
        const auto fake = FakeArchive::make({});
        JobEnd job;
        fake->compress(KLVArchive::CompressOptions(), job.completion(), job.monitor);
        QVERIFY(job.wait());
        // Keeps only the two events that end a job and checks that the completion comes before the
        // finish, in that order.
        QCOMPARE(job.monitor->events.filter(QRegularExpression("^(completion|finish)$")),
                 QStringList({"completion", "finish"}));
    }

    void aSourceThatBlocksFailsWithinTheBudget()
    {
        // The stall limit is process-wide; it is set back to 30 s at the end.
        ReadBudget::setStallLimit(std::chrono::milliseconds(400));
        const QString fifo = path("blocking.tar");
        // No process ever writes to this pipe, so any read from it waits.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

        QElapsedTimer opening;
        opening.start();
        const KLVArchive::Ref archive = KLVArchive::open(fifo);
        QVERIFY(archive);
        // Opening a FIFO for reading blocks until a writer appears. Returning within a second
        // shows that open does not read the file on the calling thread.
        QVERIFY(opening.elapsed() < 1000);

        // The main thread keeps turning while the worker waits for data.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // At a 20 ms interval, more than 5 ticks shows the event loop ran for over 100 ms while
        // the listing waited.
        ticker.start(20);
        LoadEnd end;
        archive->loadAsync(end.completion());
        QTRY_VERIFY_WITH_TIMEOUT(end.loaded.has_value(), 5000);
        QVERIFY(!*end.loaded);
        QCOMPARE(archive->lastError(), ReadBudget::stalledReason());
        QVERIFY(ticks > 5);
        // The copy that quittingDoesNotWaitForAStuckWorker starts quits here,
        // its worker still waiting for the pipe.
        if (qEnvironmentVariableIsSet("PELKOR_LEAVE_WORKER_STUCK"))
            return;

        // The reader that waited for the pipe was killed: the worker is free.
        archive->taskQueue->sync([] {});
        // Sets the limit back so that later tests are not cut short at 400 ms.
        ReadBudget::setStallLimit(std::chrono::seconds(30));
    }

    void quittingDoesNotWaitForAStuckWorker()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PELKOR_LEAVE_WORKER_STUCK", "1");
        child.setProcessEnvironment(environment);
        // Runs only the named test function in a copy of this program. An exit code of 0 within 30
        // s shows the copy quit while its worker was still waiting on the pipe.
        child.start(QCoreApplication::applicationFilePath(), {"aSourceThatBlocksFailsWithinTheBudget"});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // A copy of this program started by aJobOutOfMemoryFailsAlone: lists the
    // archive, extracts it all with little more address space than it holds,
    // then, with its room back, extracts one entry; prints how both ended.
    void runJobOutOfMemory()
    {
        const QString archivePath = qEnvironmentVariable("PELKOR_JOB_OUT_OF_MEMORY");
        // The environment variable is set only by aJobOutOfMemoryFailsAlone.
        if (archivePath.isEmpty())
            QSKIP("Run by aJobOutOfMemoryFailsAlone.");
        const KLVArchive::Ref archive = KLVArchive::open(archivePath);
        QVERIFY(archive && loadAndWait(archive));
        // Taken before the limit applies, for the second job.
        const KLVArchiveNodeRef first = archive->root->children().constFirst();
        // The job waits on the queue until the room is gone.
        const auto gate = std::make_shared<std::binary_semaphore>(0);
        // The blocking task holds the queue, so extractAll stays queued until the limit is in
        // place. Releasing the gate inside the scope starts the job under the limit.
        archive->taskQueue->async([gate] { gate->acquire(); });
        JobEnd starved;
        archive->extractAll(path("starved"), starved.completion(), starved.monitor);
        {
            // Allows 8 MiB more than is mapped now.
            const AddressSpaceLimit limit(qint64(8) << 20);
            gate->release();
            QVERIFY(limit.applied());
            QVERIFY(starved.wait());
        }
        // The parent process looks for these lines; success prints as 0 or 1.
        std::printf("starved %d %s\n", int(starved.success), qPrintable(archive->lastError()));
        JobEnd next;
        archive->extractNodes({first}, path("next"), true, next.completion(), next.monitor);
        QVERIFY(next.wait());
        std::printf("next %d %s\n", int(next.success), qPrintable(archive->lastError()));
        std::fflush(stdout);
    }

    // A job that needs more memory than there is fails with a text that says
    // so; the program goes on, and so does the archive's next job.
    void aJobOutOfMemoryFailsAlone()
    {
        // Skipped when the process cannot be given an address-space limit.
        if (!ReaderLimits::limitsAddressSpace())
            QSKIP("A sanitizer's shadow memory leaves no address-space limit to run out of.");
        // Listed in a moment; the plan of its extraction needs far more than
        // the room left.
        const QString archive = path("many.zip");
        // 200000 entries, enough that the extraction plan does not fit in the child's 8 MiB of
        // headroom.
        QVERIFY(writeManyEntriesZip(archive, 200000, 40));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PELKOR_JOB_OUT_OF_MEMORY", archive);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"runJobOutOfMemory"});
        // Waits up to 300 s for the child to list the archive and run both jobs.
        QVERIFY(child.waitForFinished(300000));
        // Joins stdout and stderr, so the expected lines are found whichever stream carries them
        // and both appear in any failure message.
        const QByteArray said = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("starved 0 The archive needs more memory than there is.\n"), said.constData());
        // After the successful job the error text is empty, which leaves only the space and the
        // newline after the 1.
        QVERIFY2(said.contains("next 1 \n"), said.constData());
    }

    void endlessHeadersFailWithinTheBudget()
    {
        const QString fifo = path("endless.tar");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        std::atomic<bool> stop {false};
        std::thread feeder([&] {
            // Opening the FIFO for writing blocks until the archive opens it for reading.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
            // Writes headers one after another until told to stop or until a write fails. A write
            // fails once the reader has closed the pipe, because SIGPIPE is ignored.
            for (int i = 0; fd >= 0 && !stop; ++i) {
                const QByteArray header = emptyFileHeader(i);
                if (::write(fd, header.constData(), size_t(header.size())) < 0)
                    break;
            }
            if (fd >= 0)
                ::close(fd);
        });
        const KLVArchive::Ref archive = KLVArchive::open(fifo);
        LoadEnd end;
        archive->loadAsync(end.completion());
        QTRY_VERIFY_WITH_TIMEOUT(end.loaded.has_value(), 60000);
        // Set only after the listing has ended, so the feeder stops either on this flag or on a
        // failed write, and join returns.
        stop = true;
        feeder.join();
        QVERIFY(!*end.loaded);
        QVERIFY2(archive->lastError().contains("more entries than it can hold"), qPrintable(archive->lastError()));
    }
};

QTEST_GUILESS_MAIN(ArchiveJobsTest)
#include "ArchiveJobsTest.moc"
