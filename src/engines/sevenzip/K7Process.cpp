#include "K7Process.h"

#include "LocalNames.h"
#include "ReaderProgram.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 30000;
constexpr int tickMs = 50;
// The most of standard output handed on at once.
constexpr qsizetype outputPieceSize = 256 * 1024;
// The room asked for the pipe of output handed on: with the default 64 KiB,
// 7zz and the reader take turns at every few lines of a listing.
constexpr int outputPipeSize = 1024 * 1024;
// How often a run without news still asks whether to go on.
constexpr int quietTickMs = 200;
// How long 7zz gets to end after SIGTERM, and after SIGKILL.
constexpr int terminateGraceMs = 3000;

// How the launcher (pelkor-reader) ends when it could not run 7zz, and how
// its reason on the error output begins.
constexpr int launcherFailedExit = 126;
constexpr QByteArrayView launcherName = "pelkor-reader:";
// What 7zz writes to its error output is kept only this far back from its
// end, where its summary of the run stands: a 7zz that writes without end
// costs no more.
constexpr qsizetype keptErrorBytes = 64 * 1024;

void appendErrors(QByteArray &errors, const QByteArray &more)
{
    errors += more;
    if (errors.size() > keptErrorBytes)
        errors.remove(0, errors.size() - keptErrorBytes);
}

QMutex programMutex;
QString programOverride;

std::optional<K7Process::Progress> parseStep(QByteArrayView step)
{
    qsizetype i = 0;
    while (i < step.size() && step.at(i) == ' ')
        ++i;
    const qsizetype digitsStart = i;
    while (i < step.size() && step.at(i) >= '0' && step.at(i) <= '9')
        ++i;
    if (i == digitsStart || i - digitsStart > 3 || i >= step.size() || step.at(i) != '%')
        return std::nullopt;
    K7Process::Progress progress;
    progress.percent = std::min(100, step.sliced(digitsStart, i - digitsStart).toInt());
    ++i;

    // Then, when 7zz names an item: an optional count, an operation sign and the name.
    QByteArrayView rest = step.sliced(i);
    while (rest.startsWith(' '))
        rest = rest.sliced(1);
    qsizetype digits = 0;
    while (digits < rest.size() && rest.at(digits) >= '0' && rest.at(digits) <= '9')
        ++digits;
    if (digits > 0 && digits < rest.size() && rest.at(digits) == ' ')
        rest = rest.sliced(digits + 1);
    if (rest.size() > 2 && rest.at(1) == ' ' && rest.at(0) != ' ')
        progress.name = QString::fromUtf8(rest.sliced(2));
    return progress;
}

// The pipe that carries 7zz's standard output to a caller that takes it as
// it comes. It is read here, straight into the caller's buffer: through
// QProcess every piece would be copied into a buffer of its own first, and
// tens of megabytes of listing cost fresh memory at every turn.
class OutputPipe
{
public:
    OutputPipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        m_read = ends[0];
        m_write = ends[1];
        ::fcntl(m_read, F_SETFL, ::fcntl(m_read, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_read, F_SETPIPE_SZ, outputPipeSize); // a smaller pipe only costs turns
    }
    OutputPipe(const OutputPipe &) = delete;
    OutputPipe &operator=(const OutputPipe &) = delete;
    ~OutputPipe()
    {
        closeWriteEnd();
        if (m_read >= 0)
            ::close(m_read);
    }

    bool isValid() const { return m_read >= 0; }
    // In the child, before it runs 7zz: the pipe becomes its standard output.
    void becomeStandardOutput() const { ::dup2(m_write, STDOUT_FILENO); }
    // Once the child has its copy: the end of output is seen only when no
    // write end is left open.
    void closeWriteEnd()
    {
        if (m_write >= 0)
            ::close(m_write);
        m_write = -1;
    }
    // Waits up to the time for output.
    void wait(int timeoutMs) const
    {
        pollfd ready {m_read, POLLIN, 0};
        ::poll(&ready, 1, timeoutMs);
    }
    // Hands on all that is there now; false once the output has ended.
    bool handOn(QByteArray &buffer, const std::function<void(QByteArrayView)> &onOutput) const
    {
        while (true) {
            const ssize_t got = ::read(m_read, buffer.data(), size_t(buffer.size()));
            if (got > 0)
                onOutput(QByteArrayView(buffer.constData(), got));
            else if (got < 0 && errno == EINTR)
                continue;
            else
                return got < 0 && errno == EAGAIN;
        }
    }

private:
    int m_read = -1;
    int m_write = -1;
};

void stop(QProcess &process)
{
    process.terminate();
    if (process.waitForFinished(terminateGraceMs))
        return;
    process.kill();
    process.waitForFinished(terminateGraceMs);
}

} // namespace

void K7Process::setProgram(const QString &path)
{
    const QMutexLocker locker(&programMutex);
    programOverride = path;
}

QString K7Process::program()
{
    {
        const QMutexLocker locker(&programMutex);
        if (!programOverride.isEmpty())
            return programOverride;
    }
    const QString fromEnvironment = qEnvironmentVariable("PELKOR_7ZZ");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::findExecutable(QStringLiteral("7zz"));
}

