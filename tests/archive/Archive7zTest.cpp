/*
 * Tests the 7z archive backend against the real 7zz: listing and extracting archives in every
 * form, extracting mapped selections, creating, removing, passwords, damaged or hostile entries,
 * cancels and the confinement 7zz runs under. initTestCase builds one source tree in a scratch
 * folder all tests share; archiveSource archives it with 7zz into "fixtures", and treeDifference
 * compares extracted trees with it. Jobs end through a completion that recordInto stores in an
 * Outcome, which tests poll up to jobTimeoutMs. Several tests put a shell or Python script in
 * place of 7zz to probe what a run can reach; init restores the default program before each test.
 */
#include "ChildProcesses.h"
#include "FileWrites.h"
#include "K7Archive.h"
#include "K7Process.h"
#include "KLV7zCompressMonitorWrapper.h"
#include "KLV7zExtractMonitorWrapper.h"
#include "KLVArchive7z.h"
#include "KLVConf.h"
#include "PeakMemory.h"
#include "ReadBudget.h"
#include "ReaderLimits.h"
#include "ReaderProgram.h"
#include "RecordingMonitor.h"
#include "SettingsStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The longest any wait here lasts, for a job's completion, a process's end or a script reaching
// its waiting point; running out fails the check or makes a helper return false.
constexpr int jobTimeoutMs = 120000;

// One direct 7zz run: its exit code, -1 unless it exited normally, and its standard output and
// error together.
struct Run
{
    int exitCode = -1;
    QString output;
};

// The real 7zz, as the fixtures are made with it.
Run sevenZip(const QStringList &arguments, const QString &folder, const QByteArray &input = {})
{
    // TZ set to UTC keeps stored and listed dates independent of the machine's zone, so day()
    // values compare exactly; LC_ALL C.UTF-8 keeps names such as "Ünïcode 名.txt" in UTF-8 both
    // ways.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    // Merged channels put 7zz's errors into output, which archiveSource prints when a run fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/7zz"), arguments);
    // Input such as "pass word\n" is written and the channel closed, so a password prompt gets the
    // text and then end of file instead of waiting.
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(jobTimeoutMs);
    // A crash gives -1 rather than whatever exit code QProcess holds.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// A file "*.ready" in a private folder of ours in the folder: empty when
// there is none.
QString findReady(const QString &folder)
{
    // Looks through each hidden folder matching the private-folder pattern for a "*.ready" file
    // and returns the first found; the writing test's script makes one there when it starts
    // waiting.
    for (const QString &hidden : QDir(folder).entryList({QStringLiteral(".pelkor-*")}, QDir::Dirs | QDir::Hidden)) {
        const QDir inside(folder + u'/' + hidden);
        const QStringList ready = inside.entryList({QStringLiteral("*.ready")}, QDir::Files | QDir::Hidden);
        if (!ready.isEmpty())
            return inside.filePath(ready.constFirst());
    }
    return QString();
}

// A 7zz this test started (through the reader) that waits in open(): 0
// when there is none.
pid_t sevenZipWaitingToOpen()
{
    // Only children of this process are looked at; the syscall file is opened only for one running
    // /usr/bin/7zz, as && stops at the first false test.
    const QStringList pids = childProcesses();
    for (const QString &pid : pids) {
        QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
        if (runs(pid, QStringLiteral("/usr/bin/7zz")) && syscall.open(QIODevice::ReadOnly)
            && syscall.readAll().startsWith("257 "))
            return pid_t(pid.toInt());
    }
    return 0;
}

// A process that holds the file open: 0 when there is none.
pid_t holding(const QString &file)
{
    // Compares the file's device and inode with those of every descriptor of every process: stat
    // follows each /proc/<pid>/fd link to the open file, so a process is found whatever number it
    // has in a process namespace of its own.
    struct stat wanted
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &wanted) != 0)
        return 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Names in /proc such as "self" give 0 from toInt and are skipped.
        if (pid.toInt() <= 0)
            continue;
        const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
        // A process whose descriptors cannot be read gives an empty list and is passed over.
        for (const QString &descriptor : QDir(descriptors).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            struct stat open
            {
            };
            if (::stat(QFile::encodeName(descriptors + u'/' + descriptor).constData(), &open) == 0
                && open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino)
                return pid_t(pid.toInt());
        }
    }
    return 0;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Parent folders first, so callers write deep paths in one call; a failed QVERIFY returns from
    // this helper only, with the failure recorded for the test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Seeded with the size, so a given size always gives the same bytes and fixtures repeat from run
// to run; each 32-bit value is cut to its low 8 bits.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

// A fixed UTC time in whole seconds on the given month and day, as treeDifference compares seconds
// only.
QDateTime day(int month, int dayOfMonth)
{
    return QDateTime(QDate(2021, month, dayOfMonth), QTime(7, 8, 9), QTimeZone::utc());
}

// A small tree with what archives must carry: nested and empty folders,
// links, permissions, dates and a name beyond ASCII.
void makeSourceTree(const QString &root)
{
    // Four files, two of them nested; c.bin holds 3000 random bytes and the non-ASCII name 8, the
    // sizes archivesListAndExtractToTheSameTree checks.
    writeFile(root + QStringLiteral("/a.txt"), "hello\n");
    writeFile(root + QStringLiteral("/docs/b.txt"), QByteArray(1000, 'b'));
    writeFile(root + QStringLiteral("/docs/deep/c.bin"), randomBytes(3000));
    writeFile(root + QStringLiteral("/Ünïcode 名.txt"), "unicode\n");
    QDir().mkpath(root + QStringLiteral("/empty"));
    // Targets are relative, so they resolve inside any copy or extraction of the tree: "link"
    // leads to a.txt beside it.
    QVERIFY(QFile::link(QStringLiteral("a.txt"), root + QStringLiteral("/link")));
    // 7zz makes no link whose target climbs with "..", even inside.
    QVERIFY(QFile::link(QStringLiteral("deep/c.bin"), root + QStringLiteral("/docs/uplink")));
    ::chmod(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), 0600);
    ::chmod(QFile::encodeName(root + QStringLiteral("/docs/deep/c.bin")).constData(), 0755);
    ::chmod(QFile::encodeName(root + QStringLiteral("/docs/deep")).constData(), 0700);
    // Dates come after every write, link and mode change, children before their folders and the
    // root last: making an entry in a folder changes that folder's date, so any other order would
    // lose the dates set.
    FileWrites::setModificationDate(root + QStringLiteral("/a.txt"), day(1, 2));
    FileWrites::setModificationDate(root + QStringLiteral("/docs/b.txt"), day(2, 3));
    FileWrites::setModificationDate(root + QStringLiteral("/docs/deep/c.bin"), day(3, 4));
    FileWrites::setModificationDate(root + QStringLiteral("/Ünïcode 名.txt"), day(4, 5));
    FileWrites::setModificationDate(root + QStringLiteral("/docs/deep"), day(5, 6));
    FileWrites::setModificationDate(root + QStringLiteral("/docs"), day(6, 7));
    FileWrites::setModificationDate(root + QStringLiteral("/empty"), day(7, 8));
    FileWrites::setModificationDate(root, day(8, 9));
}

// readlink writes no terminating NUL and returns the length written, so left(length) keeps the
// target exactly; an error's -1 is clamped to 0, giving empty text. Targets longer than 4096 bytes
// are cut.
QByteArray linkText(const QString &path)
{
    QByteArray text(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text.data(), text.size());
    return text.left(std::max<ssize_t>(length, 0));
}

// The first difference between two trees: kinds, contents, link targets,
// permissions and modification dates (links' own dates aside); "" for none.
QString treeDifference(const QString &expected, const QString &actual)
{
    // Hidden and system entries are listed too, so a leftover private folder or an extra dot file
    // shows as a difference in names; the sorted lists compare the whole folder in one step.
    const QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    const QStringList names = QDir(expected).entryList(filters, QDir::Name);
    const QStringList actualNames = QDir(actual).entryList(filters, QDir::Name);
    if (names != actualNames)
        return QStringLiteral("%1 holds %2, expected %3").arg(actual, actualNames.join(u','), names.join(u','));
    // The root's mode is compared, its date is not: every entry's date is compared in the loop
    // below, so in a recursion each folder's date is checked by its parent.
    struct stat rootExpected
    {
    }, rootActual {};
    ::lstat(QFile::encodeName(expected).constData(), &rootExpected);
    ::lstat(QFile::encodeName(actual).constData(), &rootActual);
    if ((rootExpected.st_mode & 07777) != (rootActual.st_mode & 07777))
        return QStringLiteral("%1 has mode %2").arg(actual).arg(rootActual.st_mode & 07777, 0, 8);
    for (const QString &name : names) {
        const QString a = expected + u'/' + name;
        const QString b = actual + u'/' + name;
        // lstat does not follow links, so a link is compared as a link, by its target text, never
        // by what it points at.
        struct stat x
        {
        }, y {};
        ::lstat(QFile::encodeName(a).constData(), &x);
        ::lstat(QFile::encodeName(b).constData(), &y);
        if ((x.st_mode & S_IFMT) != (y.st_mode & S_IFMT))
            return QStringLiteral("%1 is of another kind").arg(b);
        // Links are compared by target alone: their modes and dates are skipped.
        if (S_ISLNK(x.st_mode)) {
            if (linkText(a) != linkText(b))
                return QStringLiteral("%1 points elsewhere").arg(b);
            continue;
        }
        // Permission bits together with set-id and sticky bits, masked by 07777.
        if ((x.st_mode & 07777) != (y.st_mode & 07777))
            return QStringLiteral("%1 has mode %2").arg(b).arg(y.st_mode & 07777, 0, 8);
        if (S_ISDIR(x.st_mode)) {
            const QString inner = treeDifference(a, b);
            if (!inner.isEmpty())
                return inner;
        } else {
            // Contents compared whole; a file that cannot be opened on either side counts as
            // different.
            QFile fa(a), fb(b);
            if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.readAll() != fb.readAll())
                return QStringLiteral("%1 has other contents").arg(b);
        }
        // Checked after the contents: reading a folder leaves its date alone.
        if (x.st_mtim.tv_sec != y.st_mtim.tv_sec)
            return QStringLiteral("%1 is dated %2, expected %3").arg(b).arg(y.st_mtim.tv_sec).arg(x.st_mtim.tv_sec);
    }
    return QString();
}

