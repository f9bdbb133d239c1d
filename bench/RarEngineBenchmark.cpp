// The RAR engine on plain RAR archives: listing and extracting the shared
// samples (RAR 4, RAR 5, solid, a set of eight volumes) through the reader
// process, each in its own pass. Best, median and worst of the runs, in
// milliseconds; the load average is printed before and after.
//
//   pelkor_bench_rar [runs] [samples-folder]
//   (defaults: 30 runs; the shared samples beside the repository)

#include "KRArchive.h"
#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void printLoad(const char *when)
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average %s: %s", when, load.readLine().constData());
}

// Best, median and worst of the timings of one row.
void printRow(const QString &row, std::vector<double> milliseconds, bool ok)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("%-46s best %7.1f | median %7.1f | worst %7.1f ms%s\n", qPrintable(row), milliseconds.front(),
                milliseconds[milliseconds.size() / 2], milliseconds.back(), ok ? "" : "  (a run failed)");
}

void measureSample(const QString &folder, const QString &pattern, int runs)
{
    QStringList volumes;
    for (const QString &name : QDir(folder).entryList({pattern}, QDir::Files, QDir::Name))
        volumes.append(folder + u'/' + name);
    const std::unique_ptr<KRArchive> archive = KRArchive::open(volumes);
    if (!archive) {
        std::printf("%s: not found in %s\n", qPrintable(pattern), qPrintable(folder));
        return;
    }
    std::vector<double> listing;
    std::vector<double> extraction;
    bool listed = true;
    bool extracted = true;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        listed = archive->listFileInfo(nullptr).has_value() && listed;
        listing.push_back(double(timer.nsecsElapsed()) / 1e6);
        QTemporaryDir target;
        timer.restart();
        extracted = archive->extractFiles({}, target.path(), {}, {}, {}, nullptr) && extracted;
        extraction.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    printRow(QStringLiteral("list ") + pattern, listing, listed);
    printRow(QStringLiteral("extract ") + pattern, extraction, extracted);
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int runs = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 30;
    const QString folder = arguments.size() > 2 ? arguments.at(2) : QStringLiteral(PELKOR_FIXTURES_DIR "/rar");
    printLoad("before");
    for (const char *pattern :
         {"rar.rar", "rar5_multiple_files.rar", "rar5_solid.rar", "rar5_multiarchive.part*.rar"})
        measureSample(folder, QString::fromLatin1(pattern), runs);
    printLoad("after");
    return 0;
}
