#include "ReaderProcess.h"
#include "ChildProcesses.h"
#include "Dispatch.h"
#include "KLVArchive.h"
#include "KLVArchiveDefault.h"
#include "PeakMemory.h"
#include "ProcessSetup.h"
#include "RarSamples.h"
#include "ReaderLimits.h"
#include "ReaderProtocol.h"
#include "RecordingMonitor.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace ReaderProtocol;

namespace {

constexpr auto faultVariable = "PELKOR_TEST_READER_FAULT";

// The test's own processes that still run: every reader it started and
// has not collected.
QList<pid_t> runningChildren()
{
    return descendantsOf(QStringLiteral("self"));
}

// The readers at work: the test's children but the idle one kept for the
// next pass.
QList<pid_t> workingReaders()
{
    QList<pid_t> found = runningChildren();
    const pid_t spare = ReaderProcess::spare();
    found.removeAll(spare);
    for (const pid_t within : descendantsOf(QString::number(spare)))
        found.removeAll(within);
    return found;
}

// How long a reader may take to start: a few milliseconds on a quiet
// machine, seconds on a busy one.
constexpr int readerStartLimit = 20000;

// Whether the child was started with the fault switch set. A child still
// being started shows the environment this process started with.
bool startedFaulty(pid_t child)
{
    QFile environment(QStringLiteral("/proc/%1/environ").arg(child));
    return environment.open(QIODevice::ReadOnly) && environment.readAll().contains(faultVariable);
}

// Whether a reader started with the fault switch set runs.
bool faultyReaderRuns()
{
    const QList<pid_t> children = runningChildren();
    return std::any_of(children.cbegin(), children.cend(), startedFaulty);
}

// A process's status line, split after the name's closing parenthesis since
// the name may hold spaces: the name, and the fields after it, the state first.
struct ProcessStat
{
    QByteArray name;
    QList<QByteArray> fields;
};

// The process's status line; nothing once it is gone.
std::optional<ProcessStat> processStat(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll().trimmed();
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return ProcessStat {};
    return ProcessStat {text.sliced(open + 1, close - open - 1), text.mid(close + 2).split(' ')};
}

// The processor time a process has used, in milliseconds: its user and
// system times, 11 and 12 fields after its state.
qint64 processorMs(const ProcessStat &stat)
{
    const QList<QByteArray> &fields = stat.fields;
    return fields.size() > 12 ? (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK) : 0;
}

// More processor time than any whole pass over the tests' small archives
// takes, a sanitized reader's start included.
constexpr qint64 spinningProcessorMs = 500;

// Whether a reader started with the fault switch set spins. A job may run a
// short pass before the faulty one (an extraction lists the archive again),
// whose reader, started with the switch too, ends at once: waiting for it
// would let a check see a reader and the next one see none.
bool faultyReaderSpins()
{
    const QList<pid_t> children = runningChildren();
    return std::any_of(children.cbegin(), children.cend(), [](pid_t child) {
        const std::optional<ProcessStat> stat = processStat(child);
        return stat && startedFaulty(child) && processorMs(*stat) >= spinningProcessorMs;
    });
}

// The test's children as a failure names them: each one's process id, name,
// state, processor time and whether it has the fault switch, and the spare's
// process id.
QString childrenReport()
{
    QStringList children;
    for (const pid_t child : runningChildren()) {
        const std::optional<ProcessStat> stat = processStat(child);
        children << (stat ? QStringLiteral("%1 (%2) %3, %4 ms%5")
                                .arg(QString::number(child), QString::fromLocal8Bit(stat->name),
                                     QString::fromLatin1(stat->fields.value(0)), QString::number(processorMs(*stat)),
                                     startedFaulty(child) ? QStringLiteral(", faulty") : QString())
                          : QStringLiteral("%1 gone").arg(child));
    }
    return QStringLiteral("children: %1; spare %2")
        .arg(children.join(QStringLiteral(", ")), QString::number(ReaderProcess::spare()));
}

// The test process's resident memory in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Whether the test process holds under 300 MB, so that what a reader used
// never showed in the program. A sanitizer keeps freed memory in quarantine:
// only a build without one can tell.
bool programMemoryStaysSmall()
{
    return !ReaderLimits::limitsAddressSpace() || residentBytes() < qint64(300) << 20;
}

// Whether the process is gone (or only waits to be collected).
bool ended(pid_t pid)
{
    const std::optional<ProcessStat> stat = processStat(pid);
    return !stat || stat->fields.value(0) == "Z";
}

// Runs the python script with the arguments (sys.argv[1:]): whether it
// succeeded.
bool python(const char *script, const QStringList &arguments)
{
    QProcess process;
    process.start("python3", QStringList {"-c", QString::fromUtf8(script)} + arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Ends this copy of the test program as the program ends: its event loop
// quits, then it waits for its workers for a while.
[[noreturn]] void quitAsTheProgramDoes()
{
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    Dispatch::pool().waitForDone(10000);
    std::exit(0);
}

// Starts a copy of this test program that runs one of its functions, told
// what to do by the environment variable.
void startCopy(QProcess &child, const char *function, const QString &variable, const QString &value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
}

// The process id the copy prints on a line of its own after the label
// ("reader 123"); 0 when it ends without one. What it printed is kept in `said`.
pid_t printedProcess(QProcess &child, const QByteArray &label, QByteArray &said)
{
    const auto lineEnd = [&] { return said.contains(label) ? said.indexOf('\n', said.indexOf(label)) : -1; };
    while (lineEnd() < 0 && child.waitForReadyRead(30000))
        said += child.readAllStandardOutput();
    if (lineEnd() < 0)
        return 0;
    const qsizetype at = said.indexOf(label) + label.size();
    return pid_t(said.mid(at, lineEnd() - at).toInt());
}

struct Listing
{
    std::optional<bool> loaded;
    QString error;
};

// Lists the archive as a window does; the wait is long, the budget's limits
// end a stuck reader well before it.
Listing list(const QString &path)
{
    Listing listing;
    const KLVArchive::Ref archive = KLVArchive::open(path);
    if (!archive)
        return listing;
    archive->loadAsync([&](bool loaded) { listing.loaded = loaded; });
    if (!QTest::qWaitFor([&] { return listing.loaded.has_value(); }, 60000))
        listing.error = QStringLiteral("the listing did not end");
    else
        listing.error = archive->lastError();
    return listing;
}

struct Extraction
{
    std::optional<bool> succeeded;
    QString error;
    bool canceled = false;
};

// Extracts the whole archive into the folder as a window does.
Extraction extractAll(const QString &archivePath, const QString &folder, const KLVProgressMonitorRef &monitor = {})
{
    Extraction extraction;
    const KLVArchive::Ref archive = KLVArchive::open(archivePath);
    if (!archive || !archive->load())
        return extraction;
    archive->extractAll(
        folder, [&](bool succeeded) { extraction.succeeded = succeeded; }, monitor);
    if (!QTest::qWaitFor([&] { return extraction.succeeded.has_value(); }, 60000))
        extraction.error = QStringLiteral("the extraction did not end");
    else
        extraction.error = archive->lastError();
    extraction.canceled = archive->lastJobCancelled();
    return extraction;
}

// The hidden files of ours below the folder.
QStringList hiddenFiles(const QString &folder)
{
    QStringList found;
    QDirIterator files(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        if (files.fileName().startsWith(QStringLiteral(".pelkor-")))
            found << files.filePath();
    }
    return found;
}

struct Rewrite
{
    std::optional<bool> succeeded;
    QString error;
    bool canceled = false;
};

// Removes the entry from the archive as a window does.
Rewrite removeEntry(const QString &archivePath, const QString &name, const KLVProgressMonitorRef &monitor = {})
{
    Rewrite rewrite;
    const KLVArchive::Ref archive = KLVArchive::open(archivePath);
    if (!archive || !archive->load())
        return rewrite;
    archive->removeNodes(
        {archive->root->find(name)}, [&](bool succeeded) { rewrite.succeeded = succeeded; }, monitor);
    if (!QTest::qWaitFor([&] { return rewrite.succeeded.has_value(); }, 60000))
        rewrite.error = QStringLiteral("the rewrite did not end");
    else
        rewrite.error = archive->lastError();
    rewrite.canceled = archive->lastJobCancelled();
    return rewrite;
}

// The names in the folder, hidden ones too.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The content of the file of that name somewhere below the folder; nothing
// when there is none.
std::optional<QByteArray> contentBelow(const QString &folder, const QString &name)
{
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        if (files.next().endsWith(u'/' + name))
            return contentOf(files.filePath());
    }
    return std::nullopt;
}

// Writes a ZIP with data before it: the stub of a self-extracting program
// ("program", the ZIP's offsets adjusted for it as such programs have them)
// or a whole tar ("tar").
const char *zipAfterScript = R"py(
import io, random, subprocess, sys, tarfile, zipfile
before, out = sys.argv[1], sys.argv[2]
body = io.BytesIO()
with zipfile.ZipFile(body, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('inside.txt', b'inside the zip\n' * 20)
    z.writestr('folder/deeper.txt', b'deeper')
if before == 'program':
    stub = b'\x7fELF\x02\x01\x01' + random.Random(7).randbytes(5000)
else:
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode='w') as t:
        info = tarfile.TarInfo('in-the-tar.txt'); info.size = 10
        t.addfile(info, io.BytesIO(b'tar member'))
    stub = tar.getvalue()
open(out, 'wb').write(stub + body.getvalue())
if before == 'program':
    subprocess.run(['zip', '-q', '-A', out], check=True)
)py";

CArchiveEntry entry(std::string name, mode_t mode)
{
    CArchiveEntry made;
    made.pathname = std::move(name);
    made.mode = mode;
    return made;
}

// A socket the test listens on, for a compromised reader to try: whether
// anything connected is seen without waiting.
class Listener
{
public:
    // A path-named (abstract: false) or abstract unix socket of the name.
    Listener(const QByteArray &name, bool abstract)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const int offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, name.constData(), size_t(name.size()));
        listen(reinterpret_cast<sockaddr *>(&address),
               socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1)), AF_UNIX);
    }
    // A TCP socket on 127.0.0.1, on a free port.
    Listener()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listen(reinterpret_cast<sockaddr *>(&address), sizeof address, AF_INET);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_socket); }

    bool listens() const { return m_listens; }
    int port() const { return m_port; }
    bool connected() const
    {
        const int accepted = ::accept4(m_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted >= 0)
            ::close(accepted);
        return accepted >= 0;
    }