// Filled in by the completion that recordInto returns; called tells a test the job has ended.
struct Outcome
{
    bool called = false;
    bool success = false;
};

// The completion holds a reference to the Outcome, so the Outcome must outlive the job; tests wait
// for called before it leaves scope.
KLVCompletion recordInto(Outcome &outcome)
{
    return [&outcome](bool success) {
        outcome.called = true;
        outcome.success = success;
    };
}

// Matches "<name>.0*" in the folder, such as "split.7z.001", sorted by name so the first volume
// comes first, as full paths.
QStringList volumesOf(const QString &folder, const QString &name)
{
    QStringList volumes;
    for (const QString &file : QDir(folder).entryList({name + QStringLiteral(".0*")}, QDir::Files, QDir::Name))
        volumes << folder + u'/' + file;
    return volumes;
}

// Every archive in these tests is opened here, so each has its preview folder made before it is
// loaded or given a job.
std::shared_ptr<KLVArchive7z> openArchive(const QStringList &paths)
{
    auto archive = std::make_shared<KLVArchive7z>(paths);
    archive->createPreviewFolder();
    return archive;
}

// Opens and lists the archive, then extracts it whole into the folder: false
// when it did not list, or the job did not end within its time.
bool extractWhole(const QString &archive, const QString &folder, Outcome &outcome, QString &error)
{
    // error is read only after the completion has run.
    auto opened = openArchive({archive});
    if (!opened->load())
        return false;
    opened->extractAll(folder, recordInto(outcome));
    if (!QTest::qWaitFor([&] { return outcome.called; }, jobTimeoutMs))
        return false;
    error = opened->lastError();
    return true;
}

// Answers that the job is canceled from the given question on: the worker
// asks between units of work, so the cancel lands at a known step.
class CancelingMonitor : public RecordingMonitor
{
public:
    // Unless cancel() was called, the first answeredQuestions calls answer false and each later
    // one true: with 3, calls one to three say go on and the fourth stops. The count keeps rising,
    // so a test's own isCanceled() after the job is true as well.
    explicit CancelingMonitor(int answeredQuestions)
        : m_answered(answeredQuestions)
    {
    }
    bool isCanceled() const override { return canceled || ++m_asked > m_answered; }

private:
    const int m_answered;
    // Atomic and mutable since the const isCanceled counts and the job may ask from another
    // thread.
    mutable std::atomic<int> m_asked {0};
};

// The entry names of 7zz's technical listing.
QStringList sevenZipNames(const QString &listing)
{
    // Only "Path = " lines after the "----------" separator are taken, since the lines before it
    // describe the archive itself; mid(7) drops the prefix, so "Path = src/a.txt" gives
    // "src/a.txt".
    QStringList names;
    bool entries = false;
    for (const QString &line : listing.split(u'\n')) {
        if (line == QLatin1String("----------"))
            entries = true;
        else if (entries && line.startsWith(QLatin1String("Path = ")))
            names << line.mid(7);
    }
    return names;
}

} // namespace

class Archive7zTest : public QObject
{
    Q_OBJECT

private:
    // One scratch folder for the whole run: the source tree and fixtures are made once and each
    // test works in a subfolder of its own.
    QTemporaryDir m_scratch;
    QString m_source; // the folder "src" inside m_scratch

    QString path(const QString &name) const { return m_scratch.filePath(name); }

