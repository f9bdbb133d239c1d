// Listing archives as `zip -r` makes them (a project tree with its folder
// entries and the extra fields zip adds), beside the reference each must be
// measured against: the engine's open and list of a 100,000-entry zip beside
// `bsdtar -tf`, of a 1,000,000-entry zip alone (time and bytes per entry), of
// a 7z of the same 100,000 files beside `7zz l -slt` (its output going
// nowhere, and read through a pipe), and cleaning a zip of
// one flat folder of 100,000 entries beside listing it. Each side runs as its
// own process (the engine's side through pelkor_bench_library and
// pelkor_bench_7z, built beside this program); each row is the median of
// paired runs, with the load average before and after it.
//
//   pelkor_bench_listing [runs] [million-entries]
//   (defaults: 5 runs; 1000000, 0 leaves the million-entry row out)

#include "ChildRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// A project tree of `files` small files, a hundred to a folder and ten
// folders to a parent, with names and extensions of a source tree.
bool makeTree(const QString &root, int files)
{
    // The root and the count go as arguments: the script's own "%" would be
    // taken for placeholders.
    const QString script = QStringLiteral(
        "import os, sys\n"
        "root, count = sys.argv[1], int(sys.argv[2])\n"
        "exts = ['.c', '.h', '.txt', '.png', '.json', '.md']\n"
        "for i in range(count):\n"
        "    if i % 100 == 0:\n"
        "        d = '%s/project/component_%03d/module_%02d/part_%02d' % (root, i // 100000, i // 10000 % 10, "
        "i // 100 % 100)\n"
        "        os.makedirs(d, exist_ok=True)\n"
        "    with open('%s/source_file_%07d%s' % (d, i, exts[i % len(exts)]), 'w') as f:\n"
        "        f.write('line %d of a small file\\n' % i * (1 + i % 5))\n");
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script, root, QString::number(files)})
        == 0;
}

