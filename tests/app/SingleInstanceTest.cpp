/*
 * Tests the command-line parser and the single-instance handshake over a local socket, and the
 * same binary also serves as the child program that the burst test launches. main picks the mode
 * from its arguments: the start option plus a folder runs one start through runOneStart, and
 * anything else runs the test slots. Each socket test builds a SingleInstance in a temporary
 * runtime folder, makes it primary, then launches further starts on threads or processes and
 * watches filesReceived through a QSignalSpy. A forwarding start blocks, so it runs off the main
 * thread while the test's event loop serves the primary's socket.
 */
#include "SingleInstance.h"
#include "CommandLine.h"
#include "LocalNames.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// This program run as one start of the program: it prints the role it got
// and, when it is the first, one line per request it takes, after a slow
// start (the first instance may still be making its windows).
const char startOption[] = "--start-in";
// The primary sleeps this long before entering its event loop, so the other starts in the burst
// reach a socket nobody reads yet and must wait rather than take over.
constexpr unsigned long slowStartSeconds = 4;

// Prints "role N" with the numeric Role, and only as primary one "received" line per
// filesReceived; the burst test parses exactly these lines. Any other role returns 0 at once.
int runOneStart(const QString &folder)
{
    SingleInstance instance(folder);
    const SingleInstance::Role role = instance.start({QStringLiteral("/tmp/burst.zip")});
    std::printf("role %d\n", int(role));
    // Piped stdout is block buffered in C, so without the flush the parent would see nothing until
    // this process exits.
    std::fflush(stdout);
    if (role != SingleInstance::Role::primary)
        return 0;
    QObject::connect(&instance, &SingleInstance::filesReceived, [] {
        std::printf("received\n");
        std::fflush(stdout);
    });
    QThread::sleep(slowStartSeconds);
    // Never returns on its own in the burst test, which ends this process with kill.
    return QCoreApplication::exec();
}

// A start on a thread of its own (it blocks while this one serves the socket).
std::unique_ptr<QThread> startOnThread(const QString &folder, const QStringList &files, std::atomic<int> &role,
                                       const QString &service = QString())
{
    // files, folder and service are captured by value; role is captured by reference, so the
    // atomic must outlive the thread, which every caller waits for.
    std::unique_ptr<QThread> thread(QThread::create([folder, files, service, &role] {
        SingleInstance instance(folder);
        // The SingleInstance is created, used and destroyed on the new thread, so its sockets
        // belong to that thread and not to the test's.
        role = int(instance.start(files, service));
    }));
    thread->start();
    return thread;
}

