// Extracting a selection of files from a large zip beside unzip of the same
// members. The zip is made by `zip -r -6` from a tree of small files, so it
// has folder entries and the usual extra fields, 1,000 files a folder; the
// selection is the files of the folder in the middle, which unzip is given as
// one pattern (unzip matches every name it is given against every entry:
// 1,000 names would cost it seconds).
//
//   pelkor_bench_selection [entries] [runs]
//   (defaults: 100000 entries, 7 paired runs)
//
// Ours: the extraction job of the archive opened and listed in this process,
// from the call to its completion. unzip: its whole process, which reads the
// directory as well. Each run extracts into a new folder; the rows are the
// median of the runs, with the load average before and after.

#include "ChildRun.h"
#include "KLVArchive.h"
#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The extraction job's wall time; negative when it failed.
double extractTimed(const KLVArchive::Ref &archive, const QList<KLVArchiveNodeRef> &nodes,
                    const QHash<QString, QString> &outputs)
{
    bool done = false;
    bool success = false;
    QElapsedTimer timer;
    timer.start();
    archive->extractEntries(nodes, 0, outputs, false, [&](bool ok) {
        success = ok;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return success ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int entries = arguments.size() > 1 ? arguments.at(1).toInt() : 100000;
    const int runs = std::max(arguments.size() > 2 ? arguments.at(2).toInt() : 7, 1);
    QTemporaryDir work;
    const QString zipPath = work.filePath(QStringLiteral("tree.zip"));

    std::printf("making a tree of %d files and zipping it with zip -r -6 in %s\n", entries, qPrintable(work.path()));
    std::fflush(stdout);
    const QString tree = QStringLiteral("import os\n"
                                        "for i in range(%1):\n"
                                        "    d = 'tree/d%03d' % (i // 1000)\n"
                                        "    if i % 1000 == 0: os.makedirs(d)\n"
                                        "    with open('%s/f%06d.txt' % (d, i), 'w') as f:\n"
                                        "        f.write('entry %d\\n' % i * (1 + i % 40))\n")
                             .arg(entries);
    QProcess maker;
    maker.setWorkingDirectory(work.path());
    maker.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("python3 -c \"$0\" && zip -q -r -6 tree.zip tree && rm -r tree"), tree});
    if (!maker.waitForFinished(-1) || maker.exitCode() != 0) {
        std::printf("could not make the archive\n");
        return 1;
    }

    const KLVArchive::Ref archive = KLVArchive::open(zipPath);
    if (!archive || !archive->load()) {
        std::printf("could not list the archive\n");
        return 1;
    }
    const int folder = std::max(entries / 1000 / 2, 0);
    const QString pattern = QStringLiteral("tree/d%1/*").arg(folder, 3, 10, QChar(u'0'));
    QStringList names;
    QList<KLVArchiveNodeRef> nodes;
    for (int i = folder * 1000; i < std::min((folder + 1) * 1000, entries); ++i) {
        const QString name
            = QStringLiteral("tree/d%1/f%2.txt").arg(folder, 3, 10, QChar(u'0')).arg(i, 6, 10, QChar(u'0'));
        const KLVArchiveNodeRef node = archive->root->find(name);
        if (!node) {
            std::printf("no entry %s\n", qPrintable(name));
            return 1;
        }
        names << name;
        nodes << node;
    }

    std::printf("load average before: %s\n", loadAverage().constData());
    std::vector<double> ours;
    std::vector<double> theirs;
    bool failed = false;
    // Round 0 warms both sides up (the file cache, the allocator) and is not counted.
    for (int run = 0; run <= runs; ++run) {
        const QString ourFolder = work.filePath(QStringLiteral("ours%1").arg(run));
        const QString theirFolder = work.filePath(QStringLiteral("theirs%1").arg(run));
        QHash<QString, QString> outputs;
        for (const QString &name : std::as_const(names))
            outputs.insert(name, ourFolder + u'/' + name);
        QDir().mkpath(ourFolder);
        const double seconds = extractTimed(archive, nodes, outputs);
        const Measure unzip = measure({QStringLiteral("unzip"), QStringLiteral("-q"), QStringLiteral("-o"), zipPath,
                                       pattern, QStringLiteral("-d"), theirFolder});
        failed = failed || seconds < 0 || !unzip.ok;
        QDir(ourFolder).removeRecursively();
        QDir(theirFolder).removeRecursively();
        if (run == 0)
            continue;
        ours.push_back(seconds);
        theirs.push_back(unzip.seconds);
        std::printf("run %d: ours %.3f s | unzip %.3f s\n", run, seconds, unzip.seconds);
        std::fflush(stdout);
    }
    std::printf("load average after: %s\n", loadAverage().constData());
    const double ourMedian = median(ours);
    const double theirMedian = median(theirs);
    std::printf("extract %d of %d files (median of %d): ours %.3f s | unzip %.3f s | ratio %.2f (goal 1.5)%s\n",
                int(names.size()), entries, runs, ourMedian, theirMedian, ourMedian / theirMedian,
                failed ? "  (a run failed)" : "");
    return failed ? 1 : 0;
}