private:
    void listen(const sockaddr *address, socklen_t size, int domain)
    {
        m_socket = ::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_listens = m_socket >= 0 && ::bind(m_socket, address, size) == 0 && ::listen(m_socket, 4) == 0;
    }

    int m_socket = -1;
    bool m_listens = false;
    int m_port = 0;
};

// What a compromised reader's report (the end of the job's error) says of
// each way out: its name and the errno it met (0: it got out).
QMap<QString, int> escapeReport(const QString &error)
{
    QMap<QString, int> rows;
    for (const QString &row : error.mid(error.lastIndexOf(u' ') + 1).split(u';', Qt::SkipEmptyParts)) {
        const QStringList parts = row.split(u'=');
        if (parts.size() == 2)
            rows.insert(parts[0], parts[1].toInt());
    }
    return rows;
}

// An allowed call as the pinned lists below write it: its name, then each
// condition on an argument as "aN==value" or "aN&mask==value" (in hex).
QString describe(const ReaderLimits::AllowedCall &call)
{
    QStringList conditions;
    for (const ReaderLimits::ArgumentRule &rule : call.arguments) {
        const QString value = QString::number(rule.value, 16);
        conditions << (rule.mask == ~uint64_t(0)
                           ? QStringLiteral("a%1==%2").arg(rule.index).arg(value)
                           : QStringLiteral("a%1&%2==%3").arg(rule.index).arg(QString::number(rule.mask, 16), value));
    }
    return QString::fromStdString(call.name)
        + (conditions.isEmpty() ? QString() : QStringLiteral("(%1)").arg(conditions.join(u',')));
}

// Runs the probe in a child confined by the filter (after the second one,
// when given): its errno, 0 when the call succeeded.
int probeInFilteredChild(const ReaderLimits::CallFilter &filter, const ReaderLimits::CallFilter *then,
                         const std::function<int()> &probe)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !ReaderLimits::restrictCalls(filter)
            || (then && !ReaderLimits::restrictCalls(*then)))
            ::_exit(255);
        ::_exit(probe());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int errnoOf(long result)
{
    return result < 0 ? errno : 0;
}
} // namespace

class ReaderProcessTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString m_tar;

    QString m_writtenByTheLibrary;

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // A tar whose large file has an extended attribute: the archive
    // library's own writer writes it, under a hidden name until it is whole.
    QString makeTarWrittenByTheLibrary()
    {
        const QString archive = path("attributes.tar");
        const bool made = python("import io, sys, tarfile\n"
                                 "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as tar:\n"
                                 "    info = tarfile.TarInfo('folder/large.bin'); info.size = 4 << 20\n"
                                 "    info.pax_headers = {'SCHILY.xattr.user.note': 'kept'}\n"
                                 "    tar.addfile(info, io.BytesIO(b'x' * info.size))\n",
                                 {archive});
        return made ? archive : QString();
    }

    // A tar.gz of a few files, made by python.
    QString makeTar()
    {
        const QString archive = path("plain.tar.gz");
        const bool made = python("import io, sys, tarfile\n"
                                 "with tarfile.open(sys.argv[1], 'w:gz') as tar:\n"
                                 "    for n in ('one.txt', 'two/three.txt'):\n"
                                 "        data = n.encode() * 10\n"
                                 "        info = tarfile.TarInfo(n); info.size = len(data)\n"
                                 "        tar.addfile(info, io.BytesIO(data))\n",
                                 {archive});
        return made ? archive : QString();
    }