// A runtime folder only this user may enter, made before any start.
QString makePrivateFolder(const QTemporaryDir &folder)
{
    const QString runtime = folder.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    // Owner-only access (0700); refusesAFolderOthersMayEnter shows that a looser folder makes
    // start return alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return runtime;
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the arguments, the expected Outcome as an int, the expected absolute files
    // resolved against "/work", and the verb name nameOfServiceVerb should give, empty when there
    // is no verb.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("service");

        const int run = int(CommandLine::Outcome::run);
        const int invalid = int(CommandLine::Outcome::invalid);
        QTest::newRow("no arguments") << QStringList() << run << QStringList() << QString();
        // Against "/work", "../b.7z" climbs to "/b.7z" and "/x/./c.rar" is cleaned to "/x/c.rar".
        QTest::newRow("relative and absolute paths") << QStringList {"a.zip", "../b.7z", "/x/./c.rar"} << run
                                                     << QStringList {"/work/a.zip", "/b.7z", "/x/c.rar"} << QString();
        QTest::newRow("file URL") << QStringList {"file:///tmp/a%20b.zip"} << run << QStringList {"/tmp/a b.zip"}
                                  << QString();
        // LocalNames::decode gives the QString form of raw name bytes; the expected paths reuse
        // it, so parse must keep those bytes rather than reject or alter them.
        const QString latin1 = LocalNames::decode("caf\xe9");
        // In the URL the same byte is percent-escaped, and %0A becomes a newline kept inside the
        // file name.
        QTest::newRow("names that are not UTF-8, as a path and as a file URL")
            << QStringList {latin1 + QStringLiteral(".tgz"), "file:///tmp/caf%E9%0A.zip"} << run
            << QStringList {"/work/" + latin1 + ".tgz", "/tmp/" + latin1 + "\n.zip"} << QString();
        QTest::newRow("a remote file URL")
            << QStringList {"file://host/tmp/a.zip"} << invalid << QStringList() << QString();
        QTest::newRow("another scheme never becomes a path")
            << QStringList {"https://example.com/tmp/a.zip"} << invalid << QStringList() << QString();
        QTest::newRow("unknown option") << QStringList {"--compress-all"} << invalid << QStringList() << QString();
        // Help wins even when a file comes before it, and no files are expected.
        QTest::newRow("help") << QStringList {"a.zip", "--help"} << int(CommandLine::Outcome::help) << QStringList()
                              << QString();
        QTest::newRow("a dash name after --")
            << QStringList {"--", "-x.zip"} << run << QStringList {"/work/-x.zip"} << QString();
        QTest::newRow("a verb with files")
            << QStringList {"--compress", "a", "/b"} << run << QStringList {"/work/a", "/b"} << "compress";
        // A verb with no files still runs, with an empty file list.
        QTest::newRow("a verb alone asks for files")
            << QStringList {"--compress"} << run << QStringList() << "compress";
        QTest::newRow("the decrypt verb")
            << QStringList {"--decrypt", "x.txt"} << run << QStringList {"/work/x.txt"} << "decrypt";
        // A verb must come before any file; placed after one it makes the line invalid.
        QTest::newRow("a verb after files") << QStringList {"a", "--compress"} << invalid << QStringList() << QString();
        QTest::newRow("the extract verb")
            << QStringList {"--extract", "a.zip"} << run << QStringList {"/work/a.zip"} << "extract";
        QTest::newRow("two verbs") << QStringList {"--compress", "--extract"} << invalid << QStringList() << QString();
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, outcome);
        QFETCH(QStringList, files);
        QFETCH(QString, service);
        // "/work" is the folder that relative arguments are joined to.
        const CommandLine parsed = CommandLine::parse(arguments, QStringLiteral("/work"));
        QCOMPARE(int(parsed.outcome), outcome);
        // Files and verb are compared only on run; invalid must carry a non-empty error, and help
        // checks nothing more.
        if (parsed.outcome == CommandLine::Outcome::run) {
            QCOMPARE(parsed.files, files);
            QCOMPARE(parsed.service ? nameOfServiceVerb(*parsed.service) : QString(), service);
        } else if (parsed.outcome == CommandLine::Outcome::invalid)
            QVERIFY(!parsed.error.isEmpty());
    }

    // The second start hands its files over and the first one takes them.
    void secondStartForwardsItsFiles()
    {
        QTemporaryDir folder;
        const QString runtime = folder.filePath(QStringLiteral("run"));
        SingleInstance first(runtime);
        QCOMPARE(first.start({}), SingleInstance::Role::primary);
        QSignalSpy received(&first, &SingleInstance::filesReceived);

        // The runtime folder was created with exactly mode 0700, and the socket grants nothing to
        // group or others.
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(runtime).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 077, 0u);

        // A name that is not UTF-8 comes over with its bytes.
        const QString latin1 = LocalNames::decode("/tmp/caf\xe9\n.tgz");
        // Stays -1 until the thread stores the role it got.
        std::atomic<int> role {-1};
        const std::unique_ptr<QThread> second
            = startOnThread(runtime, {QStringLiteral("/tmp/b.zip"), QStringLiteral("file:///tmp/c%20d.zip"), latin1},
                            role, QStringLiteral("compress"));
        // QTRY_COMPARE spins the event loop, which is what lets first accept the connection while
        // second blocks on its thread.
        QTRY_COMPARE(received.size(), 1);
        QVERIFY(second->wait(5000));
        QCOMPARE(role.load(), int(SingleInstance::Role::forwarded));
        // The file URL arrives as a plain path and the non-UTF-8 name arrives equal to its decoded
        // form, so the forwarded list went through the same rules as a command line.
        QCOMPARE(received.first().first().toStringList(), (QStringList {"/tmp/b.zip", "/tmp/c d.zip", latin1}));
        // The second signal argument carries the verb by name.
        QCOMPARE(received.first().at(1).toString(), QStringLiteral("compress"));
    }

    // A socket left by a killed instance answers nobody: the next start
    // replaces it.
    void staleSocketIsReplaced()
    {
        QTemporaryDir folder;
        const QString runtime = makePrivateFolder(folder);
        SingleInstance instance(runtime);
        {
            // A real server once listened at the socket path and is closed, so nothing answers
            // there any more.
            QLocalServer dead;
            QVERIFY(dead.listen(instance.socketPath()));
            dead.setMaxPendingConnections(0);
            dead.close();
        }
        // A plain file is then written at the socket path; start must clear it and become primary
        // rather than fail or report forwarded.
        QFile leftOver(instance.socketPath());
        QVERIFY(leftOver.open(QIODevice::WriteOnly));
        leftOver.close();
        QCOMPARE(instance.start({}), SingleInstance::Role::primary);
    }

    void refusesAFolderOthersMayEnter()
    {
        QTemporaryDir folder;
        // Mode 0705 lets others read and enter the folder, so start declines to use it and returns
        // alone.
        QFile::setPermissions(
            folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        SingleInstance instance(folder.path());
        QCOMPARE(instance.start({}), SingleInstance::Role::alone);
    }

    // Requests that are too large, or name what no command line may, are dropped.
    void untrustedRequests()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.filePath(QStringLiteral("run")));
        QCOMPARE(first.start({}), SingleInstance::Role::primary);
        QSignalSpy received(&first, &SingleInstance::filesReceived);

        // Connects, writes, then waits until the primary has either closed the connection or
        // answered, so each request has been handled before the next check.
        const auto send = [&](const QByteArray &bytes) {
            QLocalSocket socket;
            socket.connectToServer(first.socketPath());
            QVERIFY(socket.waitForConnected(1000));
            socket.write(bytes);
            QVERIFY(socket.waitForBytesWritten(1000));
            QTRY_VERIFY(socket.state() != QLocalSocket::ConnectedState || socket.bytesAvailable() > 0);
        };
        // Only a four-byte big-endian length, one over maximumRequestSize, with no body; the
        // primary must drop it without emitting.
        QByteArray huge(4, '\0');
        qToBigEndian<quint32>(SingleInstance::maximumRequestSize + 1, huge.data());
        send(huge);
        QCOMPARE(received.size(), 0);

        // Prefixes the body with its length as four big-endian bytes, e.g. a 40-byte body gets 00
        // 00 00 28.
        const auto framed = [](const QByteArray &body) {
            QByteArray request(4, '\0');
            qToBigEndian<quint32>(quint32(body.size()), request.data());
            return request + body;
        };
        // "remove" is no verb the parser knows, so the whole request is dropped.
        const QByteArray unknownService = R"({"files":["/a.zip"],"service":"remove"})";
        send(framed(unknownService));
        // The relative name and the https URL are dropped entry by entry while "/ok.zip" survives,
        // so one emission with only that path is expected.
        const QByteArray untrustedFiles = R"({"files":["relative.zip","https://example.com/a.zip","/ok.zip"]})";
        send(framed(untrustedFiles));
        // A count of exactly 1 also shows that the unknown-service request emitted nothing.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList {"/ok.zip"});
    }

    // A request of 12,000 files (over a megabyte) is taken, and the first
    // instance still answers the start after it: the second never took over.
    void largeRequestIsTaken()
    {
        QTemporaryDir folder;
        const QString runtime = folder.filePath(QStringLiteral("run"));
        SingleInstance first(runtime);
        QCOMPARE(first.start({}), SingleInstance::Role::primary);
        QSignalSpy received(&first, &SingleInstance::filesReceived);

        QStringList files;
        const QString name = QStringLiteral(
            "/home/someone/Pictures/2026/the summer by the lake, with everyone who came along/photo %1.jpg");
        // Each name is over 90 characters, so 12,000 of them exceed a megabyte.
        for (int i = 0; i < 12000; ++i)
            files << name.arg(i);
        // << binds tighter than >, so this reads size > 1048576.
        QVERIFY(files.join(QLatin1Char(',')).size() > 1 << 20);
        std::atomic<int> second {-1};
        std::unique_ptr<QThread> secondStart = startOnThread(runtime, files, second);
        QTRY_COMPARE(received.size(), 1);
        // Ten seconds allows for the size of the transfer.
        QVERIFY(secondStart->wait(10000));
        QCOMPARE(second.load(), int(SingleInstance::Role::forwarded));
        QCOMPARE(received.first().first().toStringList(), files);

        // A third start that still forwards shows the primary kept its socket after the large
        // request.
        std::atomic<int> third {-1};
        std::unique_ptr<QThread> thirdStart = startOnThread(runtime, {QStringLiteral("/tmp/c.zip")}, third);
        QTRY_COMPARE(received.size(), 2);
        QVERIFY(thirdStart->wait(10000));
        QCOMPARE(third.load(), int(SingleInstance::Role::forwarded));
    }

    // A start that reaches an instance which is ending is not taken by it:
    // it waits until that instance is gone and serves itself.
    void aStartReachingAnEndingInstanceServesItself()
    {
        QTemporaryDir folder;
        const QString runtime = makePrivateFolder(folder);
        auto ending = std::make_unique<SingleInstance>(runtime);
        QCOMPARE(ending->start({}), SingleInstance::Role::primary);
        QSignalSpy received(ending.get(), &SingleInstance::filesReceived);
        // From here the instance still answers connections but takes no requests.
        ending->stopTakingRequests();
        std::atomic<int> role {-1};
        const std::unique_ptr<QThread> later = startOnThread(runtime, {QStringLiteral("/tmp/later.zip")}, role);
        // Answered, not taken, for as long as the ending instance runs.
        QTest::qWait(500);
        // Still -1 after half a second: the later start is waiting, not returning.
        QCOMPARE(role.load(), -1);
        // Destroying the ending instance frees the socket, so the waiting start becomes primary
        // itself; received stays 0 because the ending instance never took the file.
        ending.reset();
        QVERIFY(later->wait(30000));
        QCOMPARE(role.load(), int(SingleInstance::Role::primary));
        QCOMPARE(received.size(), 0);
    }

    // A request the running instance refuses ends the start with a reason;
    // the socket stays the running instance's.
    void refusedRequestNeverTakesOver()
    {
        QTemporaryDir folder;
        const QString runtime = makePrivateFolder(folder);
        SingleInstance probe(runtime);
        // A plain QLocalServer at the socket path aborts each connection once data arrives, acting
        // as a running instance that refuses every request.
        QLocalServer refusing;
        QVERIFY(refusing.listen(probe.socketPath()));
        connect(&refusing, &QLocalServer::newConnection, this, [&refusing] {
            while (QLocalSocket *socket = refusing.nextPendingConnection())
                connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->abort(); });
        });
        std::atomic<int> role {-1};
        QString refusal;
        // role and refusal are written on the thread and read only after isFinished.
        std::unique_ptr<QThread> start(QThread::create([&] {
            SingleInstance instance(runtime);
            role = int(instance.start({QStringLiteral("/tmp/a.zip")}));
            refusal = instance.refusal();
        }));
        start->start();
        QTRY_VERIFY(start->isFinished());
        QCOMPARE(role.load(), int(SingleInstance::Role::refused));
        QVERIFY(!refusal.isEmpty());
        // The refused start neither removed nor replaced the socket: the refusing server still
        // listens and accepts a new connection.
        QVERIFY(refusing.isListening());
        QLocalSocket stillThere;
        stillThere.connectToServer(probe.socketPath());
        QVERIFY(stillThere.waitForConnected(1000));
    }

    // Fifty starts at once, the first slow to serve: one keeps running and
    // every other hands its request to it.
    void burstOfStartsLeavesOneInstance()
    {
        // The runtime folder is not made here; the starts create it themselves.
        QTemporaryDir folder;
        const QString runtime = folder.filePath(QStringLiteral("run"));
        constexpr int starts = 50;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < starts; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Each child runs this same binary with the start option, so main sends it to
            // runOneStart; its stderr is forwarded to this process.
            processes.back()->start(QCoreApplication::applicationFilePath(), {QLatin1String(startOption), runtime});
        }
        QProcess *primary = nullptr;
        int forwarded = 0;
        for (const std::unique_ptr<QProcess> &process : processes) {
            // A forwarding start may wait on the slow primary before printing its role, hence the
            // long timeout.
            QTRY_VERIFY_WITH_TIMEOUT(process->canReadLine() || process->state() == QProcess::NotRunning, 90000);
            const QByteArray role = process->readLine().trimmed();
            if (role == "role " + QByteArray::number(int(SingleInstance::Role::primary))) {
                // Exactly one child may print the primary role.
                QVERIFY2(!primary, "a second start became the first");
                primary = process.get();
            } else {
                QCOMPARE(role, "role " + QByteArray::number(int(SingleInstance::Role::forwarded)));
                // A forwarded child exits once its request is handed over.
                QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, 10000);
                ++forwarded;
            }
        }
        QVERIFY(primary);
        QCOMPARE(forwarded, starts - 1);
        QByteArray served;
        // readAll consumes what it reads, so output is accumulated across calls before counting
        // "received" lines.
        const auto taken = [&] {
            served += primary->readAll();
            return int(served.count("received\n"));
        };
        // One received line per forwarded start, 49 in all.
        QTRY_COMPARE_WITH_TIMEOUT(taken(), starts - 1, 30000);
        QCOMPARE(primary->state(), QProcess::Running);
        // The primary stays in its event loop, so it is killed and reaped.
        primary->kill();
        primary->waitForFinished();
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Exactly program, option and folder select a child start; anything else runs the tests.
    if (argc == 3 && qstrcmp(argv[1], startOption) == 0)
        return runOneStart(QString::fromLocal8Bit(argv[2]));
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstanceTest.moc"
