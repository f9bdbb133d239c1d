// The archive window at a million entries, driven offscreen: launching it
// with a zip of 1,000,000 entries (1,000 folders of 1,000 files) to its rows
// shown, beside the engine's own open and list, each as a process of its own
// (paired runs: the engine's, then the window's), with each side's peak
// memory; launching it with a zip of one entry; and the main thread's longest
// stall while the whole expanded outline sorts by each column, each way, from
// the click to the new order shown and every folder open again. Each row is
// the median of the runs; the load average is printed before and after, as a
// busy machine moves every figure.
//
//   QT_QPA_PLATFORM=offscreen pelkor_bench_launch [runs]   (default 5)
//
// Run as `pelkor_bench_launch --window ZIP` or `--engine ZIP`, it launches
// one side once and prints its seconds and peak kilobytes; `--sorts ZIP`
// sorts that archive's expanded outline by each column once.

#include "KLVArchive.h"
#include "KLVArchiveOutlineModel.h"
#include "KLVArchiveOutlineView.h"
#include "KLVArchiveViewController.h"
#include "KLVArchiveWindowController.h"
#include "ProcessSetup.h"
#include "StallWatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <sys/resource.h>

namespace {

bool makeZip(const QString &path, int entries)
{
    static const char script[] = R"(
import sys, zipfile
path, entries = sys.argv[1], int(sys.argv[2])
stamp = (2021, 3, 4, 5, 6, 7)
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    for i in range(entries):
        name = "d%04d/f%06d.%s" % (i // 1000, i, ("txt", "png", "pdf", "bin")[i % 4])
        z.writestr(zipfile.ZipInfo(name, stamp), b"x" * (i % 13))
)";
    return QProcess::execute(QStringLiteral("python3"),
                             {QStringLiteral("-c"), QString::fromLatin1(script), path, QString::number(entries)})
        == 0;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readLine()).section(u' ', 0, 2);
}

