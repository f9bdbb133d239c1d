/*
 * Checks that the archive reader fails cleanly, without hanging, on damaged, oversized, oddly
 * named and extremely deep archives. Each test first builds its archive with an outside tool
 * (bsdtar, sh with zip, or python3) through run(). It then opens, loads and extracts the archive
 * through KLVArchive, waiting on the completion callback with a timeout so that a hang shows up as
 * a missing result. The checks hash the input file, list everything written to disk, read the
 * process's peak memory from /proc, and walk the loaded node tree.
 */
#include "KLVArchive.h"
#include "KLVArchiveNode.h"
#include "ProcessSetup.h"
#include "RecordingMonitor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Returns true only if the program finishes within 300000 ms (five minutes), exits normally and
// returns code 0; a program that cannot start also gives false, because waitForFinished fails.
bool run(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Streams the whole file through SHA-256 and returns an empty array when the file cannot be
// opened.
QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Every path written below a folder.
QStringList writtenBelow(const QString &folder)
{
    QStringList paths;
    // Hidden and system entries are included so that leftover dot folders are counted; paths come
    // out relative to the folder, such as "names/fine.txt".
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    return paths;
}

// Opens, lists and extracts everything; nothing when the job did not end in
// time (a hang), else its success flag.
std::optional<bool> openAndExtract(const QString &archivePath, const QString &destination,
                                   KLVProgressMonitorRef monitor = {})
{
    // An archive that cannot be opened counts as a failed job (false), not as a hang (nullopt).
    const KLVArchive::Ref archive = KLVArchive::open(archivePath);
    if (!archive)
        return false;
    archive->load();
    std::optional<bool> result;
    archive->extractAll(
        destination, [&](bool success) { result = success; }, monitor);
    // The callback writes into result by reference; qWaitFor processes events while it polls, for
    // up to 120000 ms.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 120000))
        return std::nullopt;
    return result;
}

// Cancels the job at its first report of bytes written, however long a busy
// machine takes to get there.
class CancelOnFirstProgress : public RecordingMonitor
{
public:
    void update(const std::optional<QString> &title, const std::optional<QString> &detail, double fraction) override
    {
        RecordingMonitor::update(title, detail, fraction);
        // A first report of 0 does not cancel; only the first report with bytes written does.
        if (fraction > 0)
            cancel();
    }
};

// The most memory the process has held since the last resetPeakMemory().
qint64 peakMemoryBytes()
{
    // The path exists only on Linux; the function returns -1 when the file is unreadable or has no
    // VmHWM line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() << 10;
    return -1;
}

bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs resets the process's peak resident size; the function is true only
    // if that one byte was written.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// How many folders deep the tree goes below the node.
int depthBelow(const KLVArchiveNodeRef &node)
{
    int deepest = 0;
    // An explicit stack replaces recursion, so chains a thousand levels deep cannot overflow the
    // call stack; the root is depth 0, and a root with only file children gives 1.
    QList<std::pair<KLVArchiveNodeRef, int>> pending {{node, 0}};
    while (!pending.isEmpty()) {
        const auto [current, depth] = pending.takeLast();
        deepest = std::max(deepest, depth);
        for (const KLVArchiveNodeRef &child : current->children())
            pending.append({child, depth + 1});
    }
    return deepest;
}

} // namespace

class RobustnessTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, before any test function.
    void initTestCase() { ProcessSetup::prepare(); }

    void damagedArchivesFailWithoutHangingOrTouchingTheirFile_data()
    {
        // Each row passes format and compression flags to bsdtar, covering eight formats in all.
        QTest::addColumn<QStringList>("bsdtarArguments");
        QTest::newRow("zip") << QStringList {"--format", "zip"};
        QTest::newRow("tar") << QStringList {"--format", "ustar"};
        QTest::newRow("tar.gz") << QStringList {"--format", "ustar", "--gzip"};
        QTest::newRow("tar.bz2") << QStringList {"--format", "ustar", "--bzip2"};
        QTest::newRow("tar.xz") << QStringList {"--format", "ustar", "--xz"};
        QTest::newRow("tar.zst") << QStringList {"--format", "ustar", "--zstd"};
        QTest::newRow("cpio") << QStringList {"--format", "cpio"};
        QTest::newRow("iso9660") << QStringList {"--format", "iso9660"};
    }

    void damagedArchivesFailWithoutHangingOrTouchingTheirFile()
    {
        QFETCH(QStringList, bsdtarArguments);
        QTemporaryDir work;
        QDir().mkpath(work.filePath(QStringLiteral("d")));
        for (int i = 0; i < 4; ++i) {
            QFile file(work.filePath(QStringLiteral("d/f%1.bin").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Four files of 200000 bytes each; the byte at j is (j*31+i)%251, so the files differ,
            // e.g. i=1, j=2 gives 63.
            QByteArray data(200000, '\0');
            for (int j = 0; j < data.size(); ++j)
                data[j] = char((j * 31 + i) % 251);
            file.write(data);
        }
        QVERIFY(run(QStringLiteral("bsdtar"), QStringList {"-cf", "whole"} + bsdtarArguments + QStringList {"d"},
                    work.path()));
        QFile whole(work.filePath(QStringLiteral("whole")));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();

        const QString cut = work.filePath(QStringLiteral("cut"));
        QFile cutFile(cut);
        QVERIFY(cutFile.open(QIODevice::WriteOnly));
        // Keeping the first two thirds cuts the archive mid-data; a 900000-byte archive would keep
        // 600000 bytes.
        cutFile.write(bytes.left(bytes.size() * 2 / 3));
        cutFile.close();
        // Hashing before extraction lets the final comparison prove that the reader left the
        // damaged file unchanged.
        const QByteArray before = sha256(cut);

        const std::optional<bool> result = openAndExtract(cut, work.filePath(QStringLiteral("out")));
        QVERIFY2(result.has_value(), "the job never ended");
        QCOMPARE(*result, false);
        QCOMPARE(sha256(cut), before);
    }

    void aBombStopsWhenTheDiskIsFullAndCanBeCancelled()
    {
        QTemporaryDir work;
        // One entry of 1 GiB of zeros in a zip of about 1 MB.
        QVERIFY(run(QStringLiteral("sh"), {"-c", "head -c 1073741824 /dev/zero | zip -q bomb.zip -"}, work.path()));
        // Confirms that the fixture really is a bomb: 1 GiB compresses to under 2 MiB.
        QVERIFY(QFileInfo(work.filePath(QStringLiteral("bomb.zip"))).size() < 2 * 1024 * 1024);

        // A file system with 20 MB of room, in the form of a file-size limit.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // test process; the old limit is saved so it can be restored right after the extraction.
        struct rlimit previous
        {
        };
        ::getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit limited = previous;
        // Only the soft limit changes, to 20971520 bytes, which is about 1/51 of the 1 GiB entry.
        limited.rlim_cur = 20 * 1024 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        const std::optional<bool> full
            = openAndExtract(work.filePath(QStringLiteral("bomb.zip")), work.filePath(QStringLiteral("full")));
        ::setrlimit(RLIMIT_FSIZE, &previous);
        QVERIFY(full.has_value());
        QCOMPARE(*full, false);

        // Cancelled while writing: the job ends long before 1 GiB is written,
        // and the unfinished entry is not left behind.
        auto monitor = std::make_shared<CancelOnFirstProgress>();
        // The monitor cancels at the first nonzero progress report, well before the entry is
        // complete.
        const std::optional<bool> cancelled = openAndExtract(work.filePath(QStringLiteral("bomb.zip")),
                                                             work.filePath(QStringLiteral("cancelled")), monitor);
        QVERIFY(cancelled.has_value());
        QVERIFY(monitor->isCanceled());
        QVERIFY(!monitor->fractions.isEmpty());
        // A last recorded fraction below 0.5 shows that the cancel took effect before half the
        // gigabyte was written; the failure message prints that fraction.
        QVERIFY2(monitor->fractions.constLast() < 0.5, qPrintable(QString::number(monitor->fractions.constLast())));
        // An empty list means no partial entry and no working folder remain below the destination.
        QCOMPARE(writtenBelow(work.filePath(QStringLiteral("cancelled"))), QStringList());
    }

    void strangeNamesAreListedAndPlacedSafely()
    {
        QTemporaryDir work;
        // The GNU tar holds five entries: a 4000-character name, a name with a newline, a name
        // with undecodable bytes, "..", and a plain file.
        QVERIFY(run(QStringLiteral("python3"), {"-c", R"(
import tarfile, io
def add(tar, name, data=b"x"):
    info = tarfile.TarInfo(name); info.size = len(data); tar.addfile(info, io.BytesIO(data))
with tarfile.open("names.tar", "w", format=tarfile.GNU_FORMAT, encoding="utf-8", errors="surrogateescape") as tar:
    add(tar, "long/" + "n" * 4000, b"too long a name")
    add(tar, "line\nbreak.txt", b"newline")
    add(tar, "bad-\udcff\udcfe-bytes.txt", b"invalid utf-8")
    add(tar, "..", b"only dots")
    add(tar, "fine.txt", b"fine")
)"},
                    work.path()));
        const QString out = work.filePath(QStringLiteral("out"));
        const std::optional<bool> result = openAndExtract(work.filePath(QStringLiteral("names.tar")), out);
        QVERIFY(result.has_value());
        QCOMPARE(*result, false); // the over-long name and ".." cannot be placed
        const QStringList written = writtenBelow(out);
        // Entries land under a folder named after the archive, "names".
        QVERIFY(written.contains(QStringLiteral("names/fine.txt")));
        QVERIFY(written.contains(QStringLiteral("names/line\nbreak.txt")));
        // Everything stayed inside the destination.
        QCOMPARE(writtenBelow(work.path()).filter(QRegularExpression(QStringLiteral("^(?!out/|out$|names\\.tar$)"))),
                 QStringList());
    }

    // The reader writes into a hidden working folder inside the destination:
    // a failure it reports names the entry where it was to go, never there.
    void failuresNameNoHiddenWorkingFolder()
    {
        QTemporaryDir work;
        QVERIFY(run(QStringLiteral("python3"), {"-c", R"(
import tarfile, io
with tarfile.open("long.tar", "w", format=tarfile.GNU_FORMAT) as tar:
    info = tarfile.TarInfo("n" * 300); info.size = 1; tar.addfile(info, io.BytesIO(b"x"))
)"},
                    work.path()));
        // The archive is opened directly instead of through openAndExtract, so that lastError can
        // be read after the job.
        const KLVArchive::Ref archive = KLVArchive::open(work.filePath(QStringLiteral("long.tar")));
        QVERIFY(archive);
        archive->load();
        std::optional<bool> result;
        archive->extractAll(work.filePath(QStringLiteral("out")), [&](bool success) { result = success; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 120000));
        QCOMPARE(*result, false);
        const QString error = archive->lastError();
        // A 300-character name is longer than the usual 255-byte file name limit, so the write
        // fails; the message must quote the entry's own path.
        QVERIFY2(error.contains(QString(300, u'n')), qPrintable(error));
        QVERIFY2(!error.contains(QStringLiteral(".pelkor-")), qPrintable(error));
    }

    // Entry paths far deeper than any file system holds cost the program no
    // more than the entries that can be written: each is listed as one entry
    // under its first components and fails alone, and an entry beside them
    // is extracted. A ZIP name holds no more than 64 KiB.
    void pathsTooDeepToWriteFailAloneAndCostLittle_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("tar") << QStringLiteral("tar");
        QTest::newRow("zip") << QStringLiteral("zip");
    }

    void pathsTooDeepToWriteFailAloneAndCostLittle()
    {
        QFETCH(QString, format);
        QTemporaryDir work;
        // Each of four chains b0 to b3 holds 32000 "c/" levels, about 64004 bytes, which fits a
        // ZIP name. Only the tar also gets the 200000-level "a/" chain; normal.txt sits beside
        // them all.
        QVERIFY(run(QStringLiteral("python3"),
                    {"-c", R"(
import io, sys, tarfile, zipfile
chains = ["b%d/" % n + "c/" * 32000 + "f" for n in range(4)]
if sys.argv[1] == "tar":
    chains.insert(0, "a/" * 200000 + "end")
    with tarfile.open("chains.tar", "w", format=tarfile.PAX_FORMAT) as tar:
        for name in chains + ["normal.txt"]:
            info = tarfile.TarInfo(name); info.size = 6; tar.addfile(info, io.BytesIO(b"normal"))
else:
    with zipfile.ZipFile("chains.zip", "w") as z:
        for name in chains + ["normal.txt"]:
            z.writestr(name, b"normal")
)",
                     format},
                    work.path()));
        // Resetting the peak first makes the later measurement cover only loading and extraction.
        QVERIFY(resetPeakMemory());
        const KLVArchive::Ref archive = KLVArchive::open(work.filePath("chains." + format));
        QVERIFY(archive);
        QVERIFY(archive->load());
        // tar gives a, b0 to b3 and normal.txt, so 6 children; zip lacks a, so 5.
        QCOMPARE(archive->root->children().size(), format == "tar" ? 6 : 5);
        // Although each path holds 32000 or 200000 folders, the tree reaches exactly 1024 levels,
        // which matches listing each deep entry under its first components.
        QCOMPARE(depthBelow(archive->root), 1024);

        const QString out = work.filePath(QStringLiteral("out"));
        std::optional<bool> extracted;
        archive->extractAll(out, [&](bool success) { extracted = success; });
        QVERIFY(QTest::qWaitFor([&] { return extracted.has_value(); }, 120000));
        // The job reports failure because the deep entries fail, yet normal.txt must still be
        // extracted.
        QCOMPARE(*extracted, false);
        QVERIFY2(archive->lastError().contains(QStringLiteral("is too deep to be written.")),
                 qPrintable(archive->lastError().left(300)));
        QFile normal(out + QStringLiteral("/chains/normal.txt"));
        QVERIFY(normal.open(QIODevice::ReadOnly));
        QCOMPARE(normal.readAll(), QByteArray("normal"));
        // The old tree copied each folder's whole path for every level: gigabytes.
        QVERIFY2(peakMemoryBytes() < qint64(200) << 20, qPrintable(QString::number(peakMemoryBytes() >> 20)));
    }
};

// Provides main with a QCoreApplication and no GUI; the .moc include is needed because this file
// declares a Q_OBJECT class.
QTEST_GUILESS_MAIN(RobustnessTest)
#include "RobustnessTest.moc"
