#pragma once

#include "KLVArchive.h"
#include "KLVArchiveDefault.h"
#include "RecordingMonitor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

// Helpers shared by the tests that write archives.
namespace WritingSupport {

inline QByteArray runOutput(const QString &program, const QStringList &arguments, bool *ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput() + process.readAllStandardError();
}

// The library engine's archive at the path, listed, with the password set
// first when one is given.
inline std::shared_ptr<KLVArchiveDefault> opened(const QString &archivePath, const QString &password = {})
{
    auto archive = std::dynamic_pointer_cast<KLVArchiveDefault>(KLVArchive::open(archivePath));
    if (archive && !password.isEmpty())
        archive->setPassword(password);
    if (archive)
        archive->load();
    return archive;
}

inline bool run(const QString &program, const QStringList &arguments)
{
    bool ok = false;
    const QByteArray output = runOutput(program, arguments, &ok);
    if (!ok)
        qWarning().noquote() << program << arguments.join(u' ') << output;
    return ok;
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
}

// Bytes that do not compress.
inline QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

// A job's end as seen on the main thread: the completion's flag and the order
// of completion and finish.
struct JobEnd
{
    bool done = false;
    bool success = false;
    std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();

    KLVCompletion completion()
    {
        return [this](bool ok) {
            success = ok;
            done = true;
            monitor->events << QStringLiteral("completion");
        };
    }
    // A generous ceiling: on a busy machine a job that reads and writes
    // gigabytes takes minutes, and a test that gave up on it would end while
    // the job still runs.
    bool wait()
    {
        return QTest::qWaitFor([this] { return done && monitor->events.contains("finish"); }, 600000);
    }
};

// Files may grow to limit bytes at most while alive: writes beyond it fail
// as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limited = m_saved;
        limited.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved {};
};

} // namespace WritingSupport
