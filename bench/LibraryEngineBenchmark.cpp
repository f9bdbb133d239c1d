// Our library engine beside bsdtar on the same files: listing and extracting
// a zip of many small entries, and extracting a zip of two large entries.
// Each side runs as its own process, so wall time and peak memory compare.
//
//   pelkor_bench_library [small-entries] [large-megabytes]
//   (defaults: 100000 entries; 300 MB random + 100 MB text)

#include "KLVArchive.h"
#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

struct Measure
{
    double seconds = 0;
    long peakKilobytes = 0;
    bool ok = false;
};

// Runs a program to its end: wall time and the child's peak resident memory.
Measure measure(const QStringList &command)
{
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &part : command)
        storage.push_back(part.toLocal8Bit());
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    pid_t child = 0;
    Measure result;
    // Listings go nowhere: printing them would time the terminal.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.peakKilobytes = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

bool python(const QString &script)
{
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script}) == 0;
}

void report(const char *what, const Measure &ours, const Measure &theirs)
{
    std::printf("%-34s ours %7.3f s %7ld KB | bsdtar %7.3f s %7ld KB | time ratio %.2f%s\n", what, ours.seconds,
                ours.peakKilobytes, theirs.seconds, theirs.peakKilobytes, ours.seconds / theirs.seconds,
                ours.ok && theirs.ok ? "" : "  (a run failed)");
    std::fflush(stdout);
}

// The engine's side, run in a child process of this program.
int runEngine(const QString &mode, const QString &archivePath, const QString &destination)
{
    const KLVArchive::Ref archive = KLVArchive::open(archivePath);
    if (!archive || !archive->load())
        return 1;
    if (mode == QLatin1String("list"))
        return 0;
    bool done = false;
    bool success = false;
    archive->extractAll(destination, [&](bool ok) {
        success = ok;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return success ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() >= 4 && arguments.at(1).startsWith(QLatin1String("--engine-")))
        return runEngine(arguments.at(1).mid(9), arguments.at(2), arguments.value(3));

    const int smallEntries = arguments.size() > 1 ? arguments.at(1).toInt() : 100000;
    const int largeMegabytes = arguments.size() > 2 ? arguments.at(2).toInt() : 400;
    QTemporaryDir work;
    const QString self = application.applicationFilePath();
    const QString small = work.filePath(QStringLiteral("small.zip"));
    const QString large = work.filePath(QStringLiteral("large.zip"));

    std::printf("making %d small entries and %d MB of large entries in %s\n", smallEntries, largeMegabytes,
                qPrintable(work.path()));
    python(QStringLiteral("import zipfile\n"
                          "with zipfile.ZipFile('%1', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    for i in range(%2):\n"
                          "        z.writestr('d%03d/f%06d.txt' % (i // 1000, i), 'entry %d\\n' % i * 8)\n")
               .arg(small)
               .arg(smallEntries));
    const int randomMegabytes = largeMegabytes * 3 / 4;
    python(QStringLiteral("import zipfile, os\n"
                          "with zipfile.ZipFile('%1', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    with z.open('random.bin', 'w', force_zip64=True) as f:\n"
                          "        for _ in range(%2): f.write(os.urandom(1 << 20))\n"
                          "    with z.open('text.txt', 'w', force_zip64=True) as f:\n"
                          "        line = b'the quick brown fox jumps over the lazy dog 0123456789\\n'\n"
                          "        for _ in range(%3): f.write(line * (1 << 20 // len(line) + 1))\n")
               .arg(large)
               .arg(randomMegabytes)
               .arg(largeMegabytes - randomMegabytes));

    report("open and list, small entries", measure({self, QStringLiteral("--engine-list"), small, QString()}),
           measure({QStringLiteral("bsdtar"), QStringLiteral("-tf"), small}));

    const auto extractBoth = [&](const char *what, const QString &archive) {
        const QString ours = work.filePath(QStringLiteral("ours-") + QFileInfo(archive).baseName());
        const QString theirs = work.filePath(QStringLiteral("theirs-") + QFileInfo(archive).baseName());
        QDir().mkpath(theirs);
        report(what, measure({self, QStringLiteral("--engine-extract"), archive, ours}),
               measure({QStringLiteral("bsdtar"), QStringLiteral("-xf"), archive, QStringLiteral("-C"), theirs}));
        QDir(ours).removeRecursively();
        QDir(theirs).removeRecursively();
    };
    extractBoth("extract, small entries", small);
    extractBoth("extract, two large entries", large);
    return 0;
}