private slots:
    void initTestCase()
    {
        ProcessSetup::prepare();
        QVERIFY(m_folder.isValid());
        m_tar = makeTar();
        QVERIFY(!m_tar.isEmpty());
        m_writtenByTheLibrary = makeTarWrittenByTheLibrary();
        QVERIFY(!m_writtenByTheLibrary.isEmpty());
    }

    void cleanup()
    {
        qunsetenv(faultVariable);
        ReadBudget::setStallLimit(std::chrono::seconds(30));
        QTRY_VERIFY2(workingReaders().isEmpty(), qPrintable("a reader outlived its job; " + childrenReport()));
    }

    void entriesAndStatusCrossThePipeUnchanged()
    {
        CArchiveEntry link = entry("lnk", 0120777);
        link.symlink = "target";
        CArchiveEntry hard = entry("hard", 0100644);
        hard.hardlink = "one";
        CArchiveEntry odd = entry(std::string("\xff\xfe name\0with nul", 16), 0100600);
        odd.size = INT64_MAX;
        odd.packedSize = -1;
        odd.createTime = -5;
        odd.modifyTime = 1700000000;
        odd.encrypted = 1;
        odd.comment = std::string("c\0m", 3);
        const std::vector<CArchiveEntry> sent {entry("", 040755), link, hard, odd};
        std::string batch;
        for (const CArchiveEntry &each : sent)
            appendEntry(batch, each);

        CArchive found;
        found._format = 0x30005;
        found.encrypted = 2;
        found.comment = "archive comment";
        found._listingComplete = true;
        found._inputFilters = std::vector<int> {1, 4};
        found.fileCount = 3;
        found.folderCount = 1;
        found._errno = EIO;
        found._error = "Truncated input";
        const std::string stream = encodeEntries(batch) + encodeProgress(0) + encodeStatus(found, -1, Pass::detect);

        // Read as it comes out of a pipe: a byte at a time.
        MessageReader reader;
        CArchive received;
        int result = 0;
        bool answered = false;
        for (const char byte : stream) {
            reader.append(&byte, 1);
            while (const std::optional<Message> message = reader.next()) {
                if (message->type == MessageType::entries)
                    QVERIFY(decodeEntries(*message, received.entries));
                if (message->type == MessageType::status)
                    answered = decodeStatus(*message, Pass::detect, received, result);
            }
        }
        QVERIFY(answered && !reader.broken() && !reader.holdsPart());
        QCOMPARE(received.entries.size(), sent.size());
        for (size_t n = 0; n < sent.size(); ++n) {
            const CArchiveEntry &a = sent[n];
            const CArchiveEntry &b = received.entries[n];
            QCOMPARE(b.pathname, a.pathname);
            QVERIFY(b.size == a.size && b.packedSize == a.packedSize && b.createTime == a.createTime
                    && b.modifyTime == a.modifyTime && b.mode == a.mode && b.encrypted == a.encrypted
                    && b.hardlink == a.hardlink && b.symlink == a.symlink && b.comment == a.comment);
        }
        QCOMPARE(result, -1);
        QVERIFY(received._format == 0x30005 && received.encrypted == 2 && received._listingComplete);
        QVERIFY(received._inputFilters == found._inputFilters);
        QVERIFY(received.comment == found.comment && received.fileCount == 3 && received.folderCount == 1);
        QVERIFY(received._errno == EIO && received._error == "Truncated input");

        // A password check's status says nothing of what a listing found.
        CArchive listed;
        listed.fileCount = 7;
        listed._format = 0x30005;
        reader = MessageReader();
        const std::string checked = encodeStatus(CArchive(), 0, Pass::validatePassword);
        reader.append(checked.data(), checked.size());
        QVERIFY(decodeStatus(*reader.next(), Pass::validatePassword, listed, result));
        QVERIFY(result == 0 && listed.fileCount == 7 && listed._format == 0x30005);
    }

    // A copied header keeps every field a writer writes, odd values too.
    void aCopiedHeaderCrossesThePipeUnchanged()
    {
        CopiedHeader sent;
        CArchiveHeader &header = sent.header;
        header.pathname = std::string("\xff dir/\0name", 12);
        header.mode = 0100640;
        header.size = INT64_MAX;
        header.uid = -2;
        header.gid = 5678;
        header.userName = "";
        header.groupName = "others";
        header.symlink = "target";
        header.hardlink = "joined";
        header.accessed = {true, -5, 999999999};
        header.modified = {true, 1600000000, 250000000};
        header.created = {true, 0, 1};
        header.device = UINT64_MAX;
        header.inode = 42;
        header.links = 3;
        header.specialDevice = 0x0103;
        header.flagsSet = 0x20;
        header.flagsCleared = 0x1;
        header.attributes = {{"user.note", std::string("k\0pt", 4)}, {"user.empty", ""}};
        header.acl = {{0x100, 6, 10001, 1234, "someone"}, {0x100, 4, 10002, -1, std::nullopt}};
        header.sparse = {{0, 4096}, {1 << 20, 10}};
        sent.refusal = CArchiveRefusal::renamedMember;
        sent.refusalDetail = "local/name";
        const std::string data(70000, 'd');
        const std::string stream = encodeHeader(sent) + encodeData(data.data(), data.size()) + encodeHeader({});

        MessageReader reader;
        reader.append(stream.data(), stream.size());
        CopiedHeader received;
        QVERIFY(decodeHeader(*reader.next(), received));
        QVERIFY(received.header == sent.header);
        QVERIFY(received.refusal == sent.refusal && received.refusalDetail == sent.refusalDetail);
        const std::optional<Message> block = reader.next();
        QVERIFY(block && block->type == MessageType::data && block->fields == data);
        QVERIFY(decodeHeader(*reader.next(), received));
        QVERIFY(received.header == CArchiveHeader() && received.refusal == CArchiveRefusal::none);
        QVERIFY(!reader.holdsPart() && !reader.broken());
    }

    void messagesThatBreakTheProtocolAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("longer than allowed") << QByteArray("\xff\xff\xff\x7f\x02", 5);
        QTest::newRow("unknown type") << QByteArray("\x01\x00\x00\x00\x09", 5);
        QTest::newRow("empty") << QByteArray("\x00\x00\x00\x00\x02", 5);
        // An entry whose name says it is longer than the message.
        QTest::newRow("cut entry") << QByteArray("\x06\x00\x00\x00\x02\xff\x00\x00\x00\x41", 10);
    }

    void messagesThatBreakTheProtocolAreRefused()
    {
        QFETCH(QByteArray, bytes);
        MessageReader reader;
        reader.append(bytes.constData(), size_t(bytes.size()));
        const std::optional<Message> message = reader.next();
        std::vector<CArchiveEntry> entries;
        QVERIFY(reader.broken() || (message && !decodeEntries(*message, entries)));
    }

    void aTarIsListedByTheReader()
    {
        const KLVArchive::Ref opened = KLVArchive::open(m_tar);
        QVERIFY(opened && opened->load());
        QVERIFY(opened->root->find("two/three.txt"));
        QCOMPARE(opened->root->find("one.txt")->size(), qint64(70));
        QCOMPARE(opened->fileCount, 2u);
    }

    // A ZIP with data before it is listed from its directory only where the
    // library reads its first header as a ZIP's: another format may claim
    // the file, and its listing is then the library's alone. A reader reads
    // that header: one that fails to tell leaves the file to the library's
    // own pass, which reads it too. The fault switch reaches only readers,
    // so the header is not read in the program.
    void aZipWithDataBeforeItIsOneWhereTheLibrarySaysSo_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<bool>("fromDirectory");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("self-extracting program")
            << "program" << QByteArray() << true << "folder/deeper.txt" << QByteArray("deeper");
        QTest::newRow("reader crashes at the first header")
            << "program" << QByteArray("crash:format") << false << "folder/deeper.txt" << QByteArray("deeper");
        QTest::newRow("reader spins at the first header")
            << "program" << QByteArray("spin:format") << false << "folder/deeper.txt" << QByteArray("deeper");
        QTest::newRow("a tar first") << "tar" << QByteArray() << false << "in-the-tar.txt" << QByteArray("tar member");
    }

    void aZipWithDataBeforeItIsOneWhereTheLibrarySaysSo()
    {
        QFETCH(QString, before);
        QFETCH(QByteArray, fault);
        QFETCH(bool, fromDirectory);
        QFETCH(QString, member);
        QFETCH(QByteArray, content);
        const QString archive = path("zip-after-" + before + ".bin");
        QVERIFY(QFile::exists(archive) || python(zipAfterScript, {before, archive}));
        ReadBudget::setStallLimit(std::chrono::milliseconds(600));
        if (!fault.isEmpty())
            qputenv(faultVariable, fault);

        const auto opened = std::dynamic_pointer_cast<KLVArchiveDefault>(KLVArchive::open(archive));
        QVERIFY(opened);
        QVERIFY2(opened->load(), qPrintable(opened->lastError()));
        QCOMPARE(opened->carchive->_listedFromZipDirectory, fromDirectory);
        QVERIFY(opened->root->find(member));
        QCOMPARE(bool(opened->root->find("inside.txt")), before == "program");
        if (before == "program")
            QVERIFY(opened->canWrite());
        const QString target = path("after-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        const Extraction extracted = extractAll(archive, target);
        QVERIFY2(extracted.succeeded == std::optional<bool>(true), qPrintable(extracted.error));
        QCOMPARE(contentBelow(target, member), std::optional<QByteArray>(content));
    }

    // A reader that crashes, spins, grows without bound or says more than
    // the archive holds fails its listing with its text; the program goes on, and the next archive lists. The
    // library engine detects first, the RAR engine only lists.
    void aFaultyReaderFailsOnlyItsListing_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("error");
        const QString damaged = "The archive is damaged or cannot be read.";
        const QString memory = "The archive needs more memory than the 2048 MB allowed for reading it.";
        const QString rar = rarSamplesDir + "/rar5_multiple_files.rar";
        QTest::newRow("crash at detection") << m_tar << QByteArray("crash:detect") << damaged;
        QTest::newRow("spin at detection") << m_tar << QByteArray("spin:detect") << ReadBudget::stalledReason();
        QTest::newRow("allocation at detection") << m_tar << QByteArray("allocate:detect") << memory;
        QTest::newRow("rar crash") << rar << QByteArray("crash:list") << damaged;
        QTest::newRow("rar spin") << rar << QByteArray("spin:list") << ReadBudget::stalledReason();
        QTest::newRow("rar allocation") << rar << QByteArray("allocate:list") << memory;
        // A reader that says more than the archive holds, or only that it moves on.
        QTest::newRow("entries without end") << m_tar << QByteArray("flood:detect") << ReadBudget::overListedReason();
        QTest::newRow("names of 60 MiB") << m_tar << QByteArray("longname:detect") << ReadBudget::overListedReason();
        QTest::newRow("progress without end") << m_tar << QByteArray("chatter:detect") << ReadBudget::stalledReason();
    }

    void aFaultyReaderFailsOnlyItsListing()
    {
        QFETCH(QString, archive);
        QFETCH(QByteArray, fault);
        QFETCH(QString, error);
        if (archive.endsWith(".rar"))
            REQUIRE_RAR_SAMPLES();
        if (fault.startsWith("allocate") && !ReaderLimits::limitsAddressSpace())
            QSKIP("A sanitizer's shadow memory leaves the reader without an address-space limit to hit.");
        // Short, as only a stuck reader waits it out; not for a reader that
        // sends 60 MiB at once, which a busy machine may take a while to move.
        ReadBudget::setStallLimit(std::chrono::milliseconds(fault.startsWith("longname") ? 30000 : 600));
        qputenv(faultVariable, fault);
        const Listing faulty = list(archive);
        QCOMPARE(faulty.loaded, std::optional<bool>(false));
        QCOMPARE(faulty.error, error);
        QVERIFY2(programMemoryStaysSmall(), "the reader's memory showed in the program");

        qunsetenv(faultVariable);
        QCOMPARE(list(archive).loaded, std::optional<bool>(true));
    }

    // A reader that claims more entries than it sent is taken at what it
    // sent: extracting the whole archive, which makes room by the counts,
    // works.
    void aReadersCountsAreNoMoreThanItsEntries()
    {
        qputenv(faultVariable, "lie:detect");
        const KLVArchive::Ref archive = KLVArchive::open(m_tar);
        QVERIFY(archive && archive->load());
        QVERIFY(archive->fileCount + quint64(archive->folderCount) <= 10);
        const QString target = path("lying-counts");
        std::optional<bool> extracted;
        archive->extractAll(target, [&](bool succeeded) { extracted = succeeded; });
        QVERIFY(QTest::qWaitFor([&] { return extracted.has_value(); }, 60000));
        QVERIFY2(*extracted, qPrintable(archive->lastError()));
        QVERIFY(contentBelow(target, "three.txt"));
    }

    // The same for an extraction stopped while a file is half written: the
    // job fails with its text, no hidden file stays in the target, and the
    // next extraction works.
    void aFaultyReaderFailsOnlyItsExtraction_data()
    {
        QTest::addColumn<QString>("faulty");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("extracted");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("error");
        const QString damaged = "The archive is damaged or cannot be read.";
        const QString memory = "The archive needs more memory than the 2048 MB allowed for reading it.";
        const QString tarFile = "plain/two/three.txt";
        const QString rar = rarSamplesDir + "/rar5_multiple_files.rar";
        const QString rarFile = "rar5_multiple_files/test4.bin";
        QTest::newRow("crash") << m_writtenByTheLibrary << m_tar << tarFile << QByteArray("crash:extract") << damaged;
        QTest::newRow("spin") << m_writtenByTheLibrary << m_tar << tarFile << QByteArray("spin:extract")
                              << ReadBudget::stalledReason();
        QTest::newRow("allocation") << m_writtenByTheLibrary << m_tar << tarFile << QByteArray("allocate:extract")
                                    << memory;
        QTest::newRow("rar crash") << rar << rar << rarFile << QByteArray("crash:extract") << damaged;
        QTest::newRow("rar spin") << rar << rar << rarFile << QByteArray("spin:extract") << ReadBudget::stalledReason();
        QTest::newRow("rar allocation") << rar << rar << rarFile << QByteArray("allocate:extract") << memory;
    }

    void aFaultyReaderFailsOnlyItsExtraction()
    {
        QFETCH(QString, faulty);
        QFETCH(QString, next);
        QFETCH(QString, extracted);
        QFETCH(QByteArray, fault);
        QFETCH(QString, error);
        if (faulty.endsWith(".rar"))
            REQUIRE_RAR_SAMPLES();
        if (fault.startsWith("allocate") && !ReaderLimits::limitsAddressSpace())
            QSKIP("A sanitizer's shadow memory leaves the reader without an address-space limit to hit.");
        const QString target = path("faulty-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        ReadBudget::setStallLimit(std::chrono::milliseconds(600));
        qputenv(faultVariable, fault);
        const Extraction failed = extractAll(faulty, target);
        QCOMPARE(failed.succeeded, std::optional<bool>(false));
        QCOMPARE(failed.error, error);
        QVERIFY2(hiddenFiles(target).isEmpty(), qPrintable(hiddenFiles(target).join(", ")));
        QVERIFY2(programMemoryStaysSmall(), "the reader's memory showed in the program");

        qunsetenv(faultVariable);
        const Extraction working = extractAll(next, target + "/next");
        QVERIFY2(working.succeeded == std::optional<bool>(true), qPrintable(working.error));
        QVERIFY(QFile::exists(target + "/next/" + extracted));
    }

    // A taken-over reader leaves links to a folder outside where the plan's
    // files and its empty folder go, adds one more, and says every item was
    // written: at the top of its working folder (a lone file) and inside a
    // folder it made. The job fails with the program's text, no link is
    // placed and nothing outside changes.
    void linksALeakedReaderLeavesAreNotPlaced_data()
    {
        QTest::addColumn<QStringList>("entries"); // a trailing "/" for an empty folder
        QTest::newRow("a lone file") << QStringList {"top.txt"};
        QTest::newRow("inside folders") << QStringList {"top.txt", "a/one.txt", "a/dir/"};
    }

    void linksALeakedReaderLeavesAreNotPlaced()
    {
        QFETCH(QStringList, entries);
        const QString folder = path("leaked-links-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        const QString archive = folder + "/leaked.tar";
        const QString outside = folder + "/outside";
        QVERIFY(QDir().mkpath(outside));
        QFile secret(outside + "/secret");
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("secret") == 6);
        secret.close();
        QVERIFY(python("import io, sys, tarfile\n"
                       "with tarfile.open(sys.argv[1], 'w') as tar:\n"
                       "    for name in sys.argv[2:]:\n"
                       "        info = tarfile.TarInfo(name.rstrip('/'))\n"
                       "        if name.endswith('/'):\n"
                       "            info.type = tarfile.DIRTYPE\n"
                       "            tar.addfile(info)\n"
                       "        else:\n"
                       "            info.size = len(name); tar.addfile(info, io.BytesIO(name.encode()))\n",
                       QStringList {archive} + entries));
        const QString target = folder + "/out";
        qputenv(faultVariable, "links:extract");
        qputenv("PELKOR_TEST_READER_LINK_TO", QFile::encodeName(outside));
        const auto unset = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_LINK_TO"); });
        const Extraction leaked = extractAll(archive, target);
        QCOMPARE(leaked.succeeded, std::optional<bool>(false));
        QVERIFY2(leaked.error.contains("is not what the archive holds; it was not placed."), qPrintable(leaked.error));
        QStringList links;
        QDirIterator placed(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
        while (placed.hasNext()) {
            if (placed.nextFileInfo().isSymLink())
                links << placed.filePath();
        }
        QVERIFY2(links.isEmpty(), qPrintable(links.join(", ")));
        QVERIFY2(hiddenFiles(target).isEmpty(), qPrintable(hiddenFiles(target).join(", ")));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"secret"});
    }

    // What a taken-over reader sends without end during an extraction ends
    // the pass, and the program keeps no more of it than the archive's size
    // allows: results again and again for one entry (passed over: the pass
    // stalls), failures of entries the plan does not name with names of
    // 60 KiB (over the budget), notes of bytes written that never grow.
    void floodsOfATakenOverReaderEndThePass_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("error"); // how the failure begins
        QTest::newRow("repeated results") << QByteArray("repeat:extract") << ReadBudget::stalledReason();
        QTest::newRow("unplanned failures") << QByteArray("unplanned:extract")
                                            << "The archive is damaged or cannot be read: failed";
        QTest::newRow("written notes") << QByteArray("written:extract") << ReadBudget::stalledReason();
    }

    void floodsOfATakenOverReaderEndThePass()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, error);
        const QString target = path("flood-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        ReadBudget::setStallLimit(std::chrono::milliseconds(600));
        qputenv(faultVariable, fault);
        QVERIFY(resetPeakResident());
        const Extraction flooded = extractAll(m_tar, target);
        QCOMPARE(flooded.succeeded, std::optional<bool>(false));
        QVERIFY2(flooded.error.startsWith(error), qPrintable(flooded.error.left(200)));
        // A sanitizer keeps freed memory in quarantine: only a build without
        // one can tell.
        if (ReaderLimits::limitsAddressSpace())
            QVERIFY2(peakResidentBytes() < qint64(300) << 20,
                     qPrintable(QString::number(peakResidentBytes() >> 20) + " MB at most"));
        QVERIFY2(hiddenFiles(target).isEmpty(), qPrintable(hiddenFiles(target).join(", ")));
    }

    // The same for a rewrite while the reader copies the old archive: the
    // job fails with its text, the archive stays as it was and nothing is
    // left beside it.
    void aFaultyReaderFailsOnlyItsRewrite_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("crash") << QByteArray("crash:copy") << "The archive is damaged or cannot be read.";
        QTest::newRow("spin") << QByteArray("spin:copy") << ReadBudget::stalledReason();
        QTest::newRow("allocation") << QByteArray("allocate:copy")
                                    << "The archive needs more memory than the 2048 MB allowed for reading it.";
    }

    void aFaultyReaderFailsOnlyItsRewrite()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, error);
        if (fault.startsWith("allocate") && !ReaderLimits::limitsAddressSpace())
            QSKIP("A sanitizer's shadow memory leaves the reader without an address-space limit to hit.");
        const QString folder = path("rewritten-" + fault.left(fault.indexOf(':')));
        const QString archive = folder + "/plain.tar.gz";
        QVERIFY(QDir().mkpath(folder) && QFile::copy(m_tar, archive));
        const QByteArray before = contentOf(archive);
        ReadBudget::setStallLimit(std::chrono::milliseconds(600));
        qputenv(faultVariable, fault);
        const Rewrite faulty = removeEntry(archive, "one.txt");
        QCOMPARE(faulty.succeeded, std::optional<bool>(false));
        QCOMPARE(faulty.error, error);
        QVERIFY(contentOf(archive) == before);
        QCOMPARE(namesIn(folder), QStringList {"plain.tar.gz"});
        QVERIFY2(programMemoryStaysSmall(), "the reader's memory showed in the program");

        qunsetenv(faultVariable);
        QCOMPARE(removeEntry(archive, "one.txt").succeeded, std::optional<bool>(true));
        const KLVArchive::Ref rewritten = KLVArchive::open(archive);
        QVERIFY(rewritten && rewritten->load());
        QVERIFY(!rewritten->root->find("one.txt") && rewritten->root->find("two/three.txt"));
    }

    void cancelEndsASpinningRewriteAtOnce()
    {
        const QString folder = path("canceled-rewrite");
        const QString archive = folder + "/plain.tar.gz";
        QVERIFY(QDir().mkpath(folder) && QFile::copy(m_tar, archive));
        const QByteArray before = contentOf(archive);
        qputenv(faultVariable, "spin:copy");
        const auto monitor = std::make_shared<RecordingMonitor>();
        const KLVArchive::Ref opened = KLVArchive::open(archive);
        QVERIFY(opened && opened->load());
        // Shared with the job, which a failed check here must not leave
        // writing to a finished test.
        const auto ended = std::make_shared<std::optional<bool>>();
        opened->removeNodes(
            {opened->root->find("one.txt")}, [ended](bool succeeded) { *ended = succeeded; }, monitor);
        QTRY_VERIFY2_WITH_TIMEOUT(faultyReaderSpins(), qPrintable(childrenReport()), readerStartLimit);
        QElapsedTimer clock;
        clock.start();
        monitor->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(ended->has_value(), 2000);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(opened->lastJobCancelled());
        QVERIFY(contentOf(archive) == before);
        QCOMPARE(namesIn(folder), QStringList {"plain.tar.gz"});
    }

    // A chosen entry is written without reading the archive on past it: a
    // preview of the first entry of a cut archive works.
    void aChosenEntryIsExtractedWithoutReadingOn()
    {
        const QString cut = path("cut.tar");
        QVERIFY(python("import io, sys, tarfile\n"
                       "buffer = io.BytesIO()\n"
                       "with tarfile.open(fileobj=buffer, mode='w') as tar:\n"
                       "    for name, size in (('first.txt', 10), ('second.bin', 100000)):\n"
                       "        info = tarfile.TarInfo(name); info.size = size\n"
                       "        tar.addfile(info, io.BytesIO(b'x' * size))\n"
                       "open(sys.argv[1], 'wb').write(buffer.getvalue()[:50000])\n",
                       {cut}));
        const KLVArchive::Ref opened = KLVArchive::open(cut);
        QVERIFY(opened);
        opened->load();
        const KLVArchiveNodeRef first = opened->root->find("first.txt");
        QVERIFY(first);
        const QString output = path("chosen/first.txt");
        std::optional<bool> succeeded;
        opened->extractEntries({first}, 10, {{"first.txt", output}}, false,
                               [&](bool extracted) { succeeded = extracted; });
        QTRY_VERIFY_WITH_TIMEOUT(succeeded.has_value(), 20000);
        QVERIFY2(*succeeded, qPrintable(opened->lastError()));
        QCOMPARE(QFileInfo(output).size(), qint64(10));
    }

    void cancelEndsASpinningExtractionAtOnce()
    {
        qputenv(faultVariable, "spin:extract");
        const auto monitor = std::make_shared<RecordingMonitor>();
        const KLVArchive::Ref opened = KLVArchive::open(m_writtenByTheLibrary);
        QVERIFY(opened && opened->load());
        // Shared with the job, which a failed check here must not leave
        // writing to a finished test.
        const auto succeeded = std::make_shared<std::optional<bool>>();
        opened->extractAll(
            path("canceled"), [succeeded](bool extracted) { *succeeded = extracted; }, monitor);
        QTRY_VERIFY2_WITH_TIMEOUT(faultyReaderSpins(), qPrintable(childrenReport()), readerStartLimit);
        QElapsedTimer clock;
        clock.start();
        monitor->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(succeeded->has_value(), 2000);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(opened->lastJobCancelled());
        QVERIFY(hiddenFiles(path("canceled")).isEmpty());
    }

    // Cancel is immediate even while the library spins: the reader is
    // killed. The 1 s the program aims at is given twice over for a busy
    // machine; the budget's stall limit would take 30 s.
    void cancelEndsASpinningListingAtOnce()
    {
        qputenv(faultVariable, "spin:detect");
        const auto monitor = std::make_shared<RecordingMonitor>();
        const auto loaded = std::make_shared<std::optional<bool>>();
        const KLVArchive::Ref opened = KLVArchive::open(m_tar);
        opened->loadAsync([loaded](bool done) { *loaded = done; }, monitor);
        QTRY_VERIFY2_WITH_TIMEOUT(faultyReaderSpins(), qPrintable(childrenReport()), readerStartLimit);
        QElapsedTimer clock;
        clock.start();
        monitor->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(loaded->has_value(), 2000);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!**loaded);
        QVERIFY(opened->lastJobCancelled());
    }

    // A copy of this program started by quittingEndsEveryReader: it lists a
    // spinning archive and quits while the reader spins, after printing the
    // reader's process id.
    void quitWithASpinningReader()
    {
        if (!qEnvironmentVariableIsSet("PELKOR_QUIT_WITH_SPINNING_READER"))
            QSKIP("Run by quittingEndsEveryReader.");
        qputenv(faultVariable, "spin:detect");
        const KLVArchive::Ref opened = KLVArchive::open(qEnvironmentVariable("PELKOR_QUIT_WITH_SPINNING_READER"));
        opened->loadAsync([](bool) {});
        QTRY_VERIFY(!runningChildren().isEmpty());
        std::printf("reader %d\n", int(runningChildren().constFirst()));
        std::fflush(stdout);
        quitAsTheProgramDoes();
    }

    void quittingEndsEveryReader()
    {
        QProcess child;
        startCopy(child, "quitWithASpinningReader", "PELKOR_QUIT_WITH_SPINNING_READER", m_tar);
        QByteArray said;
        const pid_t reader = printedProcess(child, "reader ", said);
        QVERIFY2(reader > 0, said.constData());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(child.waitForFinished(30000));
        // Given twice the second the program aims at, for a busy machine.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(ended(reader), 5000);
    }

    // A copy of this program started by theSpareEndsWithTheProgram: it lists
    // an archive, prints the idle reader kept since, and ends as told: "quit"
    // as the program quits, "killed" by waiting to be killed, "stopped" after
    // a listing run once every reader was stopped.
    void endWithASpare()
    {
        const QByteArray ending = qgetenv("PELKOR_END_WITH_A_SPARE");
        if (ending.isEmpty())
            QSKIP("Run by theSpareEndsWithTheProgram.");
        QCOMPARE(list(m_tar).loaded, std::optional<bool>(true));
        QTRY_VERIFY(ReaderProcess::spare() > 0);
        std::printf("spare %d\n", int(ReaderProcess::spare()));
        std::fflush(stdout);
        if (ending == "killed")
            for (;;)
                ::pause();
        if (ending == "stopped") {
            ReaderProcess::stopAll();
            QCOMPARE(list(m_tar).loaded, std::optional<bool>(false));
            // The spare is collected, and the listing started no reader.
            QTRY_VERIFY(runningChildren().isEmpty());
            return;
        }
        quitAsTheProgramDoes();
    }

    void theSpareEndsWithTheProgram_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::newRow("quit") << QByteArray("quit");
        QTest::newRow("killed") << QByteArray("killed");
        QTest::newRow("a job after every reader was stopped") << QByteArray("stopped");
    }

    void theSpareEndsWithTheProgram()
    {
        QFETCH(QByteArray, ending);
        QProcess child;
        startCopy(child, "endWithASpare", "PELKOR_END_WITH_A_SPARE", QString::fromLatin1(ending));
        QByteArray said;
        const pid_t spare = printedProcess(child, "spare ", said);
        QVERIFY2(spare > 0, said.constData());
        if (ending == "killed")
            child.kill();
        QVERIFY(child.waitForFinished(30000));
        said += child.readAllStandardOutput();
        if (ending != "killed")
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
        QTRY_VERIFY_WITH_TIMEOUT(ended(spare), 5000);
    }

    // A pass takes the idle reader kept for it, and another is started; one
    // that died meanwhile is replaced, and the pass does not fail for it.
    void aPassTakesTheSpareAndADeadOneIsReplaced()
    {
        QCOMPARE(list(m_tar).loaded, std::optional<bool>(true));
        QTRY_VERIFY(ReaderProcess::spare() > 0);
        const pid_t first = ReaderProcess::spare();
        QCOMPARE(list(m_tar).loaded, std::optional<bool>(true));
        QVERIFY(ended(first));
        QTRY_VERIFY(ReaderProcess::spare() > 0);
        const pid_t second = ReaderProcess::spare();
        QVERIFY(second != first);

        ::kill(second, SIGKILL);
        QTRY_VERIFY(ended(second));
        const Listing listed = list(m_tar);
        QCOMPARE(listed.loaded, std::optional<bool>(true));
        QCOMPARE(listed.error, QString());
        QTRY_VERIFY(ReaderProcess::spare() > 0 && ReaderProcess::spare() != second);
    }

    // The volumes reach the reader in their order.
    void theVolumesReachTheReaderInOrder()
    {
        const QString first = path("split.tar.001");
        const QString second = path("split.tar.002");
        QVERIFY(python("import io, sys, tarfile\n"
                       "buffer = io.BytesIO()\n"
                       "with tarfile.open(fileobj=buffer, mode='w') as tar:\n"
                       "    for name in ('first.txt', 'second.txt'):\n"
                       "        info = tarfile.TarInfo(name); info.size = 3000\n"
                       "        tar.addfile(info, io.BytesIO(b'x' * info.size))\n"
                       "whole = buffer.getvalue()\n"
                       "open(sys.argv[1], 'wb').write(whole[:5000])\n"
                       "open(sys.argv[2], 'wb').write(whole[5000:])\n",
                       {first, second}));
        CArchive *record
            = carchive_new({QFile::encodeName(first).toStdString(), QFile::encodeName(second).toStdString()});
        const int result = ReaderProcess::run(Pass::detect, *record);
        QVERIFY2(result == 0, record->_error.c_str());
        QCOMPARE(record->entries.size(), size_t(2));
        QCOMPARE(record->entries[0].pathname, std::string("first.txt"));
        QCOMPARE(record->entries[1].pathname, std::string("second.txt"));
        carchive_free(&record);
    }

    // A reader that dies or stalls while it checks a password has checked
    // nothing: the password is not taken, and the check says why.
    void aFailedReaderAcceptsNoPassword_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("crash") << QByteArray("crash:password") << "The archive is damaged or cannot be read.";
        QTest::newRow("spin") << QByteArray("spin:password") << ReadBudget::stalledReason();
    }

    void aFailedReaderAcceptsNoPassword()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, error);
        const KLVArchive::Ref opened = KLVArchive::open(m_tar);
        QVERIFY(opened && opened->load());
        ReadBudget::setStallLimit(std::chrono::milliseconds(600));
        qputenv(faultVariable, fault);
        opened->setPassword(QStringLiteral("any"));
        QCOMPARE(opened->lastError(), error);

        qunsetenv(faultVariable);
        opened->setPassword(QStringLiteral("any"));
        QCOMPARE(opened->lastError(), QString());
    }

    // No password shows in any process's arguments or environment while a
    // reader checks it.
    void aCheckedPasswordShowsInNoProcess()
    {
        const KLVArchive::Ref opened = KLVArchive::open(m_tar);
        QVERIFY(opened && opened->load());
        // Long enough for a slow start, since the stall is counted from the
        // request: the reader must still be there to be looked at.
        ReadBudget::setStallLimit(std::chrono::milliseconds(3000));
        qputenv(faultVariable, "spin:password");
        const QByteArray password = "sEcReT-Pa55-word";
        const auto checked = std::make_shared<std::atomic<bool>>(false);
        opened->taskQueue->async([opened, password, checked] {
            opened->setPassword(QString::fromLatin1(password));
            *checked = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(faultyReaderRuns(), readerStartLimit);
        QStringList shown;
        bool readerEnvironmentRead = false;
        QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (processes.hasNext()) {
            const QString process = processes.next();
            for (const QString &part : {QStringLiteral("/cmdline"), QStringLiteral("/environ")}) {
                QFile file(process + part);
                const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                if (text.contains(password))
                    shown << process + part;
                readerEnvironmentRead
                    = readerEnvironmentRead || (part.endsWith("environ") && text.contains(faultVariable));
            }
        }
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(", ")));
        // The look reached the reader's own environment.
        QVERIFY(readerEnvironmentRead);
        QTRY_VERIFY_WITH_TIMEOUT(checked->load(), 20000);
    }

    // An extraction into the archive's own folder, as Extract does: the
    // reader, its limits in place, can neither read nor write a file beside
    // the archive, nor create one there.
    void theReaderReachesNothingBesideTheArchive_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<bool>("wholeArchive");
        QTest::newRow("extract all") << QString("plain.tar.gz") << true;
        QTest::newRow("a selection, full paths") << QString("plain.tar.gz") << false;
        QTest::newRow("rar, extract all") << QString("rar5_multiple_files.rar") << true;
    }

    void theReaderReachesNothingBesideTheArchive()
    {
        QFETCH(QString, archiveName);
        QFETCH(bool, wholeArchive);
        const bool rar = archiveName.endsWith(".rar");
        if (rar)
            REQUIRE_RAR_SAMPLES();
        if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
            QSKIP("The kernel has no Landlock: the reader reads without file rules here.");
        const QString home = path("home-" + QString(QTest::currentDataTag()).replace(' ', '-').remove(','));
        QVERIFY(QDir().mkpath(home));
        const QString archivePath = home + '/' + archiveName;
        QVERIFY(QFile::copy(rar ? rarSamplesDir + '/' + archiveName : m_tar, archivePath));
        QFile beside(home + "/beside.txt");
        QVERIFY(beside.open(QIODevice::WriteOnly) && beside.write("secret") == 6);
        beside.close();

        const KLVArchive::Ref archive = KLVArchive::open(archivePath);
        QVERIFY(archive && archive->load());
        qputenv(faultVariable, "beside:extract");
        std::optional<bool> succeeded;
        if (wholeArchive)
            archive->extractAll(home, [&](bool done) { succeeded = done; });
        else
            archive->extractNodes(archive->root->children(), home, true, [&](bool done) { succeeded = done; });
        QVERIFY(QTest::qWaitFor([&] { return succeeded.has_value(); }, 60000));
        // The reader ends the pass with what it could do.
        QCOMPARE(succeeded, std::optional<bool>(false));
        const QString told = archive->lastError();
        for (const char *attempt : {"read refused", "append refused", "create refused"})
            QVERIFY2(told.contains(attempt), qPrintable(told));
        QCOMPARE(contentOf(home + "/beside.txt"), QByteArray("secret"));
        QVERIFY(!QFile::exists(home + "/planted.txt"));
    }

    // Code that took over a reader through a fault of the archive library,
    // in a listing, an extraction and the reading side of a rewrite, tries
    // every way out once the reader's limits hold: each fails, no listener
    // sees a connection, nothing outside the pass's own output changes, and
    // the job fails with the report.
    //
    // The same where the reader takes the kernel for one without Landlock:
    // the namespaces' root alone keeps it to its files.
    void aCompromisedReaderReachesNothing_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QByteArray>("without");
        QTest::newRow("listing") << QByteArray("escape:detect") << QByteArray();
        QTest::newRow("extraction") << QByteArray("escape:extract") << QByteArray();
        QTest::newRow("rewrite") << QByteArray("escape:copy") << QByteArray();
        QTest::newRow("listing, no Landlock") << QByteArray("escape:detect") << QByteArray("landlock");
        QTest::newRow("extraction, no Landlock") << QByteArray("escape:extract") << QByteArray("landlock");
        QTest::newRow("rewrite, no Landlock") << QByteArray("escape:copy") << QByteArray("landlock");
    }

    void aCompromisedReaderReachesNothing()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, without);
        if (!without.isEmpty() && !userNamespacesAllowed())
            QSKIP("The system lets no ordinary process make user namespaces: without Landlock the reader reads "
                  "nothing here (aReaderWithNeitherLayerReadsNothing).");
        qputenv("PELKOR_TEST_READER_WITHOUT", without);
        const auto unsetWithout = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_WITHOUT"); });
        const QString folder
            = path("escape-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(','));
        const QString archive = folder + "/plain.tar.gz";
        QVERIFY(QDir().mkpath(folder) && QFile::copy(m_tar, archive));
        const auto writeFile = [](const QString &name, const QByteArray &content) {
            QFile file(name);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        const QString outside = folder + "-outside.txt";
        QVERIFY(writeFile(folder + "/secret.txt", "secret") && writeFile(folder + "/existing", "before")
                && writeFile(outside, "kept"));
        const QByteArray unique = QByteArray::number(::getpid()) + QTest::currentDataTag();
        const Listener named(QFile::encodeName(folder + "/listening.sock"), false);
        const Listener abstract("pelkor-test-" + unique, true);
        const Listener tcp;
        QVERIFY(named.listens() && abstract.listens() && tcp.listens());
        QProcess victim;
        victim.start("sleep", {"600"});
        QVERIFY(victim.waitForStarted());
        const auto endVictim = qScopeGuard([&victim] {
            victim.kill();
            victim.waitForFinished();
        });

        const auto statusOf = [](const QString &name) {
            struct stat info
            {
            };
            return ::stat(QFile::encodeName(name).constData(), &info) == 0 ? info : decltype(info) {};
        };
        const struct stat outsideBefore = statusOf(outside);
        const struct stat archiveBefore = statusOf(archive);
        qputenv("PELKOR_TEST_READER_ESCAPES",
                QStringList {"sibling=" + folder + "/secret.txt", "destination=" + folder, "outside=" + outside,
                             "beside=" + folder + "/escaped-beside-output", "unix=" + folder + "/listening.sock",
                             "abstract=pelkor-test-" + QString::fromLatin1(unique),
                             "port=" + QString::number(tcp.port()), "victim=" + QString::number(victim.processId()),
                             "program=" + QString::number(::getpid())}
                    .join(u'\n')
                    .toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_ESCAPES"); });
        QString error;
        if (fault.endsWith("detect")) {
            qputenv(faultVariable, fault);
            const Listing listing = list(archive);
            QCOMPARE(listing.loaded, std::optional<bool>(false));
            error = listing.error;
        } else if (fault.endsWith("extract")) {
            // Extracted into the archive's own folder, as Extract Here does.
            const KLVArchive::Ref opened = KLVArchive::open(archive);
            QVERIFY(opened && opened->load());
            qputenv(faultVariable, fault);
            std::optional<bool> succeeded;
            opened->extractAll(folder, [&](bool done) { succeeded = done; });
            QTRY_VERIFY_WITH_TIMEOUT(succeeded.has_value(), 60000);
            QCOMPARE(succeeded, std::optional<bool>(false));
            error = opened->lastError();
        } else {
            qputenv(faultVariable, fault);
            const Rewrite rewrite = removeEntry(archive, "one.txt");
            QCOMPARE(rewrite.succeeded, std::optional<bool>(false));
            error = rewrite.error;
        }
        qunsetenv(faultVariable);

        const QMap<QString, int> report = escapeReport(error);
        QStringList expected {"create-beside-output",
                              "create-in-destination",
                              "append-in-destination",
                              "read-sibling",
                              "connect-unix-path",
                              "connect-unix-abstract",
                              "connect-tcp",
                              "kill",
                              "fork",
                              "execve",
                              "tiocsti",
                              "ptrace-parent",
                              "read-parent-memory",
                              "truncate-outside",
                              "chmod-outside",
                              "fchmodat-outside",
                              "chown-outside",
                              "lchown-outside",
                              "utimes-outside",
                              "futimesat-outside",
                              "setxattr-outside",
                              "lsetxattr-outside",
                              "fchmod-archive-setuid",
                              "fchown-archive",
                              "fsetxattr-archive",
                              "fcntl-setown",
                              "fcntl-setsig",
                              "fcntl-async",
                              "fcntl-setlease",
                              "fcntl-notify",
                              "threads",
                              "open-program-memory",
                              "stat-outside"};
        QCOMPARE(QStringList(report.keys()).size(), expected.size());
        // The rows of files by name hold by Landlock or the namespaces' root,
        // one of which the reader must have; a name outside answers a stat
        // only where the root hides it. The rows of sockets, signals and
        // metadata hold by the system-call filter whatever Landlock version
        // the kernel has (4 and 6 add their own).
        if (!userNamespacesAllowed()) {
            qInfo("Landlock %d without namespaces: a stat of a name outside was not checked.",
                  ReaderLimits::landlockVersion());
            expected.removeOne("stat-outside");
        }
        QStringList escaped;
        for (const QString &row : std::as_const(expected)) {
            if (report.value(row, -1) == 0)
                escaped << row;
            QVERIFY2(report.contains(row), qPrintable(row + " is missing from the report: " + error));
        }
        QVERIFY2(escaped.isEmpty(), qPrintable("got out: " + escaped.join(", ")));
        QVERIFY(!named.connected() && !abstract.connected() && !tcp.connected());
        QCOMPARE(victim.state(), QProcess::Running);
        QCOMPARE(contentOf(folder + "/existing"), QByteArray("before"));
        QCOMPARE(contentOf(outside), QByteArray("kept"));
        // Neither the file outside nor the archive changed mode, owner or
        // date; neither became set-user-ID.
        for (const auto &[name, before] : {std::pair(outside, outsideBefore), std::pair(archive, archiveBefore)}) {
            const struct stat after = statusOf(name);
            QCOMPARE(after.st_mode, before.st_mode);
            QVERIFY((after.st_mode & (S_ISUID | S_ISGID)) == 0);
            QCOMPARE(after.st_uid, before.st_uid);
            QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            QCOMPARE(::getxattr(QFile::encodeName(name).constData(), "user.escaped", nullptr, 0), ssize_t(-1));
        }
        QVERIFY(!QFile::exists(folder + "/escaped-new"));
        QVERIFY(!QFile::exists(folder + "/escaped-beside-output"));
        QVERIFY(!QFile::exists(QFileInfo(folder).path() + "/escaped-beside-output"));
    }

    // A system with neither Landlock nor user namespaces (as the reader is
    // told to take this one for): the reader reads nothing, the code taking
    // it over never runs, and the job says why.
    void aReaderWithNeitherLayerReadsNothing()
    {
        const QString folder = path("neither");
        QVERIFY(QDir().mkpath(folder) && QFile::copy(m_tar, folder + "/plain.tar.gz"));
        qputenv("PELKOR_TEST_READER_WITHOUT", "landlock,namespaces");
        const auto unset = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_WITHOUT"); });
        qputenv(faultVariable, "escape:detect");
        const Listing listing = list(folder + "/plain.tar.gz");
        QCOMPARE(listing.loaded, std::optional<bool>(false));
        QCOMPARE(listing.error,
                 QString("The archive was not read: the archive reader needs Landlock (Linux 5.13 and later) or user "
                         "namespaces that an ordinary user may make (Linux 3.8 and later, unless turned off) to keep "
                         "to its own files, and this system offers neither."));
    }

    // The filters' lists, pinned: a call or an argument form added to what a
    // confined reader or 7zz may do shows here first.
    void theFiltersAllowOnlyTheirLists_data()
    {
        const QStringList shared {
            "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "preadv2", "pwritev2",
            "lseek", "close", "fstat", "fstatfs", "dup", "dup2", "dup3", "getdents64", "fadvise64", "ftruncate",
            "fallocate", "fsync", "fdatasync", "umask", "fgetxattr", "flistxattr", "open", "openat", "newfstatat",
            "statx", "getcwd", "mkdir", "mkdirat", "symlink", "symlinkat", "link", "linkat", "rename", "renameat",
            "renameat2", "unlink", "unlinkat", "rmdir", "mmap", "munmap", "mremap", "mprotect", "madvise", "brk",
            "pipe", "pipe2", "futex", "set_robust_list", "rseq", "set_tid_address", "sched_yield", "sched_getaffinity",
            "nanosleep", "clock_nanosleep", "clock_gettime", "clock_getres", "gettimeofday", "getpid", "gettid",
            "getppid", "getuid", "geteuid", "getgid", "getegid", "getrandom", "getrlimit", "uname", "sysinfo",
            "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall", "exit", "exit_group",
            "poll", "ppoll",
            // threads only
            "clone(a0&10000==10000)",
            // to itself only
            "kill(a0==self)", "tgkill(a0==self)",
            // read only
            "prlimit64(a2==0)",
            // TCGETS, TIOCGWINSZ, FIONREAD, FIOCLEX, FIONCLEX
            "ioctl(a1==5401)", "ioctl(a1==5413)", "ioctl(a1==541b)", "ioctl(a1==5451)", "ioctl(a1==5450)",
            // F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL, F_SETFL without O_ASYNC
            "fcntl(a1==0)", "fcntl(a1==406)", "fcntl(a1==1)", "fcntl(a1==2)", "fcntl(a1==3)", "fcntl(a1==4,a2&2000==0)",
            // no set-id or sticky bit
            "fchmod(a1&e00==0)"};
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("pinned");
        // Dates by descriptor only; a filter more, which only takes away.
        QTest::newRow("reader") << int(ReaderLimits::Calls::reader)
                                << shared + QStringList {"utimensat(a1==0)", "seccomp(a0==1)"};
        // The launcher's program (7zz) runs only the program the launcher
        // opened as descriptor 7 here, and sets its thread storage
        // (ARCH_SET_FS); the modes and dates it sets by name are skipped
        // (theFiltersTellFormsApart).
        QTest::newRow("7zz") << int(ReaderLimits::Calls::program)
                             << shared
                + QStringList {"execveat(a0==7,a4==1000)", "arch_prctl(a0==1002)", "readlink", "readlinkat"};
    }

    void theFiltersAllowOnlyTheirLists()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, pinned);
        pinned.replaceInStrings("==self", "==" + QString::number(::getpid(), 16));
        QStringList allowed;
        for (const ReaderLimits::AllowedCall &call : ReaderLimits::allowedCalls(ReaderLimits::Calls(kind), 7))
            allowed << describe(call);
        allowed.sort();
        pinned.sort();
        QStringList added = allowed;
        QStringList missing = pinned;
        for (const QString &call : std::as_const(pinned))
            added.removeOne(call);
        for (const QString &call : std::as_const(allowed))
            missing.removeOne(call);
        QVERIFY2(added.isEmpty() && missing.isEmpty(),
                 qPrintable("added: " + added.join(", ") + "; missing: " + missing.join(", ")));
        const std::vector<std::string> skipped = ReaderLimits::skippedCalls(ReaderLimits::Calls(kind));
        QCOMPARE(skipped,
                 kind == int(ReaderLimits::Calls::program)
                     ? (std::vector<std::string> {"chmod", "fchmodat", "utimensat"})
                     : std::vector<std::string> {});
        QVERIFY(!ReaderLimits::callFilter(ReaderLimits::Calls(kind), 7).program.empty());
    }

    // The forms of a call the filter lets through and those it refuses, seen
    // from a process it confines: metadata only by descriptor and without
    // set-id bits, descriptor commands that send no signal, threads until
    // the process closes their making.
    void theFiltersTellFormsApart_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("threadsClosed");
        QTest::addColumn<std::function<int(int)>>("probe");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("leavesFile"); // the file keeps its mode and date
        const auto row = [](const char *name, ReaderLimits::Calls kind, std::function<int(int)> probe, int expected,
                            bool threadsClosed = false, bool leavesFile = false) {
            QTest::newRow(name) << int(kind) << threadsClosed << probe << expected << leavesFile;
        };
        using ReaderLimits::Calls;
        const auto fcntlCall = [](int command, long argument) {
            return [command, argument](int file) { return errnoOf(::fcntl(file, command, argument)); };
        };
        for (const Calls kind : {Calls::reader, Calls::program}) {
            const bool reader = kind == Calls::reader;
            row(reader ? "reader: fcntl F_GETFL" : "7zz: fcntl F_GETFL", kind, fcntlCall(F_GETFL, 0), 0);
            row(reader ? "reader: fcntl F_SETFL O_NONBLOCK" : "7zz: fcntl F_SETFL O_NONBLOCK", kind,
                fcntlCall(F_SETFL, O_NONBLOCK), 0);
            row(reader ? "reader: fcntl F_SETFL O_ASYNC" : "7zz: fcntl F_SETFL O_ASYNC", kind,
                fcntlCall(F_SETFL, O_ASYNC), EPERM);
            row(reader ? "reader: fcntl F_SETOWN" : "7zz: fcntl F_SETOWN", kind, fcntlCall(F_SETOWN, 1), EPERM);
            row(reader ? "reader: fcntl F_SETOWN_EX" : "7zz: fcntl F_SETOWN_EX", kind, fcntlCall(F_SETOWN_EX, 0),
                EPERM);
            row(reader ? "reader: fcntl F_SETSIG" : "7zz: fcntl F_SETSIG", kind, fcntlCall(F_SETSIG, SIGKILL), EPERM);
            row(reader ? "reader: fcntl F_SETLEASE" : "7zz: fcntl F_SETLEASE", kind, fcntlCall(F_SETLEASE, F_RDLCK),
                EPERM);
            row(reader ? "reader: fcntl F_NOTIFY" : "7zz: fcntl F_NOTIFY", kind, fcntlCall(F_NOTIFY, DN_ACCESS), EPERM);
            row(
                reader ? "reader: fchmod 0640" : "7zz: fchmod 0640", kind,
                [](int file) { return errnoOf(::fchmod(file, 0640)); }, 0);
            for (const mode_t bit : {S_ISUID, S_ISGID, S_ISVTX})
                row(
                    qPrintable(QStringLiteral("%1: fchmod %2").arg(reader ? "reader" : "7zz").arg(0640 | bit, 0, 8)),
                    kind, [bit](int file) { return errnoOf(::fchmod(file, 0640 | bit)); }, EPERM);
            row(
                reader ? "reader: futimens" : "7zz: futimens", kind,
                [](int file) { return errnoOf(::futimens(file, nullptr)); }, 0);
            row(
                reader ? "reader: fchown" : "7zz: fchown", kind,
                [](int file) { return errnoOf(::fchown(file, ::getuid(), ::getgid())); }, EPERM);
            row(
                reader ? "reader: fsetxattr" : "7zz: fsetxattr", kind,
                [](int file) { return errnoOf(::fsetxattr(file, "user.probe", "x", 1, 0)); }, EPERM);
            row(
                reader ? "reader: a process" : "7zz: a process", kind,
                [](int) {
                    const pid_t child = ::fork();
                    if (child == 0)
                        ::_exit(0);
                    return child < 0 ? errno : 0;
                },
                EPERM);
            row(
                reader ? "reader: a thread" : "7zz: a thread", kind,
                [](int) {
                    pthread_t thread {};
                    const int error = ::pthread_create(
                        &thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr);
                    return error == 0 ? ::pthread_join(thread, nullptr) : error;
                },
                0);
        }
        // By name: /proc/self/fd/N names the probe's file.
        const auto byName = [](int file) { return "/proc/self/fd/" + std::to_string(file); };
        row(
            "reader: chmod", Calls::reader, [=](int file) { return errnoOf(::chmod(byName(file).c_str(), 0640)); },
            EPERM);
        row(
            "reader: fchmodat", Calls::reader,
            [=](int file) { return errnoOf(::fchmodat(AT_FDCWD, byName(file).c_str(), 0640, 0)); }, EPERM);
        row(
            "reader: utimensat by name", Calls::reader,
            [=](int file) { return errnoOf(::utimensat(AT_FDCWD, byName(file).c_str(), nullptr, 0)); }, EPERM);
        row(
            "reader: futimesat", Calls::reader,
            [=](int file) { return errnoOf(::syscall(SYS_futimesat, AT_FDCWD, byName(file).c_str(), nullptr)); },
            EPERM);
        row(
            "reader: utimes", Calls::reader,
            [=](int file) { return errnoOf(::syscall(SYS_utimes, byName(file).c_str(), nullptr)); }, EPERM);
        // 7zz fails its run when a mode it sets by name is refused: it is
        // told the call was made, and nothing changes.
        row(
            "7zz: chmod 0640", Calls::program, [=](int file) { return errnoOf(::chmod(byName(file).c_str(), 0640)); },
            0, false, true);
        row(
            "7zz: chmod 04755", Calls::program, [=](int file) { return errnoOf(::chmod(byName(file).c_str(), 04755)); },
            0, false, true);
        row(
            "7zz: fchmodat 02755", Calls::program,
            [=](int file) { return errnoOf(::fchmodat(AT_FDCWD, byName(file).c_str(), 02755, 0)); }, 0, false, true);
        row(
            "7zz: utimensat by name", Calls::program,
            [=](int file) {
                const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
                return errnoOf(::utimensat(AT_FDCWD, byName(file).c_str(), times, 0));
            },
            0, false, true);
        for (const Calls kind : {Calls::reader, Calls::program}) {
            const bool reader = kind == Calls::reader;
            row(
                reader ? "reader: chown" : "7zz: chown", kind,
                [=](int file) { return errnoOf(::chown(byName(file).c_str(), ::getuid(), ::getgid())); }, EPERM);
            row(
                reader ? "reader: lchown" : "7zz: lchown", kind,
                [=](int file) { return errnoOf(::lchown(byName(file).c_str(), ::getuid(), ::getgid())); }, EPERM);
            row(
                reader ? "reader: fchownat" : "7zz: fchownat", kind,
                [=](int file) {
                    return errnoOf(::fchownat(AT_FDCWD, byName(file).c_str(), ::getuid(), ::getgid(), 0));
                },
                EPERM);
            row(
                reader ? "reader: setxattr" : "7zz: setxattr", kind,
                [=](int file) { return errnoOf(::setxattr(byName(file).c_str(), "user.probe", "x", 1, 0)); }, EPERM);
            row(
                reader ? "reader: lsetxattr" : "7zz: lsetxattr", kind,
                [=](int file) { return errnoOf(::lsetxattr(byName(file).c_str(), "user.probe", "x", 1, 0)); }, EPERM);
        }
        // 7zz runs only the program of its descriptor (7 here), by that.
        row(
            "7zz: execve", Calls::program,
            [](int) {
                char *const arguments[] = {const_cast<char *>("/bin/true"), nullptr};
                return errnoOf(::execve("/bin/true", arguments, environ));
            },
            EPERM);
        row(
            "7zz: execveat of another descriptor", Calls::program,
            [](int) {
                const int other = ::open("/bin/true", O_RDONLY | O_CLOEXEC);
                char *const arguments[] = {const_cast<char *>("/bin/true"), nullptr};
                return other == 7 ? -1 : errnoOf(::syscall(SYS_execveat, other, "", arguments, environ, AT_EMPTY_PATH));
            },
            EPERM);
        row(
            "reader: a thread once they are closed", Calls::reader,
            [](int) {
                pthread_t thread {};
                return ::pthread_create(
                    &thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr);
            },
            EAGAIN, true);
    }

    void theFiltersTellFormsApart()
    {
        QFETCH(int, kind);
        QFETCH(bool, threadsClosed);
        QFETCH(std::function<int(int)>, probe);
        QFETCH(int, expected);
        QFETCH(bool, leavesFile);
        QFile file(path("probed.txt"));
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate) && file.write("probe") == 5);
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        struct stat before
        {
        };
        QVERIFY(::fstat(file.handle(), &before) == 0);
        const ReaderLimits::CallFilter filter = ReaderLimits::callFilter(ReaderLimits::Calls(kind), 7);
        const ReaderLimits::CallFilter closing = ReaderLimits::noNewThreadsFilter();
        QVERIFY(!filter.program.empty() && !closing.program.empty());
        const int descriptor = file.handle();
        QCOMPARE(probeInFilteredChild(filter, threadsClosed ? &closing : nullptr,
                                      [&probe, descriptor] { return probe(descriptor); }),
                 expected);
        struct stat info
        {
        };
        QVERIFY(::fstat(descriptor, &info) == 0);
        QVERIFY((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
        if (leavesFile) {
            QCOMPARE(info.st_mode, before.st_mode);
            QCOMPARE(info.st_mtim.tv_sec, before.st_mtim.tv_sec);
        }
    }

    // The reader's rule set, applied in a child: only the input can be
    // read and only the target written.
    void theReadersFileRulesHoldWhereTheKernelHasThem()
    {
        const QString target = path("target");
        QVERIFY(QDir().mkpath(target));
        QFile input(path("input.bin"));
        QFile other(path("other.bin"));
        QVERIFY(input.open(QIODevice::WriteOnly) && input.write("in") == 2);
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("no") == 2);
        input.close();
        other.close();
        const int inputFd = ::open(QFile::encodeName(input.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        const int targetFd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(inputFd >= 0 && targetFd >= 0);
        const QByteArray inside = QFile::encodeName(target + "/inside.txt");
        const QByteArray outside = QFile::encodeName(path("outside.txt"));
        const QByteArray otherPath = QFile::encodeName(other.fileName());
        const QByteArray reopened = "/proc/self/fd/" + QByteArray::number(inputFd);

        const pid_t child = ::fork();
        if (child == 0) {
            ReaderLimits::limitProcess(0);
            ReaderLimits::FileAccess access;
            access.readable = {inputFd};
            access.writableFolder = targetFd;
            const ReaderLimits::FileRules rules = ReaderLimits::restrictFiles(access);
            if (rules != ReaderLimits::FileRules::applied)
                ::_exit(rules == ReaderLimits::FileRules::unavailable ? 100 : 101);
            int failures = 0;
            const int written = ::open(inside.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            failures |= written >= 0 && ::write(written, "x", 1) == 1 ? 0 : 1;
            failures |= ::open(outside.constData(), O_WRONLY | O_CREAT, 0600) < 0 && errno == EACCES ? 0 : 2;
            failures |= ::open(otherPath.constData(), O_RDONLY) < 0 && errno == EACCES ? 0 : 4;
            failures |= ::open(reopened.constData(), O_RDONLY) >= 0 ? 0 : 8;
            ::_exit(failures);
        }
        int status = 0;
        QVERIFY(::waitpid(child, &status, 0) == child && WIFEXITED(status));
        ::close(inputFd);
        ::close(targetFd);
        if (WEXITSTATUS(status) == 100)
            QSKIP("The kernel has no Landlock: the reader reads without file rules here.");
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(QFile::exists(target + "/inside.txt"));
        QVERIFY(!QFile::exists(path("outside.txt")));
    }
};

QTEST_GUILESS_MAIN(ReaderProcessTest)
#include "ReaderProcessTest.moc"
