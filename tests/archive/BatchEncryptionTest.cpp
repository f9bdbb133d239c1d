/*
 * Qt tests for the batch encryption and decryption in KLVBatchCrypto, run against real files in a
 * scratch folder. The encrypt and decrypt helpers start a job, block until its single report and
 * the monitor's finish have reached the main thread, and keep the failure reason and the left-out
 * names for later checks. Tests check results with snapshots of whole folders, with the external
 * zip, unzip and cmp tools, and with a FileOperations subclass that records or fails each rename.
 * The outcomes checked are that the original is kept on every failure, that the whole list is
 * refused before anything is written, and that bad items are left out.
 */
#include "Dispatch.h"
#include "FileReplacement.h"
#include "KLVBatchCrypto.h"
#include "WritingSupport.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <cerrno>
#include <clocale>
#include <sys/stat.h>

using namespace WritingSupport;

namespace {

// Returns the permission, setuid, setgid and sticky bits of a path without following a final
// symlink; the lstat result is ignored, so a missing path gives 0 because the stat struct starts
// value-initialized.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Records where each replacement comes from and that folder's mode; can make every rename fail.
class RecordingOperations : public FileOperations
{
public:
    // Logs the source and the mode of the folder holding it before deciding, so a rename that
    // fails is still recorded; with failRename set it returns EIO instead of renaming.
    int rename(const QString &from, const QString &to) override
    {
        sources << from;
        folderModes << modeOf(QFileInfo(from).absolutePath());
        if (failRename)
            return EIO;
        return FileOperations::rename(from, to);
    }
    QStringList sources;
    QList<mode_t> folderModes;
    bool failRename = false;
};

// One job's report as the main thread saw it.
struct Report
{
    // Counts handler calls so that wait can require exactly one report.
    int calls = 0;
    bool offMainThread = false;
    std::optional<QString> message;
    QString reason;
    QStringList leftOut;
    std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();

    // The returned callback captures this, so the Report must outlive the job; the helpers ensure
    // that by blocking in wait before the Report goes out of scope.
    KLVBatchCrypto::ResultHandler handler()
    {
        return [this](const KLVBatchCrypto::Result &result) {
            ++calls;
            // Sticky: a single report off the main thread marks the whole job, even if a later
            // call is on the main thread.
            offMainThread = offMainThread || !Dispatch::isMainThread();
            if (result.failure) {
                message = result.failure->message;
                reason = result.failure->reason;
            }
            // Taken from every report, failed or not, since a successful job can still leave items
            // out.
            leftOut = result.leftOut;
            monitor->events << QStringLiteral("report");
        };
    }
    // The report arrived exactly once on the main thread, followed by finish.
    bool wait()
    {
        // Waits up to 60 seconds for the monitor's finish event before any of the checks below
        // run.
        if (!QTest::qWaitFor([this] { return monitor->events.contains("finish"); }, 60000))
            return false;
        QTest::qWait(20); // room for a second report that must not come
        const QStringList events = monitor->events;
        // For example, events ending "progress", "report", "finish" pass, while "report",
        // "report", "finish" fails through calls == 2.
        return calls == 1 && !offMainThread && !monitor->calledOffMainThread && events.size() >= 2
            && events.mid(events.size() - 2) == QStringList({"report", "finish"});
    }
};

} // namespace

class BatchEncryptionTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    QString path(const QString &name) const { return m_scratch.filePath(name); }
    // The name-free reason of the latest failure.
    QString m_reason;

    // The names of the items the latest job left out.
    QStringList m_leftOut;

    // Defaulting environment to {} runs the job with no writability check and no replacement
    // operations.
    std::optional<QString> encrypt(const QStringList &files, const QString &password,
                                   const KLVBatchCrypto::Environment &environment = {})
    {
        Report report;
        KLVBatchCrypto::encryptFiles(files, password, report.monitor, report.handler(), environment);
        // QVERIFY returns from the function it sits in on failure, which this helper's optional
        // return type would not allow; the void lambda records the failure and lets the helper
        // carry on and return whatever the report holds.
        [&] { QVERIFY(report.wait()); }();
        m_reason = report.reason;
        m_leftOut = report.leftOut;
        return report.message;
    }

    std::optional<QString> decrypt(const QStringList &files, const QString &password,
                                   const KLVBatchCrypto::Environment &environment = {}, Report *seen = nullptr)
    {
        Report report;
        // decryptFiles takes the handler before the monitor, the reverse of the encryptFiles call
        // above.
        KLVBatchCrypto::decryptFiles(files, password, report.handler(), report.monitor, environment);
        [&] { QVERIFY(report.wait()); }();
        if (seen)
            *seen = report;
        m_reason = report.reason;
        m_leftOut = report.leftOut;
        return report.message;
    }

    // Every file below the folder with its content, to show nothing changed.
    QMap<QString, QByteArray> snapshot(const QString &folder)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // Only regular files are hashed; folders and other entries map to "*", so a change to
            // one of them is seen only through an added or removed path.
            files.insert(file, it.fileInfo().isFile() ? sha256(file) : QByteArray("*"));
        }
        return files;
    }

