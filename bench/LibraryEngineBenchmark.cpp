// Our library engine beside bsdtar on the same files: listing and extracting
// a zip of many small entries, and extracting a zip of two large entries;
// creating a zip from a tree of as many small files and from two large files
// at the same deflate level; and adding one small file to a large zip, beside
// copying that zip with cp (what a rewrite costs). Each side runs as its own
// process, so wall time and peak memory compare.
//
//   pelkor_bench_library [small-entries] [large-megabytes]
//   (defaults: 100000 entries; 300 MB random + 100 MB text, and a 400 MB zip
//   of random data to add to)

#include "KLVArchive.h"
#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    struct rusage usage
    {
    };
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

void report(const char *what, const Measure &ours, const Measure &theirs, const char *reference = "bsdtar")
{
    std::printf("%-34s ours %7.3f s %7ld KB | %-6s %7.3f s %7ld KB | time ratio %.2f%s\n", what, ours.seconds,
                ours.peakKilobytes, reference, theirs.seconds, theirs.peakKilobytes, ours.seconds / theirs.seconds,
                ours.ok && theirs.ok ? "" : "  (a run failed)");
    std::fflush(stdout);
}

// Runs the event loop until a job's completion; its flag as an exit status.
int waitFor(const std::function<void(KLVCompletion)> &job)
{
    bool done = false;
    bool success = false;
    job([&](bool ok) {
        success = ok;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return success ? 0 : 1;
}

// The engine's side, run in a child process of this program:
//   list ARCHIVE | extract ARCHIVE FOLDER | compress TARGET FILE... | add ARCHIVE FILE
int runEngine(const QString &mode, const QStringList &arguments)
{
    const QString &archivePath = arguments.at(0);
    if (mode == QLatin1String("compress")) {
        const KLVArchive::Ref archive = KLVArchive::create(archivePath, KLVArchive::Format::zip);
        if (!archive)
            return 1;
        KLVArchive::CompressOptions options;
        options.files = arguments.mid(1);
        options.level = KLVArchive::CompressLevel::normal; // deflate level 6
        return waitFor([&](KLVCompletion completion) { archive->compress(options, completion); });
    }
    const KLVArchive::Ref archive = KLVArchive::open(archivePath);
    if (!archive || !archive->load())
        return 1;
    if (mode == QLatin1String("list"))
        return 0;
    if (mode == QLatin1String("add"))
        return waitFor(
            [&](KLVCompletion completion) { archive->addFiles(std::nullopt, arguments.mid(1), completion); });
    return waitFor([&](KLVCompletion completion) { archive->extractAll(arguments.value(1), completion); });
}

} // namespace

int main(int argc, char **argv)
{
    ProcessSetup::prepare();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() >= 4 && arguments.at(1).startsWith(QLatin1String("--engine-")))
        return runEngine(arguments.at(1).mid(9), arguments.mid(2));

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
    QFile::remove(small);
    QFile::remove(large);

    // Creating: the same sources on disk for both sides, and bsdtar at the
    // deflate level our "normal" level uses.
    const QString tree = work.filePath(QStringLiteral("tree"));
    const QString largeFiles = work.filePath(QStringLiteral("large"));
    python(QStringLiteral("import os\n"
                          "for i in range(%2):\n"
                          "    d = '%1/d%03d' % (i // 1000)\n"
                          "    if i % 1000 == 0: os.makedirs(d, exist_ok=True)\n"
                          "    with open('%s/f%06d.txt' % (d, i), 'w') as f: f.write('entry %d\\n' % i * 8)\n")
               .arg(tree)
               .arg(smallEntries));
    python(QStringLiteral("import os\n"
                          "os.makedirs('%1', exist_ok=True)\n"
                          "with open('%1/random.bin', 'wb') as f:\n"
                          "    for _ in range(%2): f.write(os.urandom(1 << 20))\n"
                          "line = b'the quick brown fox jumps over the lazy dog 0123456789\\n'\n"
                          "with open('%1/text.txt', 'wb') as f:\n"
                          "    for _ in range(%3): f.write(line * (1 << 20 // len(line) + 1))\n")
               .arg(largeFiles)
               .arg(randomMegabytes)
               .arg(largeMegabytes - randomMegabytes));
    const auto createBoth = [&](const char *what, const QString &folder, const QStringList &names) {
        const QString ours = work.filePath(QStringLiteral("ours.zip"));
        const QString theirs = work.filePath(QStringLiteral("theirs.zip"));
        QStringList sources;
        for (const QString &name : names)
            sources << folder + u'/' + name;
        report(what, measure(QStringList {self, QStringLiteral("--engine-compress"), ours} + sources),
               measure(QStringList {QStringLiteral("bsdtar"), QStringLiteral("--format"), QStringLiteral("zip"),
                                    QStringLiteral("--options"), QStringLiteral("zip:compression-level=6"),
                                    QStringLiteral("-cf"), theirs, QStringLiteral("-C"), folder}
                       + names));
        std::printf("%-34s ours %lld bytes | bsdtar %lld bytes\n", "  archive sizes", QFileInfo(ours).size(),
                    QFileInfo(theirs).size());
        QFile::remove(ours);
        QFile::remove(theirs);
    };
    createBoth("create, tree of small files", work.path(), {QStringLiteral("tree")});
    createBoth("create, two large files", largeFiles, {QStringLiteral("random.bin"), QStringLiteral("text.txt")});
    QDir(tree).removeRecursively();
    QDir(largeFiles).removeRecursively();

    // Adding rewrites the whole archive; copying it is the floor of any rewrite.
    const QString big = work.filePath(QStringLiteral("big.zip"));
    python(QStringLiteral("import zipfile, os\n"
                          "with zipfile.ZipFile('%1', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    with z.open('random.bin', 'w', force_zip64=True) as f:\n"
                          "        for _ in range(%2): f.write(os.urandom(1 << 20))\n")
               .arg(big)
               .arg(largeMegabytes));
    const QString note = work.filePath(QStringLiteral("note.txt"));
    QFile noteFile(note);
    if (noteFile.open(QIODevice::WriteOnly))
        noteFile.write("a small note\n");
    noteFile.close();
    const QString ours = work.filePath(QStringLiteral("ours.zip"));
    QFile::copy(big, ours);
    const Measure added = measure({self, QStringLiteral("--engine-add"), ours, note});
    const Measure copied = measure({QStringLiteral("cp"), big, work.filePath(QStringLiteral("copy.zip"))});
    char what[64];
    std::snprintf(what, sizeof what, "add a small file, %lld MB zip", QFileInfo(big).size() >> 20);
    report(what, added, copied, "cp");
    return 0;
}