    // Archives the source tree with 7zz as it is: links as links.
    QString archiveSource(const QString &name, const QStringList &switches)
    {
        // Run from the scratch folder with the relative name "src", so every stored name starts
        // with "src/"; "--" ends the switches, so no path is read as one.
        const QString archive = path(QStringLiteral("fixtures/") + name);
        QDir().mkpath(path(QStringLiteral("fixtures")));
        const Run run = sevenZip(QStringList {QStringLiteral("a"), QStringLiteral("-snl")} + switches
                                     + QStringList {QStringLiteral("--"), archive, QStringLiteral("src")},
                                 m_scratch.path());
        // A failed run only warns: the caller gets the path anyway, and its next load or check
        // fails.
        if (run.exitCode != 0)
            qWarning().noquote() << run.output;
        return archive;
    }

private slots:
    // Runs once before all tests; the tree and its dates are then shared by them.
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        m_source = path(QStringLiteral("src"));
        makeSourceTree(m_source);
    }

    void init()
    {
        SettingsStore::standard().clear();
        // An empty program brings back the default lookup of 7zz after tests that set another
        // path.
        K7Archive::setProgram(QString());
    }

    // Five entries e0 to e4 stand for an archive's listing; an update without a named entry shows
    // the entry at that fraction of the list, so 1 of 2 shows e2, 1 of 4 shows e1, and 0 of 0
    // counts as done and shows the last, e4. A failed entry clears success but the job goes on;
    // after cancel the update is still shown and returns false.
    void progressAdaptersShowAnEntryAndAnswerTheCancel()
    {
        QList<K7ArchiveEntry::Ref> entries;
        for (int i = 0; i < 5; ++i) {
            K7EntryRecord record;
            record.name = QStringLiteral("e%1").arg(i);
            entries << std::make_shared<K7ArchiveEntry>(record, nullptr, i);
        }
        auto monitor = std::make_shared<RecordingMonitor>();
        KLV7zExtractMonitorWrapper extract;
        extract.monitor = monitor;
        extract.entries = entries;
        // Updates reach the monitor through this context on the main thread, which
        // calledOffMainThread later confirms; QTRY_COMPARE gives queued ones time to arrive.
        extract.context = QCoreApplication::instance();
        QVERIFY(extract.onEntryExtractUpdate(nullptr, 1, 2)); // halfway: the third of five
        QVERIFY(extract.onEntryExtractUpdate(nullptr, 0, 0)); // no total: done, the last
        QVERIFY(extract.onEntryExtractUpdate(entries.at(1), 9, 10)); // a named entry is shown
        extract.onEntryExtractFailed(entries.at(3), QStringLiteral("CRC Failed"));
        QVERIFY(!extract.success);
        QVERIFY(extract.onEntryExtractUpdate(nullptr, 1, 4)); // a failure does not stop the job
        monitor->cancel();
        QVERIFY(!extract.onEntryExtractUpdate(nullptr, 1, 4));
        // Five titles, the canceled update among them.
        QTRY_COMPARE(monitor->titles.size(), 5);
        QCOMPARE(monitor->titles, (QStringList {"e2", "e4", "e1", "e1", "e1"}));
        QCOMPARE(monitor->fractions, (QList<double> {0.5, 1.0, 0.9, 0.25, 0.25}));
        QVERIFY(!monitor->calledOffMainThread);

        // A failed write after a cancel: done, and only what the job made is deleted.
        const QString made = path(QStringLiteral("adapter/made.7z"));
        const QString earlier = path(QStringLiteral("adapter/earlier.7z"));
        writeFile(earlier, "earlier");
        // For both targets the monitor is canceled first: the update answers false, and the
        // failure that follows still ends the job as a success, with one update and a finish. The
        // made file appears only after the wrapper is built and is deleted; earlier existed before
        // it and stays.
        for (const QString &target : {made, earlier}) {
            auto canceled = std::make_shared<RecordingMonitor>();
            canceled->cancel();
            Outcome outcome;
            KLV7zCompressMonitorWrapper compress(openArchive({target}), entries, true, recordInto(outcome), canceled,
                                                 QCoreApplication::instance(), KLVJob::EndOrder::finishThenCompletion);
            if (target == made)
                writeFile(made, "partial");
            QVERIFY(!compress.onEntryCompressUpdate(nullptr, 1, 2));
            compress.onEntryCompressFailed(nullptr, QStringLiteral("Stopped."));
            QTRY_VERIFY(outcome.called);
            QVERIFY(outcome.success);
            QCOMPARE(canceled->events, (QStringList {"update", "finish"}));
            QCOMPARE(canceled->titles.constFirst(), target);
            QCOMPARE(QFileInfo::exists(target), target == earlier);
        }
    }

    // Columns: 7zz switches, the password the archive needs, the encryption the first listing must
    // find and whether the archive is split. -mhe=on encrypts the names too, hence meta rather
    // than data; the first password holds a space and a non-ASCII letter.
    void archivesListAndExtractToTheSameTree_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("encrypted");
        QTest::addColumn<bool>("volumes");
        QTest::newRow("plain") << QStringList() << QString() << int(KLVArchiveEncryptMode::unencrypt) << false;
        QTest::newRow("not solid") << QStringList {"-ms=off"} << QString() << int(KLVArchiveEncryptMode::unencrypt)
                                   << false;
        QTest::newRow("encrypted data") << QStringList {"-psé cret"} << "sé cret" << int(KLVArchiveEncryptMode::data)
                                        << false;
        QTest::newRow("encrypted names") << QStringList {"-psecret", "-mhe=on"} << "secret"
                                         << int(KLVArchiveEncryptMode::meta) << false;
        // -mx0 stores without compression and -v1000b cuts every 1000 bytes, so c.bin's 3000
        // random bytes alone fill three volumes, the least the test accepts.
        QTest::newRow("volumes") << QStringList {"-mx0", "-v1000b"} << QString()
                                 << int(KLVArchiveEncryptMode::unencrypt) << true;
    }

    void archivesListAndExtractToTheSameTree()
    {
        QFETCH(QStringList, switches);
        QFETCH(QString, password);
        QFETCH(int, encrypted);
        QFETCH(bool, volumes);
        // The data tag names the archive, "not solid" giving "not-solid.7z", so rows do not share
        // fixtures or outputs.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') + QStringLiteral(".7z");
        const QString file = archiveSource(name, switches);
        // A split archive is opened by the full list of its volumes, first volume first.
        const QStringList paths = volumes ? volumesOf(path(QStringLiteral("fixtures")), name) : QStringList {file};
        QVERIFY(paths.size() >= (volumes ? 3 : 1));

        auto archive = openArchive(paths);
        // Opening reads nothing; the first listing learns the encryption.
        QCOMPARE(int(archive->encrypted), 0);
        QVERIFY(archive->load());
        QCOMPARE(int(archive->encrypted), encrypted);
        // needsPassword holds for both encrypted rows and for no other, and the right password
        // clears it.
        QCOMPARE(archive->needsPassword(), !password.isEmpty());
        if (!password.isEmpty()) {
            archive->setPassword(password);
            QVERIFY(!archive->needsPassword());
        }
        // Listed again: with encrypted names the entries appear only now.
        QVERIFY(archive->load());

        // Names, kinds, sizes and dates.
        QCOMPARE(archive->root->children().size(), 1);
        QCOMPARE(archive->fileCount, 6u); // four files and two links
        QCOMPARE(archive->folderCount, 4u);
        QCOMPARE(archive->overlappedNameLength, 4);
        // Folders are looked up with a trailing slash, files and links without.
        const auto node = [&](const char *entry) { return archive->root->find(QString::fromUtf8(entry)); };
        QVERIFY(node("src/docs/deep/"));
        QCOMPARE(node("src/docs/deep/")->type(), KLVArchiveNode::NodeType::folder);
        QCOMPARE(node("src/docs/deep/c.bin")->size(), 3000);
        QCOMPARE(node("src/Ünïcode 名.txt")->size(), 8);
        QCOMPARE(node("src/link")->type(), KLVArchiveNode::NodeType::link);
        QCOMPARE(node("src/docs/uplink")->type(), KLVArchiveNode::NodeType::link);
        QCOMPARE(node("src/empty/")->type(), KLVArchiveNode::NodeType::folder);
        QCOMPARE(node("src/a.txt")->modifyDate(), std::optional(day(1, 2)));
        QCOMPARE(node("src/docs/")->modifyDate(), std::optional(day(6, 7)));
        QCOMPARE(node("src/a.txt")->isEncrypted(), !password.isEmpty());
        QVERIFY(archive->packedSize > 0);

        RecordingMonitor monitor;
        // The monitor lives on the stack; the no-op deleter lets the job share it without deleting
        // it, which holds because the test waits for the job before returning.
        auto shared = std::shared_ptr<RecordingMonitor>(&monitor, [](RecordingMonitor *) {});
        Outcome outcome;
        archive->extractAll(path(QStringLiteral("out/") + name), recordInto(outcome), shared);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.called, jobTimeoutMs);
        QVERIFY(outcome.success);
        QCOMPARE(monitor.events.constLast(), QStringLiteral("finish"));
        QVERIFY(!monitor.calledOffMainThread);
        QCOMPARE(treeDifference(m_source, path(QStringLiteral("out/") + name + QStringLiteral("/src"))), QString());
        // The output folder holds "src" and nothing else: no private working folder or other file
        // is left.
        QCOMPARE(
            QDir(path(QStringLiteral("out/") + name)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList {QStringLiteral("src")});
    }

    // A folder, a file in it and a link are extracted, each to its mapped place: the link lands as
    // "l" with its target text, and the output holds only the two mapped names, nothing of
    // src/docs above them.
    void aSelectionLandsWhereTheMapSays()
    {
        auto archive = openArchive({archiveSource(QStringLiteral("selection.7z"), {})});
        QVERIFY(archive->load());
        const KLVArchiveNodeRef deep = archive->root->find(QStringLiteral("src/docs/deep/"));
        const KLVArchiveNodeRef file = archive->root->find(QStringLiteral("src/docs/deep/c.bin"));
        const KLVArchiveNodeRef link = archive->root->find(QStringLiteral("src/link"));
        const QString out = path(QStringLiteral("selected"));
        const QHash<QString, QString> map {{QStringLiteral("src/docs/deep/"), out + QStringLiteral("/deep")},
                                           {QStringLiteral("src/docs/deep/c.bin"), out + QStringLiteral("/deep/c.bin")},
                                           {QStringLiteral("src/link"), out + QStringLiteral("/l")}};
        Outcome outcome;
        archive->extractEntries({deep, file, link}, 3000, map, false, recordInto(outcome));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.called, jobTimeoutMs);
        QVERIFY(outcome.success);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 (QStringList {QStringLiteral("deep"), QStringLiteral("l")}));
        QCOMPARE(treeDifference(m_source + QStringLiteral("/docs/deep"), out + QStringLiteral("/deep")), QString());
        QCOMPARE(linkText(out + QStringLiteral("/l")), QByteArrayLiteral("a.txt"));

        // 7z stores names in Unicode: a chosen encoding leaves them as they are.
        bool decoded = false;
        // The callback marks the end of the re-decoding; 7z names are Unicode, so c.bin is found
        // again at the same path with the same tag.
        archive->setEncoding(KLVEncoding::big5, [&] { decoded = true; });
        QTRY_VERIFY(decoded);
        const KLVArchiveNodeRef relisted = archive->root->find(QStringLiteral("src/docs/deep/c.bin"));
        QVERIFY(relisted);
        QCOMPARE(relisted->tag(), file->tag());

        // A chosen file the listing does not hold fails the job.
        const KLVArchiveNodeRef stranger = file->copy();
        // With its tag cleared, the copy matches no entry of the listing.
        stranger->setTag(std::nullopt);
        Outcome missing;
        archive->extractEntries({stranger}, 0, map, false, recordInto(missing));
        QTRY_VERIFY_WITH_TIMEOUT(missing.called, jobTimeoutMs);
        QVERIFY(!missing.success);
    }

    void wholeFoldersMoveOnlyWithNothingElseInThem()
    {
        // No links, so folders may move in one piece: except one holding a
        // junk file that stays behind, and one whose destination has files.
        const QString work = path(QStringLiteral("whole"));
        writeFile(work + QStringLiteral("/top/a/1.txt"), "1");
        writeFile(work + QStringLiteral("/top/a/2.txt"), "2");
        writeFile(work + QStringLiteral("/top/b/.DS_Store"), "junk");
        writeFile(work + QStringLiteral("/top/b/3.txt"), "3");
        writeFile(work + QStringLiteral("/top/c/sub/4.txt"), "4");
        const QString file = work + QStringLiteral("/whole.7z");
        // Archived from work, so stored names start with "top/".
        QCOMPARE(sevenZip({"a", "--", file, "top"}, work).exitCode, 0);
        auto archive = openArchive({file});
        QVERIFY(archive->load());

        Outcome all;
        archive->extractAll(work + QStringLiteral("/out"), recordInto(all));
        QTRY_VERIFY_WITH_TIMEOUT(all.called, jobTimeoutMs);
        QVERIFY(all.success);
        // The source as extracted: without the junk file, the folder dated as stored.
        const QDateTime folderDate = QFileInfo(work + QStringLiteral("/top/b")).lastModified();
        QFile::remove(work + QStringLiteral("/top/b/.DS_Store"));
        FileWrites::setModificationDate(work + QStringLiteral("/top/b"), folderDate);
        QCOMPARE(treeDifference(work + QStringLiteral("/top"), work + QStringLiteral("/out/top")), QString());

        // Merging into a folder that already holds keep.txt: the folder is not replaced, so
        // keep.txt stays beside the two extracted files.
        const QString merged = work + QStringLiteral("/merge/a");
        writeFile(merged + QStringLiteral("/keep.txt"), "kept");
        QHash<QString, QString> map;
        QList<KLVArchiveNodeRef> nodes;
        for (const char *entry : {"top/a/", "top/a/1.txt", "top/a/2.txt"}) {
            nodes << archive->root->find(QString::fromLatin1(entry));
            // mid(5) drops "top/a", so "top/a/1.txt" maps to merged + "/1.txt" and the folder
            // "top/a/" to merged + "/".
            map.insert(QString::fromLatin1(entry), merged + QString::fromLatin1(entry).mid(5));
        }
        Outcome merge;
        archive->extractEntries(nodes, 2, map, false, recordInto(merge));
        QTRY_VERIFY_WITH_TIMEOUT(merge.called, jobTimeoutMs);
        QVERIFY(merge.success);
        QCOMPARE(QDir(merged).entryList(QDir::Files),
                 (QStringList {QStringLiteral("1.txt"), QStringLiteral("2.txt"), QStringLiteral("keep.txt")}));
    }

    void longNameListsGoThroughListFiles()
    {
        // Thousands of long names: too many for 7zz's command line.
        const QString work = path(QStringLiteral("lists"));
        // Each name pads to 40 letters, so "nnn…-1999.txt" is 49 characters, with two thousand
        // under keep and two thousand hidden siblings.
        const QString padding(40, u'n');
        for (int i = 0; i < 2000; ++i) {
            writeFile(work + QStringLiteral("/src/keep/%1-%2.txt").arg(padding).arg(i), QByteArray::number(i));
            writeFile(work + QStringLiteral("/src/.hidden-%1-%2").arg(padding).arg(i), "hidden");
        }

        // Creation leaves out what the clean options say, by a list of names.
        const QString file = work + QStringLiteral("/lists.7z");
        KLVArchive::CompressOptions options;
        options.files = {work + QStringLiteral("/src")};
        options.format = KLVArchiveFormat::sevenz;
        // The hidden option leaves out the 2000 ".hidden-" files, so only the 2000 under keep are
        // stored.
        options.cleanOptions = {KLVArchiveCleanOption::hidden};
        Outcome made;
        openArchive({file})->compress(options, recordInto(made));
        QTRY_VERIFY_WITH_TIMEOUT(made.called, jobTimeoutMs);
        QVERIFY(made.success);
        auto archive = openArchive({file});
        QVERIFY(archive->load());
        QCOMPARE(archive->fileCount, 2000u);

        // Extracting all files but one names them in a list.
        QHash<QString, QString> map;
        QList<KLVArchiveNodeRef> nodes;
        const QString out = work + QStringLiteral("/out");
        // Every child but the "-0.txt" file is chosen, each mapped flat into out by its name
        // alone.
        for (const KLVArchiveNodeRef &node : archive->root->find(QStringLiteral("src/keep/"))->children()) {
            if (node->name() == padding + QStringLiteral("-0.txt"))
                continue;
            nodes << node;
            map.insert(*node->path(), out + u'/' + *node->name());
        }
        Outcome extracted;
        archive->extractEntries(nodes, 0, map, false, recordInto(extracted));
        QTRY_VERIFY_WITH_TIMEOUT(extracted.called, jobTimeoutMs);
        QVERIFY(extracted.success);
        const QStringList written = QDir(out).entryList(QDir::Files);
        // 1999 files: all but the one left out.
        QCOMPARE(written.size(), 1999);
        QVERIFY(!written.contains(padding + QStringLiteral("-0.txt")));
    }

    // The archive's files are renamed so that one climbs, one starts at the root, one climbs after
    // a folder and one passes through the link d to the outside folder.
    void hostileNamesStayInsideTheTarget()
    {
        const QString work = path(QStringLiteral("hostile"));
        const QString outside = work + QStringLiteral("/outside");
        QDir().mkpath(outside);
        for (const char *name : {"f1", "f2", "f3", "f4"})
            writeFile(work + QStringLiteral("/in/") + QLatin1String(name), name);
        QVERIFY(QFile::link(outside, work + QStringLiteral("/in/d")));
        const QString archive = work + QStringLiteral("/hostile.7z");
        // -snl keeps d as a link in the archive.
        QCOMPARE(
            sevenZip({"a", "-snl", "--", archive, "f1", "f2", "f3", "f4", "d"}, work + QStringLiteral("/in")).exitCode,
            0);
        // Climbing, absolute, and a file meant to be written through the link d.
        const QString absolute = outside + QStringLiteral("/abs");
        // rn pairs each old name with a new one: f1 to "../../x", f2 to an absolute path in
        // outside, f3 to "a/../../z", f4 to "d/evil".
        QCOMPARE(
            sevenZip({"rn", "--", archive, "f1", "../../x", "f2", absolute, "f3", "a/../../z", "f4", "d/evil"}, work)
                .exitCode,
            0);

        auto opened = openArchive({archive});
        QVERIFY(opened->load());
        // Extraction puts the contents in a folder named after the archive, "hostile", inside this
        // target, as the paths below show.
        const QString target = work + QStringLiteral("/out/deeper");
        Outcome outcome;
        opened->extractAll(target, recordInto(outcome));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.called, jobTimeoutMs);
        // The link d leads out: it is not made and the job fails; the rest is extracted.
        QVERIFY(!outcome.success);
        const QString extracted = target + QStringLiteral("/hostile");
        // Nothing reached outside, neither by the absolute name nor through d.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/x")));
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/out/x")));
        // Climbing parts are dropped: "../../x" lands as x and "a/../../z" as a/z inside the
        // extracted folder, and the absolute name is made below it, rooted there.
        QVERIFY(QFileInfo(extracted + QStringLiteral("/x")).isFile());
        QVERIFY(QFileInfo(extracted + QStringLiteral("/a/z")).isFile());
        QVERIFY(QFileInfo(extracted + absolute).isFile());
        QVERIFY(!QFileInfo(extracted + QStringLiteral("/d")).isSymLink());
        // Nothing of the private working folder is left.
        QCOMPARE(QDir(extracted).entryList({QStringLiteral(".pelkor*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // Links are made where they lead inside the output, "../" or not, as
    // from a zip or a tar; the others are refused with the program's text.
    void onlyLinksThatKeepInsideAreMade()
    {
        // Six links: three that resolve inside top are made; one climbing out of the output, one
        // absolute and "b/../../x" are refused, while every plain file is still extracted.
        const QString work = path(QStringLiteral("links"));
        writeFile(work + QStringLiteral("/in/top/a.txt"), "a");
        writeFile(work + QStringLiteral("/in/top/lib/libx.so.1"), "x");
        writeFile(work + QStringLiteral("/in/top/z.txt"), "z");
        QVERIFY(QDir().mkpath(work + QStringLiteral("/in/top/dir")));
        const QList<std::pair<QString, QString>> links {{"top/in", "a.txt"},
                                                        {"top/dir/link", "../a.txt"},
                                                        {"top/dir/libx.so", "../lib/libx.so.1"},
                                                        {"top/out", "../../x"},
                                                        {"top/abs", "/etc/passwd"},
                                                        {"top/dir/twist", "b/../../x"}};
        for (const auto &[name, target] : links)
            QVERIFY(QFile::link(target, work + QStringLiteral("/in/") + name));
        const QString archive = work + QStringLiteral("/links.7z");
        QCOMPARE(sevenZip({"a", "-snl", "--", archive, "top"}, work + QStringLiteral("/in")).exitCode, 0);
        Outcome outcome;
        QString error;
        // extractWhole returns true here: the archive listed and the job ended, with its error
        // text kept.
        QVERIFY(extractWhole(archive, work + QStringLiteral("/out"), outcome, error));
        QVERIFY(!outcome.success);
        const QString extracted = work + QStringLiteral("/out/top");
        for (const char *made : {"in", "dir/link", "dir/libx.so"}) {
            const QFileInfo link(extracted + u'/' + QLatin1String(made));
            // A link that, followed, is a regular file: its target was extracted too.
            QVERIFY2(link.isSymLink() && link.isFile(), made);
        }
        // symLinkTarget resolves "../lib/libx.so.1" to its absolute place in the output.
        QCOMPARE(QFileInfo(extracted + QStringLiteral("/dir/libx.so")).symLinkTarget(),
                 extracted + QStringLiteral("/lib/libx.so.1"));
        for (const char *refused : {"out", "abs", "dir/twist"})
            QVERIFY2(!QFileInfo(extracted + u'/' + QLatin1String(refused)).isSymLink(), refused);
        // The error names the refused link by its path under top and says why it was refused.
        QVERIFY2(error.startsWith(QStringLiteral("The link top/"))
                     && error.endsWith(QStringLiteral(" points outside the destination folder.")),
                 qPrintable(error));
        QVERIFY(QFileInfo(extracted + QStringLiteral("/z.txt")).isFile());
    }

    void passwordsAreCheckedInFullAndOnlyRightOnesRemembered_data()
    {
        // Columns: the switches and whether the names stay hidden until the password is known.
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("namesHidden");
        QTest::newRow("encrypted names") << QStringList {"-psecret", "-mhe=on"} << true;
        QTest::newRow("encrypted data") << QStringList {"-psecret"} << false;
    }

    void passwordsAreCheckedInFullAndOnlyRightOnesRemembered()
    {
        QFETCH(QStringList, switches);
        QFETCH(bool, namesHidden);
        // With autosave on and an empty cache, only a password that passes is stored.
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);
        KLVConf::cache_entered_archive_passwords.setValue({});
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        auto archive
            = openArchive({archiveSource(QStringLiteral("password-") + name + QStringLiteral(".7z"), switches)});

        QVERIFY(archive->load());
        QVERIFY(archive->needsPassword());
        // With names encrypted nothing is listed before the password; with data alone everything
        // is.
        QCOMPARE(archive->root->children().isEmpty(), namesHidden);
        // "secre" and "secret " with a trailing space are refused as well, so the check covers the
        // whole text.
        for (const QString &wrong : {QStringLiteral("wrong"), QStringLiteral("secre"), QStringLiteral("secret ")}) {
            archive->setPassword(wrong);
            QVERIFY2(archive->needsPassword(), qPrintable(wrong));
        }
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList());

        archive->setPassword(QStringLiteral("secret"));
        QVERIFY(!archive->needsPassword());
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList {QStringLiteral("secret")});
        // The right password lists all six files.
        QVERIFY(archive->load());
        QCOMPARE(archive->fileCount, 6u);
    }

    void failedEntriesFailTheJob()
    {
        // A wrong password for data that was never checked.
        auto encrypted = openArchive({archiveSource(QStringLiteral("failing.7z"), {"-psecret"})});
        // The listing needs no password for data alone, so the wrong one set afterwards shows only
        // when extracting.
        QVERIFY(encrypted->load());
        encrypted->setPassword(QStringLiteral("wrong"));
        Outcome wrong;
        encrypted->extractAll(path(QStringLiteral("failing")), recordInto(wrong));
        QTRY_VERIFY_WITH_TIMEOUT(wrong.called, jobTimeoutMs);
        QVERIFY(!wrong.success);

        // A damaged byte in stored data.
        const QString work = path(QStringLiteral("crc"));
        writeFile(work + QStringLiteral("/in/plain.txt"), QByteArray(4000, 'p'));
        const QString damaged = work + QStringLiteral("/damaged.7z");
        // -mx0 stores the 4000 bytes as they are; the listing still loads after the damage below,
        // and the overwritten byte is found only when extracting.
        QCOMPARE(sevenZip({"a", "-mx0", "--", damaged, "plain.txt"}, work + QStringLiteral("/in")).exitCode, 0);
        {
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(100));
            QVERIFY(file.write("X", 1) == 1);
        }
        auto archive = openArchive({damaged});
        QVERIFY(archive->load());
        Outcome crc;
        archive->extractAll(work + QStringLiteral("/out"), recordInto(crc));
        QTRY_VERIFY_WITH_TIMEOUT(crc.called, jobTimeoutMs);
        QVERIFY(!crc.success);
        // The file that failed its check is not left behind.
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/out/plain.txt")));
    }

    void failuresNameTheEntryNotTheWorkingFolder()
    {
        // A file "a" and a file "a/b.txt", added one after the other: 7zz
        // cannot make the second where the first is.
        const QString work = path(QStringLiteral("blocked"));
        writeFile(work + QStringLiteral("/one/a"), "file");
        writeFile(work + QStringLiteral("/one/o.txt"), "o");
        writeFile(work + QStringLiteral("/two/a/b.txt"), "in");
        const QString archive = work + QStringLiteral("/blocked.7z");
        // First "a" as a file with o.txt, then a second run adds "a/b.txt" to the same archive.
        QCOMPARE(sevenZip({"a", "--", archive, "a", "o.txt"}, work + QStringLiteral("/one")).exitCode, 0);
        QCOMPARE(sevenZip({"a", "--", archive, "a/b.txt"}, work + QStringLiteral("/two")).exitCode, 0);
        Outcome outcome;
        QString error;
        QVERIFY(extractWhole(archive, work + QStringLiteral("/out"), outcome, error));
        QVERIFY(!outcome.success);
        // The error names the entry as stored, "a/b.txt", and no path in the private working
        // folder.
        QVERIFY2(error.contains(QStringLiteral(": a/b.txt")), qPrintable(error));
        QVERIFY2(!error.contains(QStringLiteral(".pelkor")), qPrintable(error));
        // o.txt is still extracted.
        QVERIFY(QFileInfo(work + QStringLiteral("/out/blocked/o.txt")).isFile());
    }

    void createdArchivesCheckOut_data()
    {
        // Columns: compression level, the solid value for the options' extra map (left out when
        // invalid), the encryption mode as a number, the volume size in bytes, the method 7zz must
        // list and whether it lists the archive as solid. Only the Boolean false turns solid off:
        // the text "no" is none, so that row stays solid.
        QTest::addColumn<int>("level");
        QTest::addColumn<QVariant>("solid");
        QTest::addColumn<int>("encrypt");
        QTest::addColumn<qulonglong>("volumeSize");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("solidListed");
        const QVariant absent;
        QTest::newRow("stored, not solid") << 0 << QVariant(false) << 0 << 0ull << "Copy" << false;
        QTest::newRow("best, solid by default") << 5 << absent << 0 << 0ull << "LZMA2" << true;
        QTest::newRow("solid unless a Boolean") << 3 << QVariant(QStringLiteral("no")) << 0 << 0ull << "LZMA2" << true;
        QTest::newRow("encrypted data") << 1 << absent << 1 << 0ull << "7zAES" << true;
        QTest::newRow("encrypted names") << 3 << absent << 2 << 0ull << "7zAES" << true;
        // 1500-byte volumes at level 1.
        QTest::newRow("volumes") << 1 << absent << 0 << 1500ull << "LZMA2" << true;
    }

    void createdArchivesCheckOut()
    {
        QFETCH(int, level);
        QFETCH(QVariant, solid);
        QFETCH(int, encrypt);
        QFETCH(qulonglong, volumeSize);
        QFETCH(QString, method);
        QFETCH(bool, solidListed);

        // A junk file that the options leave out, in a copy of the source.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
        // The tag without spaces and commas names the folder: "stored, not solid" gives
        // "stored-not-solid".
        const QString work = path(QStringLiteral("create/") + name);
        QDir().mkpath(work);
        // A copy of the source, extracted by 7zz from an archive of it with links kept as links,
        // so junk is added without touching the shared tree.
        QCOMPARE(sevenZip({"x", "-snl", "-snld", "-o" + work, "--", archiveSource(QStringLiteral("copy.7z"), {})}, work)
                     .exitCode,
                 0);
        // The macOS temporary-files option must leave out ".DS_Store" and keep ".git", as the
        // expected names show.
        writeFile(work + QStringLiteral("/src/docs/.DS_Store"), "junk");
        writeFile(work + QStringLiteral("/src/docs/.git"), "kept");

        const QString target = work + QStringLiteral("/made.7z");
        auto archive = openArchive({target});
        KLVArchive::CompressOptions options;
        options.files = {work + QStringLiteral("/src")};
        options.cleanOptions = {KLVArchiveCleanOption::macos_tempfiles};
        options.format = KLVArchiveFormat::sevenz;
        options.level = KLVArchiveCompressLevel(level);
        options.encrypt = KLVArchiveEncryptMode(encrypt);
        if (encrypt != 0)
            options.password = QStringLiteral("pass word");
        options.volumeSize = volumeSize;
        // An invalid QVariant means no solid key at all, the "by default" rows.
        if (solid.isValid())
            options.extra.insert(KLVArchive::CompressOptions::solidKey, solid);

        RecordingMonitor monitor;
        auto shared = std::shared_ptr<RecordingMonitor>(&monitor, [](RecordingMonitor *) {});
        Outcome outcome;
        archive->compress(options, recordInto(outcome), shared);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.called, jobTimeoutMs);
        QVERIFY(outcome.success);
        QCOMPARE(monitor.titles.constFirst(), QStringLiteral("Preparing..."));
        QCOMPARE(monitor.events.constLast(), QStringLiteral("finish"));

        const QStringList volumes = volumesOf(work, QStringLiteral("made.7z"));
        const QString first = volumeSize > 0 ? volumes.value(0) : target;
        // Split output: more than two volumes, nothing at the plain target name, and every volume
        // but the last exactly volumeSize bytes.
        if (volumeSize > 0) {
            QVERIFY(volumes.size() > 2);
            QVERIFY(!QFileInfo::exists(target));
            for (const QString &volume : volumes.mid(0, volumes.size() - 1))
                QCOMPARE(QFileInfo(volume).size(), qint64(volumeSize));
        }
        // Nothing but the archive is left beside it.
        QCOMPARE(QDir(work).entryList({QStringLiteral(".pelkor-*")}, QDir::AllEntries | QDir::Hidden), QStringList());

        // The password goes to 7zz's prompt on standard input; only with names encrypted does
        // listing prompt, which the "Enter password" check relies on.
        const QByteArray input = encrypt != 0 ? QByteArrayLiteral("pass word\n") : QByteArray();
        const Run listing = sevenZip({"l", "-slt", "--", first}, work, input);
        QCOMPARE(listing.exitCode, 0);
        QVERIFY2(listing.output.contains(QStringLiteral("Method = ")) && listing.output.contains(method),
                 qPrintable(listing.output.left(800)));
        // 7zz writes "Solid = +" or "Solid = -" in its technical listing.
        QVERIFY(listing.output.contains(solidListed ? QStringLiteral("Solid = +") : QStringLiteral("Solid = -")));
        QCOMPARE(listing.output.contains(QStringLiteral("Enter password")), encrypt == 2);
        if (volumeSize > 0)
            QVERIFY(listing.output.contains(QStringLiteral("Volumes = %1").arg(volumes.size())));
        QStringList names = sevenZipNames(listing.output);
        names.sort();
        // Eleven names: the tree with ".git" and both links but without the junk file.
        QStringList expected {
            "src",           "src/Ünïcode 名.txt",  "src/a.txt",       "src/docs",  "src/docs/.git", "src/docs/b.txt",
            "src/docs/deep", "src/docs/deep/c.bin", "src/docs/uplink", "src/empty", "src/link"};
        expected.sort();
        QCOMPARE(names, expected);
        // 7zz's own test of the archive must pass too.
        QCOMPARE(sevenZip({"t", "--", first}, work, input).exitCode, 0);
    }

    void namesLoseTheSharedFolderOnlyAtTheirStart()
    {
        // The shared folder's path recurs inside a name.
        const QString base = path(QStringLiteral("prefix"));
        // With base "/tmp/x/prefix" the file is "/tmp/x/prefix/w/tmp/x/prefix/log": the shared
        // folder's path appears twice.
        const QString repeated = base + QStringLiteral("/w") + base + QStringLiteral("/log");
        writeFile(repeated, "log");
        const QString target = path(QStringLiteral("prefix.7z"));
        auto archive = openArchive({target});
        KLVArchive::CompressOptions options;
        options.files = {base + QStringLiteral("/w")};
        options.format = KLVArchiveFormat::sevenz;
        Outcome outcome;
        archive->compress(options, recordInto(outcome));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.called, jobTimeoutMs);
        QVERIFY(outcome.success);
        const Run listing = sevenZip({"l", "-slt", "--", target}, base);
        // Stored as "w/tmp/x/prefix/log" in that example: the prefix is removed once, at the start
        // only.
        QVERIFY(sevenZipNames(listing.output).contains(QStringLiteral("w") + base + QStringLiteral("/log")));
    }

    void encryptionWithoutAPasswordWritesNothing()
    {
        const QString target = path(QStringLiteral("nopassword.7z"));
        auto archive = openArchive({target});
        KLVArchive::CompressOptions options;
        options.files = {m_source};
        options.format = KLVArchiveFormat::sevenz;
        options.encrypt = KLVArchiveEncryptMode::data;
        Outcome outcome;
        archive->compress(options, recordInto(outcome));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.called, jobTimeoutMs);
        QVERIFY(!outcome.success);
        // Not even an empty or partial file is left at the target.
        QVERIFY(!QFileInfo::exists(target));
    }

    void canceledJobsReportDoneAndLeaveNothingPartial()
    {
        const QString work = path(QStringLiteral("cancel"));
        // 48 MiB of random bytes, which barely compress, so the jobs below take long enough to be
        // canceled midway.
        writeFile(work + QStringLiteral("/in/big.bin"), randomBytes(48 * 1024 * 1024));

        // Canceled before anything was written: a file already at the target stays.
        const QString kept = work + QStringLiteral("/existing.7z");
        writeFile(kept, "earlier archive");
        KLVArchive::CompressOptions options;
        options.files = {work + QStringLiteral("/in")};
        options.format = KLVArchiveFormat::sevenz;
        options.level = KLVArchiveCompressLevel::highest;
        // Canceled before the job starts: it still ends as a success with a finish, and the older
        // file at the target is untouched.
        auto early = std::make_shared<RecordingMonitor>();
        early->cancel();
        Outcome first;
        openArchive({kept})->compress(options, recordInto(first), early);
        QTRY_VERIFY_WITH_TIMEOUT(first.called, jobTimeoutMs);
        QVERIFY(first.success);
        QCOMPARE(early->events.constLast(), QStringLiteral("finish"));
        QFile earlier(kept);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArrayLiteral("earlier archive"));

        // Canceled while 7zz writes volumes: no volume and no working file
        // stays, and the volumes of an earlier set are as they were.
        const QStringList earlierSet {work + QStringLiteral("/split.7z.001"), work + QStringLiteral("/split.7z.002")};
        for (const QString &volume : earlierSet)
            writeFile(volume, volume.toUtf8());
        // 1 MiB volumes, so the 48 MiB file would fill many.
        options.volumeSize = 1024 * 1024;
        // Asked once after listing and once per file, then at 7zz's first step.
        auto midway = std::make_shared<CancelingMonitor>(3);
        Outcome second;
        openArchive({work + QStringLiteral("/split.7z")})->compress(options, recordInto(second), midway);
        QTRY_VERIFY_WITH_TIMEOUT(second.called, jobTimeoutMs);
        QVERIFY(second.success);
        // True here in any case, as this call also counts past 3.
        QVERIFY(midway->isCanceled());
        // Only the two earlier volumes remain, hidden working files included in the search, and
        // both keep their contents.
        QCOMPARE(QDir(work).entryList({QStringLiteral("*split*")}, QDir::Files | QDir::Hidden),
                 QStringList({"split.7z.001", "split.7z.002"}));
        for (const QString &volume : earlierSet) {
            QFile file(volume);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), volume.toUtf8());
        }

        // Canceled extraction: done, and the private working folder is gone.
        const QString big = work + QStringLiteral("/big.7z");
        QCOMPARE(sevenZip({"a", "-mx1", "--", big, "big.bin"}, work + QStringLiteral("/in")).exitCode, 0);
        auto archive = openArchive({big});
        QVERIFY(archive->load());
        // Asked for the one entry and before 7zz starts, then at its first step.
        auto extracting = std::make_shared<CancelingMonitor>(2);
        Outcome third;
        archive->extractAll(work + QStringLiteral("/out"), recordInto(third), extracting);
        QTRY_VERIFY_WITH_TIMEOUT(third.called, jobTimeoutMs);
        QVERIFY(third.success);
        QVERIFY(extracting->isCanceled());
        // Nothing in out: no private working folder and no partial big.bin.
        QCOMPARE(QDir(work + QStringLiteral("/out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    void removalReloadsTheArchiveAtItsOwnPath()
    {
        // Removal on an archive with encrypted names: afterwards the archive, loaded with the
        // password it already has, lists five files at its own path and keeps meta encryption.
        const QString file = archiveSource(QStringLiteral("removal.7z"), {"-psecret", "-mhe=on"});
        auto archive = openArchive({file});
        archive->setPassword(QStringLiteral("secret"));
        QVERIFY(archive->load());
        const KLVArchiveNodeRef removed = archive->root->find(QStringLiteral("src/docs/b.txt"));
        QVERIFY(removed);
        RecordingMonitor monitor;
        auto shared = std::shared_ptr<RecordingMonitor>(&monitor, [](RecordingMonitor *) {});
        Outcome outcome;
        archive->removeNodes({removed}, recordInto(outcome), shared);
        // Waits for both the completion and the monitor's finish, as either may come first.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.called && monitor.events.contains(QStringLiteral("finish")), jobTimeoutMs);
        QVERIFY(outcome.success);
        QCOMPARE(monitor.titles.constFirst(), QStringLiteral("Prepare removing..."));

        archive->taskQueue->sync([] {});
        QVERIFY(archive->load());
        // The archive is read from its own path, not from a working copy.
        QCOMPARE(archive->k7archive()->paths(), QStringList {file});
        QVERIFY(!archive->root->find(QStringLiteral("src/docs/b.txt")));
        QVERIFY(archive->root->find(QStringLiteral("src/docs/deep/c.bin")));
        QCOMPARE(archive->fileCount, 5u);
        QCOMPARE(archive->encrypted, KLVArchiveEncryptMode::meta);
        // No private working file is left among the fixtures.
        QCOMPARE(
            QDir(path(QStringLiteral("fixtures"))).entryList({QStringLiteral(".pelkor-*")}, QDir::Files | QDir::Hidden),
            QStringList());
    }

    // A relative path is the working folder's, not that of 7zz, which runs
    // in the entries' folder.
    void relativePathsAreTheWorkingFoldersOwn()
    {
        const QString work = path(QStringLiteral("relative"));
        writeFile(work + QStringLiteral("/in/file.txt"), "data");
        QVERIFY(QDir().mkpath(work + QStringLiteral("/out")));
        const QString previous = QDir::currentPath();
        // The current folder becomes work, so "out/made.7z" means work/out/made.7z; the guard puts
        // the previous one back however the test ends.
        QVERIFY(QDir::setCurrent(work));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

        const K7Archive::Ref made = K7Archive::initWithPath(QStringLiteral("out/made.7z"));
        const QList<K7ArchiveEntry::Ref> entries {K7ArchiveEntry::archiveEntryWithFileName(
            QStringLiteral("file.txt"), work + QStringLiteral("/in/file.txt"))};
        QVERIFY2(made->createWithEntries(entries, true, std::nullopt, false, 1, 0, nullptr),
                 qPrintable(made->lastError()));
        QVERIFY(QFileInfo(work + QStringLiteral("/out/made.7z")).isFile());
        // Nothing new next to the entry: only file.txt is there.
        QCOMPARE(QDir(work + QStringLiteral("/in")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {QStringLiteral("file.txt")});
        // Opening again without a password finds the one entry.
        QVERIFY(made->openWithPassword(std::nullopt));
        QCOMPARE(made->entryCount(), 1);
    }

    // Jobs the 7z engine does not supply still end, and say why.
    void addingAndCleaningEndAsFailed()
    {
        auto archive = openArchive({archiveSource(QStringLiteral("unsupplied.7z"), {})});
        QVERIFY(archive->load());
        // Both jobs capture the archive by reference; each must end as a failure with an error
        // text.
        const QList<std::function<void(KLVCompletion)>> jobs {
            [&](KLVCompletion done) { archive->addFiles(std::nullopt, {m_source + QStringLiteral("/a.txt")}, done); },
            [&](KLVCompletion done) { archive->clean({KLVArchiveCleanOption::macos_tempfiles}, done); }};
        for (const auto &job : jobs) {
            Outcome outcome;
            job(recordInto(outcome));
            QTRY_VERIFY_WITH_TIMEOUT(outcome.called, jobTimeoutMs);
            QVERIFY(!outcome.success);
            QVERIFY(!archive->lastError().isEmpty());
        }
    }

    // A program killed while 7zz runs takes 7zz with it.
    void sevenZipDiesWithTheProgram()
    {
        const QString pidFile = path(QStringLiteral("orphan/pid"));
        const QString held = path(QStringLiteral("orphan/held"));
        const QString go = path(QStringLiteral("orphan/go"));
        const QString standIn = path(QStringLiteral("orphan/7zz"));
        // The script keeps held open on descriptor 3, spins until go exists, writes its own number
        // to pidFile and then spins for ever, so it ends only when killed.
        writeFile(held, "");
        // Confined as 7zz is, it can start no other program. In a process
        // namespace of its own its number there tells nothing: it is found
        // by the file it holds open, and then lets the job die.
        writeFile(standIn,
                  QStringLiteral("#!/bin/sh\nexec 3< '%1'\nwhile [ ! -e '%2' ]; do :; done\necho $$ > '%3'\n"
                                 "while :; do :; done\n")
                      .arg(held, go, pidFile)
                      .toUtf8());
        QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess killed;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PELKOR_7ZZ"), standIn);
        killed.setProcessEnvironment(environment);
        // The helper program this test is built with gets "7zz" and pidFile; it must end by
        // crashing while the script still runs.
        killed.start(QStringLiteral(PELKOR_KILLED_JOB), {QStringLiteral("7zz"), pidFile});
        pid_t orphan = 0;
        // The script is found by the held file, whatever its number in its own namespace; go is
        // written only once it is found.
        QVERIFY(QTest::qWaitFor([&] { return (orphan = holding(held)) > 0; }, jobTimeoutMs));
        writeFile(go, "");
        QVERIFY(killed.waitForFinished(jobTimeoutMs));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);

        // Gone, or a corpse its new parent has yet to collect.
        const auto ended = [orphan] {
            // In a stat file the state follows the name in parentheses; " Z " marks a zombie, and
            // a file that can no longer be opened means the process is gone.
            QFile status(QStringLiteral("/proc/%1/stat").arg(orphan));
            return !status.open(QIODevice::ReadOnly) || status.readAll().contains(") Z ");
        };
        const bool died = QTest::qWaitFor(ended, 20000);
        // Killed here if it lived on, so a failure leaves no spinning process behind.
        if (!died)
            ::kill(orphan, SIGKILL);
        QVERIFY(died);
    }

    void withoutSevenZipNothingOpens()
    {
        const QString file = archiveSource(QStringLiteral("missing.7z"), {});
        // A program path that does not exist: the load fails with a start error.
        K7Archive::setProgram(path(QStringLiteral("no/such/7zz")));
        auto archive = openArchive({file});
        QVERIFY(!archive->load());
        QVERIFY(archive->k7archive()->lastError().contains(QStringLiteral("could not be started")));

        K7Archive::setProgram(QString());
        // The environment variable naming 7zz is read too: a missing path there fails the load,
        // and once unset the default is found again.
        qputenv("PELKOR_7ZZ", QFile::encodeName(path(QStringLiteral("no/such/7zz"))));
        QVERIFY(!openArchive({file})->load());
        qunsetenv("PELKOR_7ZZ");
        QVERIFY(openArchive({file})->load());
    }

    void aListingThatEndsInAnErrorShowsNoEntries()
    {
        // 7zz lists every entry, then fails.
        // Confined as 7zz is, it can start no other program: it writes what
        // 7zz lists itself.
        const QString file = archiveSource(QStringLiteral("listed-then-failed.7z"), {});
        const Run listed = sevenZip({"l", "-slt", "--", file}, m_scratch.path());
        QCOMPARE(listed.exitCode, 0);
        // The listing is wrapped in single quotes in the script, so it must hold none.
        QVERIFY(!listed.output.contains('\''));
        const QString failing = path(QStringLiteral("failing/7zz"));
        // The script prints 7zz's real listing, then exits with status 2.
        writeFile(failing, ("#!/bin/sh\nprintf '%s' '" + listed.output + "'\nexit 2\n").toUtf8());
        QFile::setPermissions(failing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        K7Archive::setProgram(failing);
        auto archive = openArchive({file});
        QVERIFY(!archive->load());
        // Nothing of the listing is kept after the failed exit: no nodes, no counts, no entries.
        QVERIFY(archive->root->children().isEmpty());
        QCOMPARE(archive->fileCount + archive->folderCount, 0u);
        QCOMPARE(archive->k7archive()->entryCount(), 0);
    }

    void aPathListedTwiceIsOneNode()
    {
        // A stand-in 7zz that lists one path twice, as an archive updated
        // in place can: the later entry stands for it.
        const QString listing = path(QStringLiteral("twice/7zz"));
        writeFile(listing,
                  "#!/bin/sh\nprintf '%s' '----------\n"
                  "Path = d/a.txt\nSize = 1\nAttributes = A -rw-r--r--\n\n"
                  "Path = d/b.txt\nSize = 2\nAttributes = A -rw-r--r--\n\n"
                  "Path = d/a.txt\nSize = 7\nAttributes = A -rw-r--r--\n\n'\n");
        QFile::setPermissions(listing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString file = path(QStringLiteral("twice/listed.7z"));
        writeFile(file, "7z");
        K7Archive::setProgram(listing);
        auto archive = openArchive({file});
        QVERIFY(archive->load());
        const KLVArchiveNodeRef folder = archive->root->find(QStringLiteral("d/"));
        QVERIFY(folder);
        // d holds a.txt once, beside b.txt.
        QCOMPARE(folder->children().size(), 2);
        const KLVArchiveNodeRef twice = archive->root->find(QStringLiteral("d/a.txt"));
        // The later entry wins: size 7 and tag 2, its place in the listing counting from 0.
        QCOMPARE(twice->size(), 7);
        QCOMPARE(twice->tag(), std::optional<qint64>(2));
    }

    void passwordsNeverReachTheCommandLine()
    {
        // A stand-in 7zz first on PATH that tells its arguments and fails:
        // confined as 7zz is, it can neither note them in a file nor run
        // the real one. Extracting is looked at in sevenZipRunsConfined.
        const QString bin = path(QStringLiteral("bin"));
        // The script prints each argument on its own line to standard error and exits with 2, so
        // every argument lands in the error text.
        writeFile(bin + QStringLiteral("/7zz"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >&2\nexit 2\n");
        QFile::setPermissions(bin + QStringLiteral("/7zz"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
        // PATH is put back however the test ends.
        const auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });

        const QString secret = QStringLiteral("s3cr3t-Word");
        // archiveSource runs /usr/bin/7zz by its full path, so the fixture is made by the real
        // program despite PATH.
        auto archive = openArchive({archiveSource(QStringLiteral("standin.7z"), {"-p" + secret, "-mhe=on"})});
        archive->setPassword(secret);
        QString seen = archive->k7archive()->lastError();
        QVERIFY(!archive->load());
        seen += u'\n' + archive->k7archive()->lastError();

        auto made = openArchive({path(QStringLiteral("standin-made.7z"))});
        KLVArchive::CompressOptions options;
        options.files = {m_source};
        options.format = KLVArchiveFormat::sevenz;
        options.encrypt = KLVArchiveEncryptMode::meta;
        options.password = secret;
        Outcome compressed;
        made->compress(options, recordInto(compressed));
        QTRY_VERIFY_WITH_TIMEOUT(compressed.called, jobTimeoutMs);
        QVERIFY(!compressed.success);
        seen += u'\n' + made->lastError() + u'\n';

        // Listing and writing went through it.
        for (const char *command : {"\nl\n", "\na\n"})
            QVERIFY2(seen.contains(QLatin1String(command)), qPrintable(seen));
        // "\nl\n" and "\na\n" are the list and add commands, each an argument on its own line, so
        // the script ran for both; the secret is in none of the texts.
        QVERIFY(!seen.contains(secret));
    }

    // 7zz runs within the reader's limits: no new privileges, the reader's
    // system-call filter, an address-space limit, none of the program's
    // environment and no descriptor but its standard streams. It is looked
    // at while it waits to open its archive, a named pipe the test fills
    // once it has looked.
    void sevenZipRunsConfined()
    {
        const QString secret = QStringLiteral("c0nfined-Word");
        const QString file = archiveSource(QStringLiteral("confined.7z"), {"-p" + secret});
        auto archive = openArchive({file});
        archive->setPassword(secret);
        QVERIFY(archive->load());
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray content = original.readAll();
        original.close();
        // The archive becomes a named pipe: opening it for reading blocks until the test opens it
        // for writing, so 7zz can be looked at while it waits.
        QVERIFY(QFile::remove(file) && ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // Made-up DISPLAY and bus values, so their absence in 7zz's environment shows the
        // environment was not passed on; the guard puts the old ones back.
        qputenv("DISPLAY", ":77");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
        const auto restore = qScopeGuard([&] {
            qputenv("DISPLAY", display);
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        });

        Outcome outcome;
        archive->extractAll(path(QStringLiteral("confined-out")), recordInto(outcome));
        // The first 7zz of the job (it may list the archive again first)
        // waits in open() (system call 257) for the pipe's writer.
        pid_t waiting = 0;
        QTRY_VERIFY_WITH_TIMEOUT((waiting = sevenZipWaitingToOpen()) > 0, jobTimeoutMs);
        const auto proc = [waiting](const char *part) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(waiting).arg(QLatin1String(part)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray status = proc("status");
        // NoNewPrivs 1 and Seccomp 2, the filter mode, in the process's status.
        QVERIFY2(status.contains("NoNewPrivs:\t1\n") && status.contains("Seccomp:\t2\n"), status.constData());
        // A sanitizer's shadow memory leaves a sanitized build without the limit.
        if (ReaderLimits::limitsAddressSpace())
            QVERIFY2(proc("limits").contains("Max address space         4294967296"), proc("limits").constData());
        const QByteArray environment = proc("environ");
        QVERIFY(!environment.contains("DISPLAY=") && !environment.contains("DBUS_SESSION_BUS_ADDRESS="));
        QCOMPARE(QDir(QStringLiteral("/proc/%1/fd").arg(waiting)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList {"0", "1", "2"}));
        QVERIFY(!proc("cmdline").contains(secret.toUtf8()));
        if (userNamespacesAllowed()) {
            // Namespaces of its own, a root that shows the archive but
            // nothing else of the person's, and its threads capped there.
            const auto space = [](const QString &process, const char *kind) {
                // Each /proc/<pid>/ns link names a namespace; text that differs from this
                // process's own means 7zz is in another one.
                const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/ns/%2").arg(process, kind));
                char target[64] = {};
                return QByteArray(target,
                                  int(std::max<ssize_t>(0, ::readlink(link.constData(), target, sizeof target))));
            };
            for (const char *kind : {"user", "mnt", "pid", "net", "ipc"})
                QVERIFY2(space(QString::number(waiting), kind) != space(QStringLiteral("self"), kind), kind);
            const QString root = QStringLiteral("/proc/%1/root").arg(waiting);
            // Through 7zz's root the archive's own path exists, while /etc/passwd and the source
            // tree do not.
            QVERIFY(QFileInfo::exists(root + file));
            QVERIFY(!QFileInfo::exists(root + QStringLiteral("/etc/passwd")));
            QVERIFY(!QFileInfo::exists(root + m_source));
            // Twice the online processors plus 16, as both soft and hard limits: with 4
            // processors, 24.
            const QString cap = QString::number(2 * std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)) + 16);
            const QByteArray limits = proc("limits");
            QVERIFY2(QRegularExpression(QStringLiteral("Max processes +%1 +%1 ").arg(cap))
                         .match(QString::fromLatin1(limits))
                         .hasMatch(),
                     limits.constData());
        }

        // Every 7zz of the job gets the archive; read from a pipe, it may
        // not take it for one, and the job ends either way.
        while (!outcome.called) {
            // Each pass opens the pipe for writing, which waits for a reader, gives it the whole
            // archive and closes it; the next pass starts once the job ended or another 7zz waits
            // to open.
            QFile pipe(file);
            QVERIFY(pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            pipe.write(content);
            pipe.close();
            QVERIFY(QTest::qWaitFor([&] { return outcome.called || sevenZipWaitingToOpen() > 0; }, jobTimeoutMs));
        }
    }

    // A taken-over 7zz that makes threads without end gets no more than two
    // for each processor and 16 more. The kernel does not hold root to a
    // process count: run as root, the test runs 7zz as an ordinary user.
    void sevenZipsThreadsAreCapped()
    {
        if (!userNamespacesAllowed())
            QSKIP("The system lets no ordinary process make user namespaces, in which the cap is set.");
        if (!QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
            QSKIP("The stand-in that makes threads needs /usr/bin/python3.");
        // Reachable by the ordinary user too, outside the test's own folder.
        QTemporaryDir reachable(QStringLiteral("/tmp/pelkor-threads-XXXXXX"));
        // A folder of mode 0755 under /tmp, so the user the child may switch to can reach the
        // script.
        QVERIFY(reachable.isValid() && ::chmod(QFile::encodeName(reachable.path()).constData(), 0755) == 0);
        const QByteArray standIn = QFile::encodeName(reachable.filePath(QStringLiteral("7zz")));
        // The script starts up to 2000 threads that wait on one event, stops at the first it
        // cannot make, prints how many it made and releases them.
        writeFile(QFile::decodeName(standIn),
                  "#!/usr/bin/python3\n"
                  "import threading\n"
                  "made, stop = 0, threading.Event()\n"
                  "try:\n"
                  "    for _ in range(2000):\n"
                  "        threading.Thread(target=stop.wait, daemon=True).start()\n"
                  "        made += 1\n"
                  "except RuntimeError:\n"
                  "    pass\n"
                  "print(made)\n"
                  "stop.set()\n");
        QVERIFY(::chmod(standIn.constData(), 0755) == 0);
        const QByteArray launcher = QFile::encodeName(ReaderProgram::path());
        const QByteArray parent = QByteArray::number(::getpid());
        int output[2] = {-1, -1};
        // Close-on-exec keeps both pipe ends out of the program the child runs; dup2 gives
        // standard output a copy without that flag, so only it survives the exec.
        QVERIFY(::pipe2(output, O_CLOEXEC) == 0);
        const bool root = ::geteuid() == 0;
        const pid_t child = ::fork();
        // In the child: standard output into the pipe and, when running as root, supplementary
        // groups cleared and group and user set to 65534 before the reader starts; 125 marks a
        // failure there, 127 an exec that returned.
        if (child == 0) {
            if (::dup2(output[1], STDOUT_FILENO) < 0
                || (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)))
                ::_exit(125);
            ::execl(launcher.constData(), launcher.constData(), parent.constData(), "7zz", "0", "--",
                    standIn.constData(), nullptr);
            ::_exit(127);
        }
        ::close(output[1]);
        // The parent's write end is closed first, so readAll ends once the child and what it runs
        // close theirs.
        QFile said;
        QVERIFY(said.open(output[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        const QByteArray made = said.readAll().trimmed();
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // As root, 127 means the reader could not be executed as that user, and the test is
        // skipped.
        if (root && WIFEXITED(status) && WEXITSTATUS(status) == 127)
            QSKIP("The reader cannot be run by an ordinary user from where it was built.");
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        const long cap = 2 * std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)) + 16;
        // At least one thread, and fewer than the cap.
        QVERIFY2(made.toInt() > 0 && made.toInt() < cap, made.constData());
    }

    // A system with neither Landlock nor user namespaces (as the launcher is
    // told to take this one for): 7zz does not run, and the job says why.
    void sevenZipWithNeitherLayerDoesNotRun()
    {
        // Tells the launcher to act as if neither Landlock nor user namespaces were present; the
        // guard removes it again.
        qputenv("PELKOR_TEST_READER_WITHOUT", "landlock,namespaces");
        const auto unset = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_WITHOUT"); });
        auto archive = openArchive({archiveSource(QStringLiteral("neither.7z"), {})});
        QVERIFY(!archive->load());
        const QString error = archive->k7archive()->lastError();
        QVERIFY2(error.contains(QStringLiteral("could not be started"))
                     && error.contains(QStringLiteral("neither Landlock (Linux 5.13 and later) nor user namespaces")),
                 qPrintable(error));
    }

    // A taken-over 7zz that lists without end, entry after entry or one line
    // that never ends, is stopped once it says more than the archive can
    // hold; the program keeps none of it.
    void aListingWithoutEndIsStopped_data()
    {
        // Two floods after a listing header: endless small entries, or one "Path = " line that
        // never ends.
        QTest::addColumn<QByteArray>("flood"); // the stand-in's loop
        QTest::newRow("entries") << QByteArray("i=0\nwhile :; do i=$((i+1)); printf 'Path = f%s\\nSize = 1\\n\\n' $i; done\n");
        // s starts at 16 letters and doubles 12 times: 16 × 4096 = 65536 letters per printf.
        QTest::newRow("one line") << QByteArray("s=xxxxxxxxxxxxxxxx\nfor n in 1 2 3 4 5 6 7 8 9 10 11 12; do s=$s$s; done\n"
                                                "printf 'Path = '\nwhile :; do printf %s $s; done\n");
    }

    void aListingWithoutEndIsStopped()
    {
        QFETCH(QByteArray, flood);
        // A folder of its own for each row.
        const QString work = path(QStringLiteral("listing-flood-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        writeFile(work + QStringLiteral("/in/a.txt"), "a\n");
        const QString archive = work + QStringLiteral("/a.7z");
        QCOMPARE(sevenZip({"a", "--", archive, "a.txt"}, work + QStringLiteral("/in")).exitCode, 0);
        const QString standIn = work + QStringLiteral("/bin/7zz");
        writeFile(standIn, "#!/bin/sh\nprintf 'Listing archive: a.7z\\n\\n--\\nPath = a.7z\\nType = 7z\\n\\n----------\\n'\n"
                               + flood);
        QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Every 7zz run goes to the script; the guard resets the program however the test ends.
        K7Process::setProgram(standIn);
        const auto restore = qScopeGuard([] { K7Process::setProgram(QString()); });

        // Peak resident memory restarts from now, so the check below covers the flooded listing.
        QVERIFY(resetPeakResident());
        auto opened = openArchive({archive});
        QVERIFY(!opened->load());
        // The load stops with the over-listed reason.
        QCOMPARE(opened->lastError(), ReadBudget::overListedReason());
        if (ReaderLimits::limitsAddressSpace())
            QVERIFY2(peakResidentBytes() < qint64(300) << 20,
                     qPrintable(QString::number(peakResidentBytes() >> 20) + " MB at most"));
        // The script's shell is stopped: no child running /usr/bin/dash is left.
        QTRY_COMPARE(childRunning(QStringLiteral("/usr/bin/dash")), 0);
    }

    // A taken-over 7zz that writes an archive (Compress, a Remove on a copy)
    // reads only what it was given and writes only in the new archive's
    // private folder, within the reading runs' limits. The stand-in probes
    // from inside, waits while the test looks at it, and reports.
    //
    // The same where the launcher takes the kernel for one without Landlock:
    // the namespaces' root alone keeps 7zz to its files.
    void writingRunsReachOnlyWhatTheyAreGiven_data()
    {
        // Columns: whether the run removes from a copy of an archive or compresses a new one, and
        // which layer the launcher acts without.
        QTest::addColumn<bool>("removing");
        QTest::addColumn<QByteArray>("without");
        QTest::newRow("compress") << false << QByteArray();
        QTest::newRow("remove on a copy") << true << QByteArray();
        QTest::newRow("compress, no Landlock") << false << QByteArray("landlock");
        QTest::newRow("remove on a copy, no Landlock") << true << QByteArray("landlock");
    }

    void writingRunsReachOnlyWhatTheyAreGiven()
    {
        QFETCH(bool, removing);
        QFETCH(QByteArray, without);
        const bool namespaced = userNamespacesAllowed();
        // Without Landlock, real or told, only namespaces confine 7zz, so the row is skipped where
        // those are not allowed.
        if ((!without.isEmpty() || ReaderLimits::landlockVersion() == 0) && !namespaced)
            QSKIP("The system lets no ordinary process make user namespaces: without Landlock 7zz does not run "
                  "here (sevenZipWithNeitherLayerDoesNotRun).");
        qputenv("PELKOR_TEST_READER_WITHOUT", without);
        const auto unsetWithout = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_WITHOUT"); });
        const QString work = path(QStringLiteral("writing-")
                                  + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
        writeFile(work + QStringLiteral("/in/chosen.txt"), "chosen\n");
        writeFile(work + QStringLiteral("/in/sibling.txt"), "sibling\n");
        writeFile(work + QStringLiteral("/out/existing.txt"), "existing\n");
        // old.7z holds both inputs; existing.txt sits where the new archive goes.
        const QString old = work + QStringLiteral("/out/old.7z");
        QCOMPARE(sevenZip({"a", "--", old, "chosen.txt", "sibling.txt"}, work + QStringLiteral("/in")).exitCode, 0);
        const QString standIn = work + QStringLiteral("/bin/7zz");
        // The script takes the argument after "--" as the archive to write, tries reading the
        // inputs, the old archive and /etc/passwd, writing beside it and into an existing file,
        // seeing names outside and writing the new archive, then marks ready, waits for go and
        // reports every result on standard error before exiting with 2.
        writeFile(standIn,
                  QStringLiteral(
                      "#!/bin/sh\n"
                      "for a; do [ \"$previous\" = -- ] && new=$a; previous=$a; done\n"
                      "probe() { if read -r line < \"$2\"; then r=\"$r $1=read\"; else r=\"$r $1=refused\"; fi; }\n"
                      "put() { if echo x >> \"$2\"; then r=\"$r $1=written\"; else r=\"$r $1=refused\"; fi; }\n"
                      "probe chosen %1/in/chosen.txt\n"
                      "probe sibling %1/in/sibling.txt\n"
                      "probe old %1/out/old.7z\n"
                      "probe system /etc/passwd\n"
                      "put beside %1/out/planted\n"
                      "put existing %1/out/existing.txt\n"
                      "seen() { if [ -e \"$2\" ]; then r=\"$r $1=seen\"; else r=\"$r $1=unseen\"; fi; }\n"
                      "seen sibling-name %1/in/sibling.txt\n"
                      "seen system-name /etc/passwd\n"
                      "seen program /proc/%2\n"
                      "put new \"$new\"\n"
                      "echo > \"$new.ready\"\n"
                      "while [ ! -e \"$new.go\" ]; do :; done\n"
                      "echo \"probes:$r\" >&2\n"
                      "exit 2\n")
                      .arg(work)
                      .arg(::getpid())
                      .toUtf8());
        QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        std::shared_ptr<KLVArchive> archive;
        Outcome outcome;
        const auto restore = qScopeGuard([] { K7Process::setProgram(QString()); });
        // Loaded with the real 7zz; only the removal runs the script.
        if (removing) {
            archive = openArchive({old});
            QVERIFY(archive->load());
            const KLVArchiveNodeRef removed = archive->root->find(QStringLiteral("sibling.txt"));
            QVERIFY(removed);
            K7Process::setProgram(standIn);
            archive->removeNodes({removed}, recordInto(outcome));
        } else {
            K7Process::setProgram(standIn);
            archive = openArchive({work + QStringLiteral("/out/new.7z")});
            KLVArchive::CompressOptions options;
            options.files = {work + QStringLiteral("/in/chosen.txt")};
            options.format = KLVArchiveFormat::sevenz;
            archive->compress(options, recordInto(outcome));
        }
        // The stand-in waits in the private folder beside the archive.
        QString ready;
        // Waits for the ready mark in the private folder under out, or for the job ending,
        // whichever comes first; an empty ready then shows the job's error.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(ready = findReady(work + QStringLiteral("/out"))).isEmpty() || outcome.called, jobTimeoutMs);
        QVERIFY2(!ready.isEmpty(), qPrintable(archive->lastError()));
        const QString go = ready.chopped(QStringLiteral(".ready").size()) + QStringLiteral(".go");
        // Writes go on any exit from the test, so a failed check does not leave the script
        // spinning.
        const auto release = qScopeGuard([&go] { QFile(go).open(QIODevice::WriteOnly); });
        // The script's shell, found among the children by its program.
        const pid_t running = childRunning(QStringLiteral("/usr/bin/dash"));
        QVERIFY(running > 0);
        const auto proc = [running](const char *part) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(running).arg(QLatin1String(part)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray status = proc("status");
        QVERIFY2(status.contains("NoNewPrivs:\t1\n") && status.contains("Seccomp:\t2\n"), status.constData());
        if (ReaderLimits::limitsAddressSpace())
            QVERIFY2(proc("limits").contains("Max address space         4294967296"), proc("limits").constData());
        // Releases the script, which reports and exits with 2, failing the job.
        writeFile(go, "");
        QTRY_VERIFY_WITH_TIMEOUT(outcome.called, jobTimeoutMs);
        QVERIFY(!outcome.success);

        // The report reaches lastError, which the checks read probe by probe.
        const QString error = archive->lastError();
        QVERIFY2(error.contains(QStringLiteral(" new=written")), qPrintable(error));
        // Compressing may read the chosen input; removal works on a copy of the archive and may
        // read no input file.
        QVERIFY2(error.contains(removing ? QStringLiteral(" chosen=refused") : QStringLiteral(" chosen=read")),
                 qPrintable(error));
        // The sibling not given, the old archive, system files, a new file beside the archive and
        // an existing one are refused in every row.
        for (const char *refused :
             {" sibling=refused", " old=refused", " system=refused", " beside=refused", " existing=refused"})
            QVERIFY2(error.contains(QLatin1String(refused)), qPrintable(error));
        // Names outside, and the program, are not there at all in the
        // namespaces' root (file rules do not hide a name).
        if (namespaced) {
            for (const char *unseen : {" sibling-name=unseen", " system-name=unseen", " program=unseen"})
                QVERIFY2(error.contains(QLatin1String(unseen)), qPrintable(error));
        }
        // Nothing was planted, and existing.txt keeps its one line.
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/out/planted")));
        QFile existing(work + QStringLiteral("/out/existing.txt"));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("existing\n"));
        // The private folder goes with the failed run.
        QCOMPARE(QDir(work + QStringLiteral("/out")).entryList({QStringLiteral(".pelkor-*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(Archive7zTest)
#include "Archive7zTest.moc"
