// Our library engine beside bsdtar on the same files: listing and extracting
// a zip of many small entries, listing one of a million entries, and
// extracting a zip of two large entries;
// creating a zip from a tree of as many small files and from two large files
// at the same deflate level, also beside zip and 7zz; adding one small file to
// a large zip and removing it again, beside copying that zip with cp and its
// fsync (what a rewrite costs); and cleaning a zip of one flat folder beside
// listing it. Each side runs as its own process, so wall time and peak memory
// compare.
//
//   pelkor_bench_library [small-entries] [large-megabytes]
//   (defaults: 100000 entries; 300 MB random + 100 MB text, and a 400 MB zip
//   of random data to add to)

#include "ChildRun.h"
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
#include <functional>

namespace {

bool python(const QString &script)
{
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script}) == 0;
}

// cp of a file with the fsync that makes it durable, as a rewrite's is.
Measure copyDurably(const QString &from, const QString &to)
{
    return measure(
        {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && sync \"$1\""), from, to});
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
//   | remove ARCHIVE ENTRY | clean ARCHIVE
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
    if (mode == QLatin1String("remove")) {
        const KLVArchiveNodeRef node = archive->root->find(arguments.value(1));
        if (!node)
            return 1;
        return waitFor([&](KLVCompletion completion) { archive->removeNodes({node}, completion); });
    }
    if (mode == QLatin1String("clean"))
        return waitFor(
            [&](KLVCompletion completion) { archive->clean({KLVArchive::CleanOption::macos_tempfiles}, completion); });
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
                          "        for _ in range(%3): f.write(line * ((1 << 20) // len(line) + 1))\n")
               .arg(large)
               .arg(randomMegabytes)
               .arg(largeMegabytes - randomMegabytes));

    report("open and list, small entries", measure({self, QStringLiteral("--engine-list"), small, QString()}),
           measure({QStringLiteral("bsdtar"), QStringLiteral("-tf"), small}));

    // A million entries: ours alone, against the time it must stay within.
    const QString million = work.filePath(QStringLiteral("million.zip"));
    python(QStringLiteral("import zipfile\n"
                          "with zipfile.ZipFile('%1', 'w', zipfile.ZIP_STORED) as z:\n"
                          "    for i in range(1000000):\n"
                          "        z.writestr('d%04d/f%07d' % (i // 1000, i), '')\n")
               .arg(million));
    const Measure millionListed = measure({self, QStringLiteral("--engine-list"), million, QString()});
    std::printf("%-34s ours %7.3f s %7ld KB | goal 1.000 s%s\n", "open and list, 1,000,000 entries",
                millionListed.seconds, millionListed.peakKilobytes, millionListed.ok ? "" : "  (the run failed)");
    QFile::remove(million);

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
                          "    for _ in range(%3): f.write(line * ((1 << 20) // len(line) + 1))\n")
               .arg(largeFiles)
               .arg(randomMegabytes)
               .arg(largeMegabytes - randomMegabytes));
    // Ours once, beside bsdtar and the other zip writers a person could pick,
    // each at the deflate level our "normal" level uses.
    const auto createBoth = [&](const char *what, const QString &folder, const QStringList &names) {
        const QString ours = work.filePath(QStringLiteral("ours.zip"));
        const QString theirs = work.filePath(QStringLiteral("theirs.zip"));
        QStringList sources;
        for (const QString &name : names)
            sources << folder + u'/' + name;
        const Measure created = measure(QStringList {self, QStringLiteral("--engine-compress"), ours} + sources);
        report(what, created,
               measure(QStringList {QStringLiteral("bsdtar"), QStringLiteral("--format"), QStringLiteral("zip"),
                                    QStringLiteral("--options"), QStringLiteral("zip:compression-level=6"),
                                    QStringLiteral("-cf"), theirs, QStringLiteral("-C"), folder}
                       + names));
        std::printf("%-34s ours %lld bytes | bsdtar %lld bytes\n", "  archive sizes", QFileInfo(ours).size(),
                    QFileInfo(theirs).size());
        QFile::remove(theirs);
        // zip stores the names it is given: it runs in the folder.
        const QString saved = QDir::currentPath();
        QDir::setCurrent(folder);
        report("  beside zip -r -6", created,
               measure(QStringList {QStringLiteral("zip"), QStringLiteral("-q"), QStringLiteral("-r"),
                                    QStringLiteral("-6"), theirs}
                       + names),
               "zip");
        QDir::setCurrent(saved);
        QFile::remove(theirs);
        report("  beside 7zz a -tzip -mx5", created,
               measure(QStringList {QStringLiteral("7zz"), QStringLiteral("a"), QStringLiteral("-bso0"),
                                    QStringLiteral("-bsp0"), QStringLiteral("-tzip"), QStringLiteral("-mx5"), theirs}
                       + sources),
               "7zz");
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
    const QString copy = work.filePath(QStringLiteral("copy.zip"));
    QFile::copy(big, ours);
    const Measure added = measure({self, QStringLiteral("--engine-add"), ours, note});
    const Measure copied = copyDurably(big, copy);
    char what[64];
    std::snprintf(what, sizeof what, "add a small file, %lld MB zip", QFileInfo(big).size() >> 20);
    report(what, added, copied, "cp");
    // The added note is removed again.
    QFile::remove(copy);
    const Measure removed = measure({self, QStringLiteral("--engine-remove"), ours, QStringLiteral("note.txt")});
    std::snprintf(what, sizeof what, "remove one entry, %lld MB zip", QFileInfo(ours).size() >> 20);
    report(what, removed, copyDurably(ours, copy), "cp");
    QFile::remove(copy);
    QFile::remove(big);
    QFile::remove(ours);

    // Cleaning a flat folder: every entry is looked up in the tree; beside
    // listing the same archive, what cleaning can never beat. One entry in a
    // hundred is the "__MACOSX" copy of a file's metadata, which the clean
    // removes: the rest is copied around each removal.
    const QString flat = work.filePath(QStringLiteral("flat.zip"));
    python(QStringLiteral("import zipfile\n"
                          "with zipfile.ZipFile('%1', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    for i in range(%2):\n"
                          "        name = ('__MACOSX/flat/._f%06d' if i % 100 == 0 else 'flat/f%06d') % i\n"
                          "        z.writestr(name, 'entry %d\\n' % i)\n")
               .arg(flat)
               .arg(smallEntries));
    const Measure listed = measure({self, QStringLiteral("--engine-list"), flat, QString()});
    report("clean a flat folder", measure({self, QStringLiteral("--engine-clean"), flat, QString()}), listed, "list");
    return 0;
}