long peakKilobytes()
{
    struct rusage usage
    {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

KLVArchiveOutlineModel *modelOf(KLVArchiveWindowController *window)
{
    auto *outline = window->findChild<KLVArchiveOutlineView *>(QStringLiteral("outlineView"));
    return qobject_cast<KLVArchiveOutlineModel *>(outline->model());
}

// The window from its making to its rows shown.
KLVArchiveWindowController *launchWindow(const QString &path)
{
    auto *window = new KLVArchiveWindowController(path);
    window->showWindow();
    KLVArchiveViewController *browser = window->viewController();
    KLVArchiveOutlineModel *model = modelOf(window);
    // Waits as the program's event loop does: given a time, processEvents()
    // does not wait but spins, taking a core from the listing.
    while (browser->listingContent() || model->rowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    window->findChild<KLVArchiveOutlineView *>(QStringLiteral("outlineView"))->viewport()->repaint();
    return window;
}

// One side, launched once in this process: prints seconds and peak
// kilobytes, and leaves without tearing the tree down.
int runSide(const char *side, const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    if (std::strcmp(side, "--engine") == 0) {
        const KLVArchive::Ref archive = KLVArchive::open(path);
        archive->load();
    } else {
        launchWindow(path);
    }
    std::printf("%.4f %ld\n", timer.nsecsElapsed() / 1e9, peakKilobytes());
    std::fflush(stdout);
    ::_exit(0);
}

struct SideRun
{
    double seconds = 0;
    double processSeconds = 0;
    double megabytes = 0;
};

SideRun launchChild(const char *side, const QString &path)
{
    QProcess child;
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(side), path});
    child.waitForFinished(600000);
    SideRun run;
    run.processSeconds = timer.nsecsElapsed() / 1e9;
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() == 2) {
        run.seconds = figures.at(0).toDouble();
        run.megabytes = figures.at(1).toDouble() / 1024;
    }
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct LaunchFigures
{
    std::vector<double> engine, engineMegabytes, window, windowProcess, windowMegabytes;
};

void launch(const QString &path, int runs, LaunchFigures &figures)
{
    for (int i = 0; i < runs; ++i) {
        const SideRun engine = launchChild("--engine", path);
        const SideRun window = launchChild("--window", path);
        figures.engine.push_back(engine.seconds);
        figures.engineMegabytes.push_back(engine.megabytes);
        figures.window.push_back(window.seconds);
        figures.windowProcess.push_back(window.processSeconds);
        figures.windowMegabytes.push_back(window.megabytes);
    }
}

struct SortFigures
{
    // By column, then descending and ascending.
    std::vector<double> stall[KLVArchiveOutlineModel::columnTotal][2];
    std::vector<double> seconds[KLVArchiveOutlineModel::columnTotal][2];
};

// Sorts the whole expanded outline by each column both ways: the longest gap
// between two turns of the event loop from the click to the new order shown.
void sortStalls(const QString &path, SortFigures &figures)
{
    KLVArchiveWindowController *window = launchWindow(path);
    auto *outline = window->findChild<KLVArchiveOutlineView *>(QStringLiteral("outlineView"));
    KLVArchiveOutlineModel *model = modelOf(window);
    outline->expandAll();
    QCoreApplication::processEvents();
    StallWatch stalls;
    for (int column = 0; column < KLVArchiveOutlineModel::columnTotal; ++column) {
        for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
            const int way = order == Qt::AscendingOrder;
            QElapsedTimer timer;
            timer.start();
            stalls.start();
            outline->sortByColumn(column, order);
            // Until the folders the new order closed are all open again.
            while (model->sorting() || outline->reopeningFolders())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            QCoreApplication::processEvents();
            outline->viewport()->repaint();
            figures.stall[column][way].push_back(stalls.stop());
            figures.seconds[column][way].push_back(timer.nsecsElapsed() / 1e9);
        }
    }
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void printSorts(const SortFigures &sorts, int runs)
{
    static const char *const columns[] = {"Name", "Size", "Modified", "Kind"};
    std::printf("\nsorting 1,000,000 entries, all expanded, median of %d runs (goal: stall 0.05 s)\n", runs);
    for (int column = 0; column < KLVArchiveOutlineModel::columnTotal; ++column)
        std::printf("  by %-9s desc: stall %6.3f s of %6.3f s; asc: stall %6.3f s of %6.3f s\n", columns[column],
                    median(sorts.stall[column][0]), median(sorts.seconds[column][0]), median(sorts.stall[column][1]),
                    median(sorts.seconds[column][1]));
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--sorts") == 0) {
        SortFigures sorts;
        sortStalls(QString::fromLocal8Bit(argv[2]), sorts);
        printSorts(sorts, 1);
        return 0;
    }
    if (argc == 3)
        return runSide(argv[1], QString::fromLocal8Bit(argv[2]));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir scratch;
    const QString million = scratch.filePath(QStringLiteral("million.zip"));
    const QString single = scratch.filePath(QStringLiteral("single.zip"));
    if (!makeZip(million, 1000000) || !makeZip(single, 1)) {
        std::fprintf(stderr, "could not make the archives (python3)\n");
        return 1;
    }
    std::printf("load average before: %s\n", qPrintable(loadAverage()));

    LaunchFigures large;
    launch(million, runs, large);
    const double engine = median(large.engine);
    const double window = median(large.window);
    std::printf("\n1,000,000 entries (1,000 folders x 1,000 files), median of %d paired runs\n", runs);
    std::printf("  engine open + list              %7.3f s  %6.1f MB\n", engine, median(large.engineMegabytes));
    std::printf("  window: launch to rows shown    %7.3f s  %6.1f MB  ratio %.2f  (goal 1.3, 1.0 s, 160 MB)\n", window,
                median(large.windowMegabytes), window / engine);
    std::printf("  the same, the whole process     %7.3f s\n", median(large.windowProcess));

    LaunchFigures small;
    launch(single, runs, small);
    std::printf("\none entry, median of %d runs\n", runs);
    std::printf("  window: launch to rows shown    %7.3f s  %6.1f MB  (goal 0.2 s)\n", median(small.window),
                median(small.windowMegabytes));
    std::printf("  the same, the whole process     %7.3f s\n", median(small.windowProcess));

    SortFigures sorts;
    for (int i = 0; i < runs; ++i)
        sortStalls(million, sorts);
    printSorts(sorts, runs);
    std::printf("\nload average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