private slots:
    void initTestCase()
    {
        // Sets a UTF-8 character locale for the process, since the tests use names with spaces and
        // typographic quotes.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        QVERIFY(m_scratch.isValid());
    }

    void encryptThenDecryptRestoresEveryByte()
    {
        const QString folder = path("roundtrip");
        // QMap keeps the keys sorted, so "Quarterly report.pdf" sorts before "notes.txt" ('Q' is
        // below 'n'); files.first() and originals.first() therefore refer to the same document.
        const QMap<QString, QByteArray> originals {
            {folder + "/Quarterly report.pdf", noise(350000, 3)}, // several blocks
            {folder + "/notes.txt", "short notes\n"},
        };
        for (auto it = originals.cbegin(); it != originals.cend(); ++it)
            writeFile(it.key(), it.value());
        ::chmod(QFile::encodeName(folder + "/notes.txt").constData(), 0600);
        const QStringList files = originals.keys();

        // nullopt means the job reported no failure message.
        QCOMPARE(encrypt(files, "secret"), std::nullopt);
        for (const QString &file : files) {
            QVERIFY(readFile(file) != originals.value(file));
            // One entry named after the document, holding its bytes under the password.
            const QString name = QFileInfo(file).fileName();
            // unzip -Z1 prints one entry name per line; a single line equal to the file name shows
            // the document holds one entry named after itself.
            const QByteArray listing = runOutput("unzip", {"-Z1", file});
            QCOMPARE(listing, name.toUtf8() + '\n');
            bool ok = false;
            QCOMPARE(runOutput("unzip", {"-p", "-P", "secret", file, name}, &ok), originals.value(file));
            QVERIFY(ok);
        }
        // The 0600 mode set before encryption must survive the encryption as well as the later
        // decryption checked further down.
        QCOMPARE(modeOf(folder + "/notes.txt"), mode_t(0600));

        // The plaintext is written in an owner-only folder beside the file.
        RecordingOperations operations;
        Report report;
        // Only the third environment member is set, so every rename during decryption goes through
        // the recording operations.
        QCOMPARE(decrypt(files, "secret", {nullptr, {}, &operations}, &report), std::nullopt);
        QCOMPARE(operations.sources.size(), files.size());
        for (const QString &source : std::as_const(operations.sources))
            QCOMPARE(QFileInfo(QFileInfo(source).absolutePath()).absolutePath(), folder);
        QCOMPARE(operations.folderModes, QList<mode_t>(files.size(), 0700));
        for (const QString &file : files)
            QVERIFY2(readFile(file) == originals.value(file), qPrintable(file));
        QCOMPARE(modeOf(folder + "/notes.txt"), mode_t(0600));
        // The external cmp tool compares the restored document byte for byte with a fresh copy of
        // its original content.
        writeFile(path("roundtrip-copy"), originals.first());
        QVERIFY(run("cmp", {files.first(), path("roundtrip-copy")}));
        // Progress names the document, not its whole path; nothing was left
        // beside the files.
        QVERIFY(!report.monitor->titles.isEmpty());
        for (const QString &title : std::as_const(report.monitor->titles))
            QVERIFY2(files.contains(folder + u'/' + title), qPrintable(title));
        // Exactly the original files are left, so no temporary folder or file stayed beside them.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), files.size());
    }

    void encryptionRefusesTheListBeforeWriting_data()
    {
        QTest::addColumn<QString>("kind"); // what the third item is
        QTest::addColumn<QString>("expected");
        // In each row the third item is rejected while the first two are ordinary files, which
        // shows that the whole list is checked before any item is converted.
        QTest::newRow("folder") << "folder"
                                << "Only files can be encrypted:\nthird";
        QTest::newRow("link") << "link"
                              << "Only files can be encrypted:\nthird";
        QTest::newRow("encrypted document") << "document"
                                            << "Encrypted document already exists:\nthird";
    }

    void encryptionRefusesTheListBeforeWriting()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        const QString folder = path("refuse-" + kind);
        writeFile(folder + "/first", "one");
        writeFile(folder + "/second", "two");
        const QString third = folder + "/third";
        if (kind == "folder")
            writeFile(third + "/inside.txt", "in a folder");
        if (kind == "link")
            QVERIFY(QFile::link(folder + "/first", third));
        if (kind == "document") {
            writeFile(third, "three");
            // Encrypts the third file alone first, so that the batch below meets a file that is
            // already a document.
            QCOMPARE(encrypt({third}, "pw"), std::nullopt);
        }
        const auto before = snapshot(folder);
        QCOMPARE(encrypt({folder + "/first", folder + "/second", third}, "pw"), expected);
        // The snapshot taken after the refusal equals the one taken before, so neither first nor
        // second was converted.
        QCOMPARE(snapshot(folder), before);
    }

    void encryptionFailuresKeepTheOriginal()
    {
        const QString folder = path("encrypt-fail");
        const QByteArray big = noise(300000, 9);
        writeFile(folder + "/a.txt", "first");
        writeFile(folder + "/b.bin", big);
        writeFile(folder + "/c.txt", "third");
        const QStringList files {folder + "/a.txt", folder + "/b.bin", folder + "/c.txt"};

        // A full disk while writing the second: the first stays converted,
        // and the failure says why.
        {
            // FileSizeLimit stays in force only within this block; a.txt is small enough to be
            // converted, while b.bin, at 300000 bytes, goes over the 100000 limit.
            const FileSizeLimit limit(100000);
            QCOMPARE(encrypt(files, "pw"), QStringLiteral("There is not enough space on the disk."));
        }
        // b.bin keeps its bytes, and c.txt after it is never reached, as its plain read further
        // down shows.
        QCOMPARE(readFile(folder + "/b.bin"), big);
        // The same for a decryption.
        QCOMPARE(encrypt({folder + "/b.bin"}, "pw"), std::nullopt);
        {
            const FileSizeLimit limit(100000);
            QCOMPARE(decrypt({folder + "/b.bin"}, "pw"), QStringLiteral("There is not enough space on the disk."));
        }
        // With the limit gone, the same document decrypts, so the failed decryption left it
        // intact.
        QCOMPARE(decrypt({folder + "/b.bin"}, "pw"), std::nullopt);
        QCOMPARE(readFile(folder + "/b.bin"), big);
        QCOMPARE(readFile(folder + "/c.txt"), QByteArray("third"));
        QCOMPARE(decrypt({folder + "/a.txt"}, "pw"), std::nullopt);
        QCOMPARE(readFile(folder + "/a.txt"), QByteArray("first"));

        // The swap fails.
        RecordingOperations operations;
        operations.failRename = true;
        // All three files are plaintext again at this point; the failed rename must leave each one
        // unconverted, as the checks at the end show.
        QCOMPARE(encrypt(files, "pw", {nullptr, {}, &operations}), QStringLiteral("File write failed!"));

        // The library writes an empty file unencrypted: the check before the
        // swap catches a document that would not decrypt.
        writeFile(folder + "/empty", {});
        // The test expects an empty file to be refused with a write failure and left at size zero.
        QCOMPARE(encrypt({folder + "/empty"}, "pw"), QStringLiteral("File write failed!"));
        QCOMPARE(QFileInfo(folder + "/empty").size(), 0);
        QVERIFY(QFile::remove(folder + "/empty"));

        // Not writable.
        const auto notB = [](const QString &file) { return !file.endsWith("b.bin"); };
        // The second environment member is a predicate over paths; returning false for b.bin makes
        // it count as not writable.
        QCOMPARE(encrypt({folder + "/b.bin"}, "pw", {nullptr, notB, nullptr}), QStringLiteral("“b.bin” is readonly."));
        // m_reason keeps the message with a %1 in place of the file name.
        QCOMPARE(m_reason, QStringLiteral("“%1” is readonly."));

        // Hidden entries are listed as well, so any leftover temporary file from the failures
        // above would appear here.
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left, QStringList({"a.txt", "b.bin", "c.txt"}));
        QCOMPARE(readFile(folder + "/a.txt"), QByteArray("first"));
        QCOMPARE(readFile(folder + "/b.bin"), big);
    }

    void decryptionLeavesAnythingElseAlone()
    {
        const QString folder = path("not-documents");
        writeFile(folder + "/plain.txt", "plain");
        writeFile(folder + "/src/a.txt", "alpha");
        writeFile(folder + "/src/b.txt", "beta");
        QProcess zip;
        zip.setWorkingDirectory(folder + "/src");
        // An ordinary encrypted zip of two files, and a plain one.
        zip.start("zip", {"-q", "-P", "pw", folder + "/two.zip", "a.txt", "b.txt"});
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        zip.start("zip", {"-q", folder + "/open.zip", "a.txt"});
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        // A document in every respect but hidden: hidden items are not taken.
        zip.start("zip", {"-q", "-P", "pw", folder + "/.hidden", "a.txt"});
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        const auto before = snapshot(folder);
        QCOMPARE(decrypt({folder + "/plain.txt", folder + "/two.zip", folder + "/open.zip", folder + "/src",
                          folder + "/.hidden"},
                         "pw"),
                 QStringLiteral("No encrypted files found!"));
        // Passing over an item must not touch it, not even the zips that are encrypted.
        QCOMPARE(snapshot(folder), before);
    }

    // Hidden files are left out and named; left with nothing to encrypt, the
    // job fails.
    void hiddenFilesAreLeftOutAndNamed()
    {
        const QString folder = path("hidden");
        writeFile(folder + "/.env", "KEY=1");
        writeFile(folder + "/notes.txt", "notes");

        QCOMPARE(encrypt({folder + "/.env"}, "pw"), QStringLiteral("Hidden files are not encrypted:\n.env"));
        // Same template form as the readonly reason: the left-out names replace %1.
        QCOMPARE(m_reason, QStringLiteral("Hidden files are not encrypted:\n%1"));
        QCOMPARE(readFile(folder + "/.env"), QByteArray("KEY=1"));

        QCOMPARE(encrypt({folder + "/.env", folder + "/notes.txt"}, "pw"), std::nullopt);
        // The job succeeds on notes.txt and still reports the hidden file it skipped, by name
        // alone.
        QCOMPARE(m_leftOut, QStringList {".env"});
        QCOMPARE(readFile(folder + "/.env"), QByteArray("KEY=1"));
        QCOMPARE(decrypt({folder + "/notes.txt"}, "pw"), std::nullopt);
        QCOMPARE(readFile(folder + "/notes.txt"), QByteArray("notes"));
    }

    // Only documents are asked whether they can be written: a read-only plain
    // file in the batch is skipped, not a failure.
    void decryptionSkipsReadOnlyPlainFiles()
    {
        const QString folder = path("decrypt-readonly-plain");
        writeFile(folder + "/plain.txt", "plain");
        writeFile(folder + "/doc.txt", "document");
        QCOMPARE(encrypt({folder + "/doc.txt"}, "pw"), std::nullopt);
        const auto notPlain = [](const QString &file) { return !file.endsWith("plain.txt"); };
        // Only doc.txt is decrypted; plain.txt is judged unwritable but is skipped before that
        // check could fail the job.
        QCOMPARE(decrypt({folder + "/plain.txt", folder + "/doc.txt"}, "pw", {nullptr, notPlain, nullptr}),
                 std::nullopt);
        QCOMPARE(readFile(folder + "/doc.txt"), QByteArray("document"));
        QCOMPARE(readFile(folder + "/plain.txt"), QByteArray("plain"));
    }

    // A document is read in a reader process: one that fails ends the job
    // with a read failure, never a wrong password, and the document stays.
    void aFailingReaderLeavesTheDocument_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("checking the password") << QByteArray("crash:password");
        QTest::newRow("extracting") << QByteArray("crash:extract");
    }

    void aFailingReaderLeavesTheDocument()
    {
        QFETCH(QByteArray, fault);
        // Takes the part after the colon, so the rows use folders "reader-password" and
        // "reader-extract".
        const QString folder = path("reader-" + QString::fromLatin1(fault).section(u':', 1));
        writeFile(folder + "/doc.txt", "document");
        QCOMPARE(encrypt({folder + "/doc.txt"}, "pw"), std::nullopt);
        const auto before = snapshot(folder);
        // The variable is unset right after the failing job, so the decryption that follows runs a
        // reader with no fault.
        qputenv("PELKOR_TEST_READER_FAULT", fault);
        const std::optional<QString> failed = decrypt({folder + "/doc.txt"}, "pw");
        qunsetenv("PELKOR_TEST_READER_FAULT");
        QCOMPARE(failed, QStringLiteral("File read failed!"));
        // A crashed reader must leave the document and its folder unchanged and must not be
        // reported as a wrong password.
        QCOMPARE(snapshot(folder), before);
        QCOMPARE(decrypt({folder + "/doc.txt"}, "pw"), std::nullopt);
        QCOMPARE(readFile(folder + "/doc.txt"), QByteArray("document"));
    }

    void decryptionStopsAtTheFirstFailure()
    {
        const QString folder = path("decrypt-stop");
        writeFile(folder + "/one.txt", "one");
        writeFile(folder + "/two.txt", "two");
        writeFile(folder + "/three.txt", "three");
        // one and three share the password "right" while two uses "other", so decrypting all three
        // with "right" can fail only on two.
        QCOMPARE(encrypt({folder + "/one.txt", folder + "/three.txt"}, "right"), std::nullopt);
        QCOMPARE(encrypt({folder + "/two.txt"}, "other"), std::nullopt);
        const QByteArray two = sha256(folder + "/two.txt");
        const QByteArray three = sha256(folder + "/three.txt");
        const QStringList files {folder + "/one.txt", folder + "/two.txt", folder + "/three.txt"};

        const auto notTwo = [](const QString &file) { return !file.endsWith("two.txt"); };
        // Items are taken in order: one.txt is decrypted before two.txt is found unwritable, and
        // three.txt is never reached.
        QCOMPARE(decrypt(files, "right", {nullptr, notTwo, nullptr}), QStringLiteral("“two.txt” is readonly."));
        QCOMPARE(readFile(folder + "/one.txt"), QByteArray("one"));

        // This run skips one.txt, which is now plain; the wrong password on two.txt ends the job,
        // and both hashes below show two.txt and three.txt untouched.
        QCOMPARE(decrypt(files, "right"), QStringLiteral("Password incorrect, can't decrpyt file:\ntwo.txt"));
        QCOMPARE(m_reason, QStringLiteral("Password incorrect, can't decrpyt file:\n%1"));
        QCOMPARE(sha256(folder + "/two.txt"), two);
        QCOMPARE(sha256(folder + "/three.txt"), three);

        RecordingOperations operations;
        operations.failRename = true;
        QCOMPARE(decrypt({folder + "/three.txt"}, "right", {nullptr, {}, &operations}),
                 QStringLiteral("File write failed!"));
        QCOMPARE(sha256(folder + "/three.txt"), three);
        // Three entries: the failed rename left no plaintext copy or working folder behind.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
    }
};

QTEST_GUILESS_MAIN(BatchEncryptionTest)
#include "BatchEncryptionTest.moc"
