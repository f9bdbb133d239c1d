#include "SingleInstance.h"
#include "CommandLine.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("service");

        const int run = int(CommandLine::Outcome::run);
        const int invalid = int(CommandLine::Outcome::invalid);
        QTest::newRow("no arguments") << QStringList() << run << QStringList() << QString();
        QTest::newRow("relative and absolute paths") << QStringList {"a.zip", "../b.7z", "/x/./c.rar"} << run
                                                     << QStringList {"/work/a.zip", "/b.7z", "/x/c.rar"} << QString();
        QTest::newRow("file URL") << QStringList {"file:///tmp/a%20b.zip"} << run << QStringList {"/tmp/a b.zip"}
                                  << QString();
        QTest::newRow("a remote file URL")
            << QStringList {"file://host/tmp/a.zip"} << invalid << QStringList() << QString();
        QTest::newRow("another scheme never becomes a path")
            << QStringList {"https://example.com/tmp/a.zip"} << invalid << QStringList() << QString();
        QTest::newRow("unknown option") << QStringList {"--compress-all"} << invalid << QStringList() << QString();
        QTest::newRow("help") << QStringList {"a.zip", "--help"} << int(CommandLine::Outcome::help) << QStringList()
                              << QString();
        QTest::newRow("a dash name after --")
            << QStringList {"--", "-x.zip"} << run << QStringList {"/work/-x.zip"} << QString();
        QTest::newRow("a verb with files")
            << QStringList {"--compress", "a", "/b"} << run << QStringList {"/work/a", "/b"} << "compress";
        QTest::newRow("a verb alone asks for files")
            << QStringList {"--compress"} << run << QStringList() << "compress";
        QTest::newRow("the decrypt verb")
            << QStringList {"--decrypt", "x.txt"} << run << QStringList {"/work/x.txt"} << "decrypt";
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
        const CommandLine parsed = CommandLine::parse(arguments, QStringLiteral("/work"));
        QCOMPARE(int(parsed.outcome), outcome);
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

        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(runtime).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 077, 0u);

        // The second start blocks while it waits for the answer, so it runs
        // on a thread of its own while this one serves the socket.
        std::atomic<int> role {-1};
        std::unique_ptr<QThread> second(QThread::create([&] {
            SingleInstance instance(runtime);
            role = int(instance.start({QStringLiteral("/tmp/b.zip"), QStringLiteral("file:///tmp/c%20d.zip")},
                                      QStringLiteral("compress")));
        }));
        second->start();
        QTRY_COMPARE(received.size(), 1);
        QVERIFY(second->wait(5000));
        QCOMPARE(role.load(), int(SingleInstance::Role::forwarded));
        QCOMPARE(received.first().first().toStringList(), (QStringList {"/tmp/b.zip", "/tmp/c d.zip"}));
        QCOMPARE(received.first().at(1).toString(), QStringLiteral("compress"));
    }

    // A socket left by a killed instance answers nobody: the next start
    // replaces it.
    void staleSocketIsReplaced()
    {
        QTemporaryDir folder;
        const QString runtime = folder.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        SingleInstance instance(runtime);
        {
            QLocalServer dead;
            QVERIFY(dead.listen(instance.socketPath()));
            dead.setMaxPendingConnections(0);
            dead.close();
        }
        QFile leftOver(instance.socketPath());
        QVERIFY(leftOver.open(QIODevice::WriteOnly));
        leftOver.close();
        QCOMPARE(instance.start({}), SingleInstance::Role::primary);
    }

    void refusesAFolderOthersMayEnter()
    {
        QTemporaryDir folder;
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

        const auto send = [&](const QByteArray &bytes) {
            QLocalSocket socket;
            socket.connectToServer(first.socketPath());
            QVERIFY(socket.waitForConnected(1000));
            socket.write(bytes);
            QVERIFY(socket.waitForBytesWritten(1000));
            QTRY_VERIFY(socket.state() != QLocalSocket::ConnectedState || socket.bytesAvailable() > 0);
        };
        QByteArray huge(4, '\0');
        qToBigEndian<quint32>(SingleInstance::maximumRequestSize + 1, huge.data());
        send(huge);
        QCOMPARE(received.size(), 0);

        const auto framed = [](const QByteArray &body) {
            QByteArray request(4, '\0');
            qToBigEndian<quint32>(quint32(body.size()), request.data());
            return request + body;
        };
        const QByteArray unknownService = R"({"files":["/a.zip"],"service":"remove"})";
        send(framed(unknownService));
        const QByteArray untrustedFiles = R"({"files":["relative.zip","https://example.com/a.zip","/ok.zip"]})";
        send(framed(untrustedFiles));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList {"/ok.zip"});
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
