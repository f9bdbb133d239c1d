// The archive reader process: how long one pass over a one-entry archive
// takes from the request to its first record and to its end, with the idle
// reader the program keeps ready and with a reader started for the pass, and
// opening and listing a tar.gz of many small entries through the reader
// beside bsdtar -tf, each side its own process.
//
//   pelkor_bench_reader [entries] [runs]
//   (defaults: 100000 entries; 50 runs of the one-entry pass each way, half
//   a second apart)

#include "ChildRun.h"
#include "KLVArchive.h"
#include "ProcessSetup.h"
#include "ReaderProcess.h"
#include "CArchive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

bool python(const QString &script)
{
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script}) == 0;
}

QString makeTar(const QString &path, int entries)
{
    python(QStringLiteral("import io, tarfile\n"
                          "with tarfile.open('%1', 'w:gz') as tar:\n"
                          "    for i in range(%2):\n"
                          "        data = b'entry %d\\n' % i * 8\n"
                          "        info = tarfile.TarInfo('d%03d/f%06d.txt' % (i // 1000, i))\n"
                          "        info.size = len(data)\n"
                          "        tar.addfile(info, io.BytesIO(data))\n")
               .arg(path)
               .arg(entries));
    return path;
}

// Ends the idle reader and waits until it has ended.
void endSpare()
{
    const pid_t spare = ReaderProcess::spare();
    ::kill(spare, SIGKILL);
    for (;;) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(spare));
        if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z "))
            return;
        QThread::msleep(1);
    }
}

void report(const QString &what, std::vector<double> times, const char *goal)
{
    std::sort(times.begin(), times.end());
    std::printf("%-50s best %6.2f ms, median %6.2f ms, worst %6.2f ms (%zu runs) | goal %s\n", qPrintable(what),
                times.front(), times[times.size() / 2], times.back(), times.size(), goal);
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--engine-list")) {
        const KLVArchive::Ref archive = KLVArchive::open(arguments.at(2));
        return archive && archive->load() ? 0 : 1;
    }
    const int entries = arguments.size() > 1 ? arguments.at(1).toInt() : 100000;
    const int runs = arguments.size() > 2 ? arguments.at(2).toInt() : 50;
    QTemporaryDir work;

    const QByteArray one = QFile::encodeName(makeTar(work.filePath(QStringLiteral("one.tar.gz")), 1));
    ReaderProcess::startSpare();
    for (const bool spareReady : {true, false}) {
        std::vector<double> firstRecords;
        std::vector<double> passes;
        for (int run = 0; run < runs; ++run) {
            // The spare has loaded by the time a person asks again; or it is
            // ended, and the pass starts a reader of its own.
            for (int wait = 0; ReaderProcess::spare() < 0; ++wait) {
                if (wait == 500) {
                    std::printf("no reader was started\n");
                    return 1;
                }
                QThread::msleep(10);
            }
            QThread::msleep(500);
            if (!spareReady)
                endSpare();
            CArchive *record = carchive_new(one.constData());
            QElapsedTimer clock;
            int records = 0;
            record->_takeEntry = [&](const CArchiveEntry &) {
                if (records++ == 0)
                    firstRecords.push_back(double(clock.nsecsElapsed()) / 1e6);
                return true;
            };
            clock.start();
            const int result = ReaderProcess::run(ReaderProtocol::Pass::detect, *record);
            passes.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (result != 0 || records != 1) {
                std::printf("the pass failed: %s\n", record->_error.c_str());
                return 1;
            }
            carchive_free(&record);
        }
        const char *reader = spareReady ? "the spare" : "a reader started for it";
        report(QStringLiteral("request to first record, %1").arg(QLatin1String(reader)), firstRecords, "10 ms");
        report(QStringLiteral("request to status, %1").arg(QLatin1String(reader)), passes, "-");
    }

    const QString many = makeTar(work.filePath(QStringLiteral("many.tar.gz")), entries);
    const Measure ours = measure({application.applicationFilePath(), QStringLiteral("--engine-list"), many});
    const Measure theirs = measure({QStringLiteral("bsdtar"), QStringLiteral("-tf"), many});
    std::printf("%-34s ours %7.3f s | bsdtar %7.3f s | time ratio %.2f%s | goal 1.0\n", "open and list tar.gz",
                ours.seconds, theirs.seconds, ours.seconds / theirs.seconds,
                ours.ok && theirs.ok ? "" : "  (a run failed)");
    return 0;
}
