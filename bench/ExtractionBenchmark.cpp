// Extraction by the library engine, whose passes run in the reader process:
// extracting a zip and a tar of many small entries beside bsdtar -xf, each
// side its own process, and previewing one small entry of a large zip, from
// the request to the file written (half a second apart, as a person asks).
//
//   pelkor_bench_extraction [entries] [runs]
//   (defaults: 100,000 entries; 3 paired runs, 20 previews)
//   pelkor_bench_extraction --engine-extract ARCHIVE FOLDER

#include "ChildRun.h"
#include "KLVArchive.h"
#include "KLVArchiveNode.h"
#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Writes a zip (deflated), a tar or a tar.gz of the entries, like
// d012/f012345.txt.
bool makeArchive(const QString &path, int entries)
{
    const QString script = path.endsWith(QLatin1String(".zip"))
        ? QStringLiteral("import zipfile\n"
                         "with zipfile.ZipFile('%1', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    for i in range(%2):\n"
                         "        z.writestr('d%03d/f%06d.txt' % (i // 1000, i), b'entry %d\\n' % i * 8)\n")
        : QStringLiteral("import io, tarfile\n"
                         "with tarfile.open('%1', 'w:gz' if '%1'.endswith('.gz') else 'w') as tar:\n"
                         "    for i in range(%2):\n"
                         "        data = b'entry %d\\n' % i * 8\n"
                         "        info = tarfile.TarInfo('d%03d/f%06d.txt' % (i // 1000, i))\n"
                         "        info.size = len(data)\n"
                         "        tar.addfile(info, io.BytesIO(data))\n");
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script.arg(path).arg(entries)}) == 0;
}

// Runs a job of the archive and waits for its end.
bool waitFor(const std::function<void(KLVCompletion)> &job)
{
    QEventLoop loop;
    bool succeeded = false;
    job([&](bool success) {
        succeeded = success;
        loop.quit();
    });
    loop.exec();
    return succeeded;
}

int engineExtract(const QString &archivePath, const QString &folder)
{
    const KLVArchive::Ref archive = KLVArchive::open(archivePath);
    if (!archive || !archive->load())
        return 1;
    return waitFor([&](KLVCompletion done) { archive->extractAll(folder, std::move(done)); }) ? 0 : 1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void compareExtraction(const QString &self, const QString &archive, const QString &work, int runs)
{
    std::vector<double> ours;
    std::vector<double> theirs;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        const QString mine = work + QStringLiteral("/ours%1").arg(run);
        const QString bsdtar = work + QStringLiteral("/bsdtar%1").arg(run);
        QDir().mkpath(bsdtar);
        // The sides take turns at going first.
        const auto runOurs = [&] {
            const Measure measured = measure({self, QStringLiteral("--engine-extract"), archive, mine});
            ours.push_back(measured.seconds);
            ok = ok && measured.ok;
        };
        const auto runTheirs = [&] {
            const Measure measured
                = measure({QStringLiteral("bsdtar"), QStringLiteral("-xf"), archive, QStringLiteral("-C"), bsdtar});
            theirs.push_back(measured.seconds);
            ok = ok && measured.ok;
        };
        if (run % 2 == 0) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        QDir(mine).removeRecursively();
        QDir(bsdtar).removeRecursively();
    }
    std::printf("%-34s ours %7.3f s | bsdtar -xf %7.3f s | time ratio %.2f%s | goal 0.8\n",
                qPrintable(QStringLiteral("extract ") + QFileInfo(archive).fileName()), median(ours), median(theirs),
                median(ours) / median(theirs), ok ? "" : "  (a run failed)");
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--engine-extract"))
        return engineExtract(arguments.at(2), arguments.at(3));
    const int entries = arguments.size() > 1 ? arguments.at(1).toInt() : 100000;
    const int runs = arguments.size() > 2 ? arguments.at(2).toInt() : 3;
    QTemporaryDir work;
    const QString zip = work.filePath(QStringLiteral("many.zip"));
    const QString tar = work.filePath(QStringLiteral("many.tar"));
    const QString tarGz = work.filePath(QStringLiteral("many.tar.gz"));
    if (!makeArchive(zip, entries) || !makeArchive(tar, entries) || !makeArchive(tarGz, entries)) {
        std::printf("the archives could not be made\n");
        return 1;
    }
    compareExtraction(application.applicationFilePath(), zip, work.path(), runs);
    compareExtraction(application.applicationFilePath(), tar, work.path(), runs);
    compareExtraction(application.applicationFilePath(), tarGz, work.path(), runs);

    // A preview: one entry of the listed zip, extracted to a file of its own.
    const KLVArchive::Ref archive = KLVArchive::open(zip);
    if (!archive || !archive->load())
        return 1;
    const QString name = QStringLiteral("d%1/f%2.txt")
                             .arg(entries / 2000, 3, 10, QLatin1Char('0'))
                             .arg(entries / 2, 6, 10, QLatin1Char('0'));
    const KLVArchiveNodeRef node = archive->root->find(name);
    if (!node)
        return 1;
    std::vector<double> previews;
    bool ok = true;
    for (int run = 0; run < 20; ++run) {
        // As a person asks for one preview after another: the idle reader
        // kept for the next job has loaded meanwhile.
        QThread::msleep(500);
        const QString output = work.filePath(QStringLiteral("preview%1/").arg(run) + QFileInfo(name).fileName());
        QElapsedTimer clock;
        clock.start();
        ok = waitFor([&](KLVCompletion done) {
                 archive->extractEntries({node}, node->size(), {{name, output}}, false, std::move(done));
             })
            && QFile::exists(output) && ok;
        previews.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(previews.begin(), previews.end());
    std::printf("%-34s best %6.1f ms, median %6.1f ms, worst %6.1f ms (20 runs)%s | goal 50 ms\n",
                "preview one entry of the zip", previews.front(), previews[previews.size() / 2], previews.back(),
                ok ? "" : "  (a run failed)");
    return 0;
}