QProcessEnvironment K7Process::environment()
{
    // Nothing of the program's: no address of a service (the session bus,
    // the display, agents) reaches 7zz.
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"),
                       system.value(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin")));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // The switches of the tests' reader, which launches 7zz (the installed
    // reader has none).
    for (const QString &name : system.keys()) {
        if (name.startsWith(QLatin1String("PELKOR_TEST_READER_")))
            environment.insert(name, system.value(name));
    }
    return environment;
}

QList<K7Process::Progress> K7Process::parseProgress(const QByteArray &chunk, QByteArray &pending)
{
    QList<Progress> steps;
    pending += chunk;
    qsizetype start = 0;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const char c = pending.at(i);
        if (c != '\b' && c != '\r' && c != '\n')
            continue;
        if (i > start) {
            if (const auto step = parseStep(QByteArrayView(pending).sliced(start, i - start)))
                steps.append(*step);
        }
        start = i + 1;
    }
    pending.remove(0, start);
    // A line that never ends is not progress; do not let it grow without bound.
    if (pending.size() > 65536)
        pending.clear();
    return steps;
}

K7Process::Result K7Process::run(const Options &options)
{
    Result result;
    const QString executable = program();
    if (executable.isEmpty()) {
        result.failure = QStringLiteral("The 7z program (7zz) was not found.");
        return result;
    }
    if (!QFileInfo(executable).isExecutable()) {
        result.failure = QStringLiteral("The 7z program %1 could not be started: it is not there or cannot be run.")
                             .arg(executable);
        return result;
    }

    QProcess process;
    std::optional<OutputPipe> output;
    if (options.onOutput) {
        output.emplace();
        if (!output->isValid()) {
            result.failure = QStringLiteral("The 7z program %1 could not be started: %2")
                                 .arg(executable, QString::fromLocal8Bit(std::strerror(errno)));
            return result;
        }
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    // 7zz dies with the program: killed mid-job, the program leaves no 7zz
    // writing on. The signal comes when the thread that started 7zz ends,
    // and this one waits here until 7zz has ended.
    process.setChildProcessModifier([parent = ::getpid(), &output] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program may have died before the line above.
        if (::getppid() != parent)
            ::_exit(127);
        if (output)
            output->becomeStandardOutput();
    });
    // The launcher's rules (see SevenZipLauncher.h), then 7zz and its
    // arguments, percent-encoded: QProcess passes text, and a name on disk
    // need not be UTF-8.
    const auto carried = [](const QString &argument) {
        return QString::fromLatin1(LocalNames::encode(argument).toPercentEncoding("/-=.,@!*"));
    };
    QStringList launch {QString::number(::getpid()), QStringLiteral("7zz"), QString::number(options.addressSpace)};
    for (const QString &readable : options.readable)
        launch << carried(QStringLiteral("read=") + readable);
    if (!options.writableFolder.isEmpty())
        launch << carried(QStringLiteral("write=") + options.writableFolder);
    launch << QStringLiteral("--") << carried(executable);
    for (const QString &argument : options.arguments)
        launch << carried(argument);
    process.setProgram(ReaderProgram::path());
    process.setArguments(launch);
    process.setProcessEnvironment(environment());
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(startTimeoutMs)) {
        result.failure
            = QStringLiteral("The 7z program %1 could not be started: %2").arg(executable, process.errorString());
        if (process.state() != QProcess::NotRunning)
            stop(process);
        return result;
    }
    result.started = true;
    if (output)
        output->closeWriteEnd();

    if (options.input) {
        QByteArray line = options.input->toUtf8();
        line += '\n';
        process.write(line);
        line.fill('\0');
    }
    process.closeWriteChannel();

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = -quietTickMs;
    QByteArray pending;
    std::optional<Progress> last;
    bool go = true;
    // Output handed on as it comes is read into one buffer, used again for
    // every piece: a listing is tens of megabytes, and a fresh block for
    // each piece is fresh memory to fault in.
    QByteArray piece(output ? outputPieceSize : 0, Qt::Uninitialized);
    bool outputOpen = output.has_value();
    while (true) {
        if (outputOpen) {
            output->wait(tickMs);
            outputOpen = output->handOn(piece, options.onOutput);
            // Reads what 7zz wrote to its error output and notes its end.
            process.waitForFinished(0);
        } else {
            process.waitForFinished(tickMs);
        }
        const bool ended = process.state() == QProcess::NotRunning;
        QByteArray chunk;
        if (!output)
            chunk = process.readAllStandardOutput();
        if (options.keepOutput)
            result.output += chunk;
        appendErrors(result.errors, process.readAllStandardError());

        if (options.onTick && !ended) {
            bool news = false;
            if (!chunk.isEmpty()) {
                const QList<Progress> steps = parseProgress(chunk, pending);
                if (!steps.isEmpty()) {
                    const Progress &step = steps.constLast();
                    news = !last || last->percent != step.percent || last->name != step.name;
                    last = step;
                }
            }
            if (news || clock.elapsed() - lastTick >= quietTickMs) {
                lastTick = clock.elapsed();
                go = options.onTick(last);
            }
        }
        if (ended)
            break;
        if (!go) {
            result.stopped = true;
            break;
        }
        if (options.timeoutMs > 0 && clock.elapsed() > options.timeoutMs) {
            result.timedOut = true;
            break;
        }
    }

    if (result.stopped || result.timedOut) {
        stop(process);
        result.failure
            = result.stopped ? QStringLiteral("Stopped.") : QStringLiteral("The 7z program did not finish in time.");
        return result;
    }
    if (outputOpen)
        output->handOn(piece, options.onOutput);
    else if (options.keepOutput)
        result.output += process.readAllStandardOutput();
    appendErrors(result.errors, process.readAllStandardError());
    result.exited = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    // The launcher did not run 7zz: it could not confine it.
    if (result.exited && result.exitCode == launcherFailedExit && result.errors.startsWith(launcherName)) {
        result.started = false;
        result.failure = QStringLiteral("The 7z program %1 could not be started: %2")
                             .arg(executable, QString::fromLocal8Bit(result.errors.trimmed()));
        return result;
    }
    if (!result.exited)
        result.failure = QStringLiteral("The 7z program ended abnormally.");
    return result;
}