// Runs a program in a folder to its end, its output going nowhere.
bool runIn(const QString &folder, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A zip of `files` files as `zip -r -6` makes it of a tree; and with
// `sevenZip`, a 7z of the same tree at 7zz's default level.
bool makeArchives(const QString &work, int files, const QString &zip, const QString &sevenZip = QString())
{
    const QString tree = work + QStringLiteral("/tree");
    const bool made = makeTree(tree, files)
        && runIn(tree, QStringLiteral("zip"),
                 {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-6"), zip, QStringLiteral("project")})
        && (sevenZip.isEmpty()
            || runIn(tree, QStringLiteral("7zz"),
                     {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-bso0"), QStringLiteral("-bsp0"),
                      sevenZip, QStringLiteral("project")}));
    QDir(tree).removeRecursively();
    return made;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The medians of a row's runs.
struct Row
{
    std::vector<double> ourSeconds, theirSeconds, timeRatios, ourKilobytes, theirKilobytes, memoryRatios;
    bool failed = false;

    void add(const Measure &ours, const std::optional<Measure> &theirs)
    {
        failed = failed || !ours.ok || (theirs && !theirs->ok);
        ourSeconds.push_back(ours.seconds);
        ourKilobytes.push_back(double(ours.peakKilobytes));
        if (!theirs)
            return;
        theirSeconds.push_back(theirs->seconds);
        theirKilobytes.push_back(double(theirs->peakKilobytes));
        timeRatios.push_back(ours.seconds / theirs->seconds);
        memoryRatios.push_back(double(ours.peakKilobytes) / double(theirs->peakKilobytes));
    }
};

// Runs ours and, when there is one, the reference `runs` times in turn, the
// sides taking turns at going first; `prepare` runs untimed before each run
// of ours.
void measureRow(const char *what, int runs, const QStringList &ours, const QStringList &theirs, const char *reference,
                const std::function<void()> &prepare = {}, qint64 entries = 0)
{
    const QByteArray loadBefore = loadAverage();
    Row row;
    for (int run = 0; run < runs; ++run) {
        const auto runOurs = [&] {
            if (prepare)
                prepare();
            return measure(ours);
        };
        std::optional<Measure> theirsOnce;
        Measure oursOnce;
        if (run % 2 == 0 || theirs.isEmpty()) {
            oursOnce = runOurs();
            if (!theirs.isEmpty())
                theirsOnce = measure(theirs);
        } else {
            theirsOnce = measure(theirs);
            oursOnce = runOurs();
        }
        row.add(oursOnce, theirsOnce);
    }
    std::printf("%s (median of %d, load average %s before, %s after)\n", what, runs, loadBefore.constData(),
                loadAverage().constData());
    std::printf("  ours %.3f s, %.1f MB", median(row.ourSeconds), median(row.ourKilobytes) / 1024);
    if (entries > 0)
        std::printf(" (%.0f bytes per entry)", median(row.ourKilobytes) * 1024 / double(entries));
    if (!theirs.isEmpty())
        std::printf(" | %s %.3f s, %.1f MB | ratio %.2f, memory %.2f", reference, median(row.theirSeconds),
                    median(row.theirKilobytes) / 1024, median(row.timeRatios), median(row.memoryRatios));
    std::printf("%s\n", row.failed ? "  (a run failed)" : "");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int runs = std::max(1, arguments.size() > 1 ? arguments.at(1).toInt() : 5);
    const int million = arguments.size() > 2 ? arguments.at(2).toInt() : 1000000;
    // The engine runs 7zz with TZ=UTC; 7zz alone gets the same, or it reads
    // the zone file for every date it lists.
    qputenv("TZ", "UTC");
    const QString folder = QCoreApplication::applicationDirPath();
    const QString library = folder + QStringLiteral("/pelkor_bench_library");
    const QString sevenZipEngine = folder + QStringLiteral("/pelkor_bench_7z");
    QTemporaryDir work;
    const QString zip = work.filePath(QStringLiteral("project.zip"));
    const QString sevenZip = work.filePath(QStringLiteral("project.7z"));
    const QString flat = work.filePath(QStringLiteral("flat.zip"));
    const QString cleaned = work.filePath(QStringLiteral("cleaned.zip"));
    std::printf("making the archives in %s\n", qPrintable(work.path()));
    std::fflush(stdout);
    // One entry in a hundred of the flat folder is the "__MACOSX" copy of a
    // file's metadata, which cleaning removes.
    const bool flatMade
        = QProcess::execute(QStringLiteral("python3"),
                            {QStringLiteral("-c"),
                             QStringLiteral("import zipfile\n"
                                            "with zipfile.ZipFile('%1', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                            "    for i in range(100000):\n"
                                            "        name = ('__MACOSX/flat/._f%06d' if i % 100 == 0 else "
                                            "'flat/f%06d') % i\n"
                                            "        z.writestr(name, 'entry %d\\n' % i)\n")
                                 .arg(flat)})
        == 0;
    if (!flatMade || !makeArchives(work.path(), 100000, zip, sevenZip)) {
        std::fprintf(stderr, "The archives could not be made.\n");
        return 1;
    }

    measureRow("open and list, zip -r of 100,000 files", runs, {library, QStringLiteral("--engine-list"), zip, {}},
               {QStringLiteral("bsdtar"), QStringLiteral("-tf"), zip}, "bsdtar -tf");
    measureRow("open and list, 7z of 100,000 files", runs, {sevenZipEngine, QStringLiteral("--engine-list"), sevenZip},
               {QStringLiteral("7zz"), QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("--"), sevenZip},
               "7zz l -slt");
    // 7zz costs more when another process reads what it writes, as the
    // engine and a terminal do, than when its output goes nowhere.
    measureRow("open and list, 7z of 100,000 files, 7zz's listing read through a pipe", runs,
               {sevenZipEngine, QStringLiteral("--engine-list"), sevenZip},
               {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("7zz l -slt -- \"$1\" | cat"),
                QStringLiteral("sh"), sevenZip},
               "7zz l -slt | cat");
    // Cleaning changes the archive: each run cleans a fresh copy.
    measureRow("clean a flat folder of 100,000 entries", runs, {library, QStringLiteral("--engine-clean"), cleaned, {}},
               {library, QStringLiteral("--engine-list"), flat, {}}, "listing it", [&] {
                   QFile::remove(cleaned);
                   QFile::copy(flat, cleaned);
               });
    QFile::remove(zip);
    QFile::remove(sevenZip);
    QFile::remove(flat);
    QFile::remove(cleaned);

    if (million > 0) {
        const QString large = work.filePath(QStringLiteral("large.zip"));
        if (!makeArchives(work.path(), million, large)) {
            std::fprintf(stderr, "The large archive could not be made.\n");
            return 1;
        }
        // The entries zip made: the files and their folders.
        const qint64 entries = million + 1 + million / 100 + (million + 9999) / 10000 + (million + 99999) / 100000;
        measureRow("open and list, zip -r of 1,000,000 files", runs,
                   {library, QStringLiteral("--engine-list"), large, {}}, {}, "", {}, entries);
    }
    return 0;
}
