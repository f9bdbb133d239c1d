// Our 7z engine beside 7zz alone on the same files: creating, listing and
// extracting a 7z of many small files, and of two large files (random and
// text). Each figure is the best of several runs; the ratio is ours over 7zz
// alone.
//
//   pelkor_bench_7z [small-files] [random-megabytes] [text-megabytes] [runs]
//   (defaults: 100000 files; 300 MB random + 100 MB text; 3 runs)

#include "ChildRun.h"
#include "KLVArchive7z.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool makeSmallFiles(const QString &root, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/d%1").arg(i / 1000, 3, 10, QLatin1Char('0'));
        if (i % 1000 == 0 && !QDir().mkpath(folder))
            return false;
        const QByteArray content
            = QByteArray("small file ") + QByteArray::number(i) + '\n' + QByteArray(i % 700, char('a' + i % 26));
        if (!writeFile(folder + QStringLiteral("/f%1.txt").arg(i, 6, 10, QLatin1Char('0')), content))
            return false;
    }
    return true;
}

bool makeLargeFiles(const QString &root, qint64 randomMegabytes, qint64 textMegabytes)
{
    if (!QDir().mkpath(root))
        return false;
    QFile random(root + QStringLiteral("/random.bin"));
    QFile text(root + QStringLiteral("/text.txt"));
    if (!random.open(QIODevice::WriteOnly) || !text.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qint64 i = 0; i < randomMegabytes; ++i) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (random.write(block) != block.size())
            return false;
    }
    // Text that compresses like prose: words drawn from a small vocabulary.
    static const char *const words[]
        = {"archive", "the",        "of",   "volume", "password", "folder", "and",  "entry",
           "to",      "compressed", "file", "a",      "extract",  "in",     "list", "time"};
    QByteArray line;
    for (qint64 i = 0; i < textMegabytes; ++i) {
        QByteArray chunk;
        chunk.reserve(1024 * 1024 + 200);
        while (chunk.size() < 1024 * 1024) {
            line.clear();
            for (int w = 0; w < 12; ++w) {
                line += words[generator.bounded(16)];
                line += ' ';
            }
            line += QByteArray::number(generator.bounded(100000));
            line += ".\n";
            chunk += line;
        }
        chunk.truncate(1024 * 1024);
        if (text.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// 7zz alone, as a person would run it.
double runSevenZip(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("7zz"), arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs one job of ours to its end on the main loop.
template<typename Start> double runJob(const Start &start)
{
    QEventLoop loop;
    bool success = false;
    QElapsedTimer timer;
    timer.start();
    start([&](bool ok) {
        success = ok;
        loop.quit();
    });
    loop.exec();
    return success ? double(timer.nsecsElapsed()) / 1e9 : -1;
}

struct Figures
{
    double ours = std::numeric_limits<double>::max();
    double theirs = std::numeric_limits<double>::max();
    bool failed = false;

    void add(double oursSeconds, double theirsSeconds)
    {
        failed = failed || oursSeconds < 0 || theirsSeconds < 0;
        ours = std::min(ours, oursSeconds);
        theirs = std::min(theirs, theirsSeconds);
    }
};

void report(const char *what, const Figures &figures)
{
    std::printf("%-30s ours %8.3f s | 7zz alone %8.3f s | ratio %.3f%s\n", what, figures.ours, figures.theirs,
                figures.ours / figures.theirs, figures.failed ? "  (a run failed)" : "");
    std::fflush(stdout);
}

// Settles the disk between measurements: writes still in flight and
// deletions of earlier runs would otherwise be timed with the next one.
void settle()
{
    ::sync();
}

// Opening and listing, each side as its own process: wall time and peak
// memory, best of the runs. A child starts with the peak memory of the process
// that starts it, so this runs while the benchmark itself is still small.
void measureListing(const QString &self, const QString &archive, int runs, const char *label)
{
    Measure ours {std::numeric_limits<double>::max(), 0, true};
    Measure theirs = ours;
    for (int run = 0; run < runs; ++run) {
        for (const auto &[side, command] :
             {std::pair {&ours, QStringList {self, QStringLiteral("--engine-list"), archive}},
              std::pair {&theirs,
                         QStringList {QStringLiteral("7zz"), QStringLiteral("l"), QStringLiteral("-slt"),
                                      QStringLiteral("--"), archive}}}) {
            const Measure once = measure(command);
            side->seconds = std::min(side->seconds, once.seconds);
            side->peakKilobytes = std::max(side->peakKilobytes, once.peakKilobytes);
            side->ok = side->ok && once.ok;
        }
    }
    std::printf("%-30s ours %8.3f s %7ld KB | 7zz l -slt %8.3f s %7ld KB | ratio %.3f%s\n",
                (QByteArray("list as processes, ") + label).constData(), ours.seconds, ours.peakKilobytes,
                theirs.seconds, theirs.peakKilobytes, ours.seconds / theirs.seconds,
                ours.ok && theirs.ok ? "" : "  (a run failed)");
    std::fflush(stdout);
}

// Creating and extracting the folder `name` inside work. The sides take turns
// going first.
void measureFolder(const QString &work, const QString &name, int runs, const char *label)
{
    Figures create;
    Figures list;
    Figures extract;
    for (int run = 0; run < runs; ++run) {
        const bool oursFirst = run % 2 == 1;
        const QString ours = work + QStringLiteral("/ours-%1.7z").arg(name);
        const QString theirs = work + QStringLiteral("/theirs-%1.7z").arg(name);
        QFile::remove(ours);
        QFile::remove(theirs);
        const auto theirsCreate = [&] {
            settle();
            return runSevenZip({QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx5"),
                                QStringLiteral("-ms=on"), QStringLiteral("-snl"), QStringLiteral("--"), theirs, name},
                               work);
        };
        const auto oursCreate = [&] {
            settle();
            const auto archive = std::make_shared<KLVArchive7z>(QStringList {ours});
            KLVArchive::CompressOptions options;
            options.files = {work + u'/' + name};
            options.format = KLVArchiveFormat::sevenz;
            return runJob([&](KLVCompletion done) { archive->compress(options, done); });
        };
        double first = oursFirst ? oursCreate() : theirsCreate();
        double second = oursFirst ? theirsCreate() : oursCreate();
        create.add(oursFirst ? first : second, oursFirst ? second : first);

        const QString oursOut = work + QStringLiteral("/ours-out");
        const QString theirsOut = work + QStringLiteral("/theirs-out");
        const auto theirsExtract = [&] {
            settle();
            return runSevenZip({QStringLiteral("x"), QStringLiteral("-snl"), QStringLiteral("-o") + theirsOut,
                                QStringLiteral("--"), theirs},
                               work);
        };
        // Opening and listing belong to showing the archive, not to extracting
        // it: timed on their own, beside 7zz's technical listing.
        settle();
        QElapsedTimer listing;
        listing.start();
        const auto opened = std::make_shared<KLVArchive7z>(QStringList {theirs});
        opened->createPreviewFolder();
        const bool loaded = opened->load();
        list.add(loaded ? double(listing.nsecsElapsed()) / 1e9 : -1,
                 runSevenZip({QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("--"), theirs}, work));
        const auto oursExtract = [&] {
            settle();
            return runJob([&](KLVCompletion done) { opened->extractAll(oursOut, done); });
        };
        first = oursFirst ? oursExtract() : theirsExtract();
        second = oursFirst ? theirsExtract() : oursExtract();
        extract.add(oursFirst ? first : second, oursFirst ? second : first);
        QDir(oursOut).removeRecursively();
        QDir(theirsOut).removeRecursively();
    }
    report((QByteArray("create, ") + label).constData(), create);
    report((QByteArray("open and list, ") + label).constData(), list);
    report((QByteArray("extract, ") + label).constData(), extract);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // The engine's side of a listing, run as a child of this program.
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--engine-list")) {
        const auto archive = std::make_shared<KLVArchive7z>(QStringList {arguments.at(2)});
        archive->createPreviewFolder();
        return archive->load() ? 0 : 1;
    }
    const int smallFiles = arguments.size() > 1 ? arguments.at(1).toInt() : 100000;
    const qint64 randomMegabytes = arguments.size() > 2 ? arguments.at(2).toLongLong() : 300;
    const qint64 textMegabytes = arguments.size() > 3 ? arguments.at(3).toLongLong() : 100;
    const int runs = std::max(1, arguments.size() > 4 ? arguments.at(4).toInt() : 3);

    QTemporaryDir work;
    if (!work.isValid() || !makeSmallFiles(work.filePath(QStringLiteral("small")), smallFiles)
        || !makeLargeFiles(work.filePath(QStringLiteral("large")), randomMegabytes, textMegabytes)) {
        std::fprintf(stderr, "The test data could not be written.\n");
        return 1;
    }
    // 7zz converts every date it lists through the local time zone; with TZ
    // unset, the C library checks /etc/localtime for each one, which makes
    // 7zz several times slower. The engine runs its 7zz with TZ=UTC, so every
    // 7zz run here gets the same.
    qputenv("TZ", "UTC");
    std::printf("%d small files; %lld MB random + %lld MB text; best of %d runs\n", smallFiles,
                static_cast<long long>(randomMegabytes), static_cast<long long>(textMegabytes), runs);
    std::fflush(stdout);
    for (const auto &[name, label] :
         {std::pair {QStringLiteral("small"), "small files"}, std::pair {QStringLiteral("large"), "large files"}}) {
        const QString listed = work.filePath(QStringLiteral("listed-%1.7z").arg(name));
        if (runSevenZip({QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx5"), QStringLiteral("-ms=on"),
                         QStringLiteral("-snl"), QStringLiteral("--"), listed, name},
                        work.path())
            < 0) {
            std::fprintf(stderr, "The archive to list could not be made.\n");
            return 1;
        }
        measureListing(application.applicationFilePath(), listed, runs, label);
    }
    measureFolder(work.path(), QStringLiteral("small"), runs, "small files");
    measureFolder(work.path(), QStringLiteral("large"), runs, "large files");
    return 0;
}
