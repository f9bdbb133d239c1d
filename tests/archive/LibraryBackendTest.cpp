/*
 * Checks the library-based archive backend against real archives. Each test builds its input with
 * outside tools (bsdtar, zip, 7zz, tar, ar, or a python3 script), opens it through the KLVArchive
 * factory and compares what is listed or written to disk with what it expects. Listing is
 * synchronous through load(), but extraction, preview and re-decoding report back through
 * callbacks, so the helpers wait on the event loop until a Job or optional is filled. treeOf
 * snapshots a folder as path-to-content, so a whole extraction result, links included, can be
 * compared with one QCOMPARE.
 */
#include "FileSizeLimit.h"
#include "KLVArchive.h"
#include "KLVConf.h"
#include "PathHelpers.h"
#include "RarSamples.h"
#include "RecordingMonitor.h"
#include "SettingsStore.h"
#include "SharedSamples.h"
#include "KLVArchiveDefault.h"
#include "CArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Runs a program with the given folder as its working directory, so the relative names in its
// arguments are created there. Returns false if it does not start within 10 s, does not end within
// 60 s, crashes, or exits with a nonzero code. Its standard error is logged only in the last two
// cases.
bool run(const QString &program, const QStringList &arguments, const QString &folder, const QByteArray &input = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // A missing program never starts, so this is how an absent tool shows up.
    if (!process.waitForStarted(10000))
        return false;
    // The input is written before stdin is closed. A program that reads stdin therefore sees the
    // whole input followed by end of file, and cannot wait forever for more.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return false;
    // A crash and a nonzero exit are both failures, because every caller uses the tool's output as
    // a test fixture.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(u' ') << process.readAllStandardError();
        return false;
    }
    return true;
}

// Passes the script inline with -c. Every file name in the scripts is relative, so the archive
// they write lands in the folder.
bool python(const QString &folder, const QString &script)
{
    return run(QStringLiteral("python3"), {QStringLiteral("-c"), script}, folder);
}

// A zip or tar whose entry names are stored in a legacy code page, as older
// archivers write them (a zip without the UTF-8 flag); each entry holds its
// own name in UTF-8.
bool archiveWithNamesIn(const QString &folder, const QString &archiveName, const QString &codec,
                        const QStringList &names)
{
    // Builds the body of a Python list literal. For the names {"a", "b"} it gives "'a','b',", and
    // Python accepts the trailing comma.
    QString list;
    for (const QString &name : names)
        list += QStringLiteral("'%1',").arg(name);
    // The tar branch lets tarfile encode the names itself through its encoding argument. The zip
    // branch overrides the method that encodes a ZipInfo's name, so each name is written in the
    // codec and its flag bits pass through unchanged, with no UTF-8 flag added.
    const QString script = archiveName.endsWith(QLatin1String(".tar"))
        ? QStringLiteral("import io, tarfile\n"
                         "with tarfile.open('%2', 'w', format=tarfile.GNU_FORMAT, encoding='%1') as tar:\n"
                         "    for name in [%3]:\n"
                         "        data = name.encode('utf-8')\n"
                         "        info = tarfile.TarInfo(name)\n"
                         "        info.size = len(data)\n"
                         "        tar.addfile(info, io.BytesIO(data))\n")
        : QStringLiteral("import zipfile\n"
                         "class Legacy(zipfile.ZipInfo):\n"
                         "    def _encodeFilenameFlags(self):\n"
                         "        return self.filename.encode('%1'), self.flag_bits\n"
                         "with zipfile.ZipFile('%2', 'w') as z:\n"
                         "    for name in [%3]:\n"
                         "        info = Legacy(name)\n"
                         "        info.create_system = %4\n"
                         "        z.writestr(info, name.encode('utf-8'))\n");
    // A zip's names in an OEM page were written on DOS or Windows; EUC-JP
    // and KOI8-R are Unix pages.
    const bool unixPage = codec == QLatin1String("euc_jp") || codec == QLatin1String("koi8_r");
    // A single arg() call with three strings fills %1, %2 and %3 at once, and leaves the zip
    // script's %4 for the next call. For the row "koi8_r" with "names.zip", this line fills the
    // codec, the file name and the list. The next line then sets create_system to 3, while cp866
    // gets 0.
    QString filled = script.arg(codec, archiveName, list);
    if (!archiveName.endsWith(QLatin1String(".tar")))
        filled = filled.arg(unixPage ? 3 : 0);
    return python(folder, filled);
}

// Creates any missing parent folders first, so a test can write "d/sub/b.bin" into an empty work
// folder. If the file cannot be opened, the QVERIFY records a test failure.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing or unreadable file gives an empty array, the same as an empty file. A comparison with
// expected content then simply fails.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file and link below a folder, as relative path -> content (a link's
// content is "-> target").
QMap<QString, QByteArray> treeOf(const QString &folder)
{
    // A QMap keeps its keys sorted, so the comparison does not depend on the order in which the
    // iterator visits entries. Hidden and System are included so that dot files such as .DS_Store
    // and dangling links are listed too. A folder that does not exist yields an empty map.
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = QDir(folder).relativeFilePath(info.filePath());
        // Links are checked first because QFileInfo follows a link when it answers isDir. Links
        // are not recursed into, so a link pointing outside the folder adds only its own "->
        // target" line.
        if (info.isSymLink())
            tree.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            tree.insert(relative + u'/', QByteArray());
        else
            tree.insert(relative, readFile(info.filePath()));
    }
    return tree;
}

// Filled in by an asynchronous job's finish callback. finished tells "not called yet" apart from
// "called with failure", which success alone cannot do.
struct Job
{
    bool finished = false;
    bool success = false;
};

// Opens and lists an archive through the factory.
std::shared_ptr<KLVArchiveDefault> opened(const QString &path, bool listed = true)
{
    // The result is null when the path cannot be opened, or when the factory hands the file to a
    // backend other than KLVArchiveDefault. With listed false the entries are not loaded, so a
    // test can check load()'s own result and error.
    auto archive = std::dynamic_pointer_cast<KLVArchiveDefault>(KLVArchive::open(path));
    if (archive && listed)
        archive->load();
    return archive;
}

// Starts extracting everything into the destination, then spins the event loop for up to 60 s
// until the callback has filled job. It returns false both on a timeout and on a reported failure.
bool extractAll(const KLVArchive::Ref &archive, const QString &destination, KLVProgressMonitorRef monitor = {})
{
    Job job;
    archive->extractAll(
        destination,
        [&](bool success) {
            job.finished = true;
            job.success = success;
        },
        monitor);
    if (!QTest::qWaitFor([&] { return job.finished; }, 60000))
        return false;
    return job.success;
}

} // namespace

// Each test function is a private slot that QTest runs in order. m_scratch is a single temporary
// folder shared by the tests that use path(), and is removed when the test object is destroyed.
class LibraryBackendTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    QString path(const QString &name) const { return m_scratch.filePath(name); }

private slots:
    void initTestCase()
    {
        // As the program does at start: archive names are UTF-8 text.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        // Every file made through path() lives in this folder, so the run cannot go on without it.
        QVERIFY(m_scratch.isValid());
    }

    // Runs before each test. The password tests turn on autosave and store entered passwords, and
    // clearing the store keeps one test's settings from reaching the next.
    void init() { SettingsStore::standard().clear(); }

    // Each row gives the bsdtar flags that choose a format and filter, and the sorted entry paths
    // expected from the listing, with a trailing slash on folders. An empty expected list marks
    // the 7z row, which is checked only for the backend it goes to.
    void listsAndExtractsEveryFormat_data()
    {
        QTest::addColumn<QStringList>("bsdtarArguments");
        QTest::addColumn<QStringList>("expectedPaths");
        const QStringList tree {"d/", "d/a.txt", "d/sub/", "d/sub/b.bin"};
        QTest::newRow("zip") << QStringList {"--format", "zip"} << tree;
        QTest::newRow("tar") << QStringList {"--format", "ustar"} << tree;
        QTest::newRow("tar.gz") << QStringList {"--format", "pax", "--gzip"} << tree;
        QTest::newRow("tar.bz2") << QStringList {"--format", "pax", "--bzip2"} << tree;
        QTest::newRow("tar.xz") << QStringList {"--format", "pax", "--xz"} << tree;
        QTest::newRow("tar.lzma") << QStringList {"--format", "pax", "--lzma"} << tree;
        QTest::newRow("tar.zst") << QStringList {"--format", "pax", "--zstd"} << tree;
        QTest::newRow("iso9660") << QStringList {"--format", "iso9660"} << tree;
        QTest::newRow("cpio") << QStringList {"--format", "cpio"} << tree;
        QTest::newRow("7z is detected") << QStringList {"--format", "7zip"} << QStringList();
    }

    // The same tree is packed in every format. The archive's neutral name, "out.archive", means
    // the format can only be recognised from its content.
    void listsAndExtractsEveryFormat()
    {
        QFETCH(QStringList, bsdtarArguments);
        QFETCH(QStringList, expectedPaths);
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("d/a.txt")), "hello\n");
        // Byte i holds i * 7 modulo 256, so byte 37 is 259 - 256 = 3. The 70000-byte file is
        // therefore not uniform, and a mistake in offset or order changes its content.
        QByteArray binary(70000, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char(i * 7);
        writeFile(work.filePath(QStringLiteral("d/sub/b.bin")), binary);
        QVERIFY(run(QStringLiteral("bsdtar"), QStringList {"-cf", "out.archive"} + bsdtarArguments + QStringList {"d"},
                    work.path()));

        // The 7z row ends here. The file is recognised as 7z, but the factory returns another
        // backend rather than KLVArchiveDefault.
        if (expectedPaths.isEmpty()) {
            // Recognised by the archive library, handed to the 7z engine.
            const KLVArchive::Ref sevenZ = KLVArchive::open(work.filePath(QStringLiteral("out.archive")));
            QCOMPARE(sevenZ->format(), qint64(KLVArchive::Format::sevenz));
            QVERIFY(!std::dynamic_pointer_cast<KLVArchiveDefault>(sevenZ));
            return;
        }
        auto archive = opened(work.filePath(QStringLiteral("out.archive")));
        QVERIFY(archive);
        QStringList paths;
        // Nodes without a path, such as the root, are skipped, so only real entries are compared.
        for (const KLVArchiveNodeRef &node : archive->root->flatten(false))
            if (node->path())
                paths << *node->path();
        paths.sort();
        QCOMPARE(paths, expectedPaths);
        // The size comes from the listing alone, before anything has been extracted.
        QCOMPARE(archive->root->find(QStringLiteral("d/sub/b.bin"))->size(), 70000);

        // The archive holds a single top folder "d", so it is written straight into x, with no
        // extra folder named after the archive.
        QVERIFY(extractAll(archive, work.filePath(QStringLiteral("x"))));
        QCOMPARE(readFile(work.filePath(QStringLiteral("x/d/a.txt"))), QByteArray("hello\n"));
        QCOMPARE(readFile(work.filePath(QStringLiteral("x/d/sub/b.bin"))), binary);
    }

    void flatFormatsListAndExtract_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("ar") << "ar";
        QTest::newRow("warc") << "warc";
    }

    // The two files sit loose at the top of the archive, so extraction wraps them in a folder
    // named after the archive, "flat".
    void flatFormatsListAndExtract()
    {
        QFETCH(QString, format);
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("a.txt")), "first\n");
        writeFile(work.filePath(QStringLiteral("b.txt")), "second\n");
        QVERIFY(
            run(QStringLiteral("bsdtar"), {"-cf", "flat.archive", "--format", format, "a.txt", "b.txt"}, work.path()));
        auto archive = opened(work.filePath(QStringLiteral("flat.archive")));
        QVERIFY(archive->root->find(QStringLiteral("a.txt")));
        QVERIFY(archive->root->find(QStringLiteral("b.txt")));
        QVERIFY(extractAll(archive, work.filePath(QStringLiteral("x"))));
        QCOMPARE(readFile(work.filePath(QStringLiteral("x/flat/b.txt"))), QByteArray("second\n"));
    }

    void aFileOfNoKnownFormatIsNoArchive()
    {
        QTemporaryDir work;
        // 4096 identical bytes match no signature. The archive still opens, but its format is
        // empty.
        writeFile(work.filePath(QStringLiteral("garbage.zip")), QByteArray(4096, 'g'));
        auto archive = opened(work.filePath(QStringLiteral("garbage.zip")));
        QCOMPARE(archive->format(), qint64(KLVArchive::Format::empty));
    }

    void aTextFileIsNoArchive()
    {
        // The library's mtree reader takes any lines of words for entries.
        QTemporaryDir work;
        // The extension makes no difference. Whether named .txt or .zip, plain lines must fail to
        // load with the library's message.
        for (const QString &name : {QStringLiteral("shopping.txt"), QStringLiteral("shopping.zip")}) {
            writeFile(work.filePath(name), "eggs\nmilk\nbread\n");
            auto archive = opened(work.filePath(name), false);
            QVERIFY2(archive, qPrintable(name));
            QVERIFY(!archive->load());
            QCOMPARE(archive->lastError(), QStringLiteral("Can't recognize document format"));
            // Extracting after a failed load must fail with the same message and leave nothing
            // below out.
            const QString out = work.filePath(QStringLiteral("out"));
            QVERIFY(!extractAll(archive, out));
            QCOMPARE(archive->lastError(), QStringLiteral("Can't recognize document format"));
            QCOMPARE(treeOf(out), (QMap<QString, QByteArray> {}));
        }
        // A listing that says what it is, by its first line or by its name, is one.
        writeFile(work.filePath(QStringLiteral("listing.txt")), "#mtree\n./a type=file size=0\n");
        // This file has no "#mtree" first line, so it is recognised only by its .mtree name.
        writeFile(work.filePath(QStringLiteral("listing.mtree")), "./a type=file size=0\n");
        for (const QString &name : {QStringLiteral("listing.txt"), QStringLiteral("listing.mtree")}) {
            auto archive = opened(work.filePath(name));
            QVERIFY2(archive && archive->root->find(QStringLiteral("a")), qPrintable(name));
        }
    }

    // Each of the two files states the largest qint64. Adding them, and then the 1 byte of c,
    // would overflow, so the folder huge/ and the root must both report the largest value, not a
    // wrapped negative one.
    void listedSizesAddUpWithoutOverflowing()
    {
        // A listing states sizes the data never has to back up.
        writeFile(path(QStringLiteral("huge.mtree")),
                  "#mtree\n"
                  "huge/a type=file size=9223372036854775807\n"
                  "huge/b type=file size=9223372036854775807\n"
                  "c type=file size=1\n");
        auto archive = opened(path(QStringLiteral("huge.mtree")));
        QCOMPARE(archive->root->find(QStringLiteral("huge/a"))->size(), std::numeric_limits<qint64>::max());
        QCOMPARE(archive->root->find(QStringLiteral("huge/"))->size(), std::numeric_limits<qint64>::max());
        QCOMPARE(archive->root->size(), std::numeric_limits<qint64>::max());
    }

    // One row per stream filter bsdtar can apply to a raw, single-file output. -Z selects the
    // classic compress format.
    void singleStreamsAreOneEntryNamedAfterTheArchive_data()
    {
        QTest::addColumn<QString>("filter");
        for (const char *filter :
             {"--gzip", "--bzip2", "--xz", "--lzma", "--lzip", "--lz4", "--zstd", "-Z", "--uuencode"})
            QTest::newRow(filter) << QString::fromLatin1(filter);
    }

    // With --format raw, the output is just the filtered content of notes.txt, with no archive
    // structure around it.
    void singleStreamsAreOneEntryNamedAfterTheArchive()
    {
        QFETCH(QString, filter);
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("notes.txt")), "a single stream\n");
        QVERIFY(run(QStringLiteral("bsdtar"), {"-cf", "notes.txt.cmp", "--format", "raw", filter, "notes.txt"},
                    work.path()));
        auto archive = opened(work.filePath(QStringLiteral("notes.txt.cmp")));
        // The archive is in data mode, with one child whose name is the archive's name without its
        // final extension. For "notes.txt.cmp" that name is "notes.txt".
        QVERIFY(archive->isDataMode);
        QCOMPARE(archive->root->children().size(), 1);
        QCOMPARE(archive->root->children().constFirst()->name(), std::optional(QStringLiteral("notes.txt")));
        // The single entry is written directly into x, not inside a folder named after the
        // archive.
        QVERIFY(extractAll(archive, work.filePath(QStringLiteral("x"))));
        QCOMPARE(readFile(work.filePath(QStringLiteral("x/notes.txt"))), QByteArray("a single stream\n"));
    }

    // Each row gives a sample file from the shared fixtures, an entry it must contain, and that
    // entry's listed size. A negative size, as in the lha row, means the size is not compared.
    void sharedSamplesListAndExtract_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<qint64>("size");
        QTest::newRow("cab") << "cab_1.cab"
                             << "dir2/file2" << qint64(78);
        QTest::newRow("lha") << "lha_header2.lzh"
                             << "file1" << qint64(-2);
        QTest::newRow("warc") << "warc.warc"
                              << "sometest.txt" << qint64(65);
    }

    void sharedSamplesListAndExtract()
    {
        QFETCH(QString, sample);
        QFETCH(QString, entry);
        QFETCH(qint64, size);
        const QString source = QStringLiteral(PELKOR_FIXTURES_DIR "/other/") + sample;
        REQUIRE_SHARED_SAMPLE(source);
        auto archive = opened(source);
        const KLVArchiveNodeRef node = archive->root->find(entry);
        QVERIFY(node);
        if (size >= 0)
            QCOMPARE(node->size(), size);
        QTemporaryDir out;
        // extractFolder gives the folder that extractAll will create inside out. outputPath maps
        // the entry to its place within that folder, which is where the file must exist
        // afterwards.
        const QString target = *archive->extractFolder(out.path());
        QVERIFY(extractAll(archive, out.path()));
        QVERIFY(QFileInfo::exists(archive->outputPath(entry, target, false)));
    }

    // Every entry in this tar tries to place data outside the destination. Names climb with "..",
    // a name is absolute, a link points at the outside folder and a later member is written
    // through it, and a hard link targets a file outside. Two inside links are mixed in, and those
    // must still be made.
    void hostileEntriesNeverLeaveTheTarget()
    {
        QTemporaryDir work;
        const QString outside = work.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(python(work.path(),
                       QStringLiteral(R"(
import tarfile, io
def add(tar, name, data=b"x", kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name); info.type = kind; info.linkname = link; info.size = len(data) if kind == tarfile.REGTYPE else 0
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open("hostile.tar", "w", format=tarfile.GNU_FORMAT) as tar:
    add(tar, "../../e.txt", b"climb")
    add(tar, "a/../../x", b"inner climb")
    add(tar, "/abs/y", b"absolute")
    add(tar, "link", kind=tarfile.SYMTYPE, link="%1")
    add(tar, "link/through.txt", b"through the link")
    add(tar, "hard-outside", kind=tarfile.LNKTYPE, link="%1/secret")
    add(tar, "inside.txt", b"inside")
    add(tar, "hard-inside", kind=tarfile.LNKTYPE, link="inside.txt")
    add(tar, "sub/relative-link", kind=tarfile.SYMTYPE, link="../inside.txt")
)")
                           .arg(outside)));
        // The secret file is written after the archive is built. An extraction that followed the
        // outside hard link would expose or change it.
        writeFile(outside + QStringLiteral("/secret"), "secret");

        auto archive = opened(work.filePath(QStringLiteral("hostile.tar")));
        const QString destination = work.filePath(QStringLiteral("dest"));
        // Some entries are refused, so the job reports failure, but the entries it could place
        // safely are still written.
        QVERIFY(!extractAll(archive, destination)); // refused entries make the job fail
        // Nothing landed outside the destination.
        QCOMPARE(treeOf(outside), (QMap<QString, QByteArray> {{QStringLiteral("secret"), "secret"}}));
        // The keys are relative to work, and the anchors match whole keys. So this finds only a
        // top-level e.txt, x, abs or y, the names a climbing or absolute entry would leave beside
        // dest.
        QCOMPARE(treeOf(work.path()).keys().filter(QRegularExpression(QStringLiteral("^(e\\.txt|x|abs|y)$"))),
                 QStringList());

        const QString extracted = destination + QStringLiteral("/hostile");
        const QMap<QString, QByteArray> tree = treeOf(extracted);
        // The ".." parts and the leading slash are dropped, not resolved. "../../e.txt" becomes
        // "e.txt", "a/../../x" becomes "a/x", and "/abs/y" becomes "abs/y".
        QCOMPARE(tree.value(QStringLiteral("e.txt")), QByteArray("climb"));
        QCOMPARE(tree.value(QStringLiteral("a/x")), QByteArray("inner climb"));
        QCOMPARE(tree.value(QStringLiteral("abs/y")), QByteArray("absolute"));
        QVERIFY(!tree.contains(QStringLiteral("hard-outside")));
        // The hard link to an inside file is made and reads as that file's data.
        QCOMPARE(tree.value(QStringLiteral("hard-inside")), QByteArray("inside"));
        // The relative link "../inside.txt" is written as an absolute target inside the extracted
        // folder, not as the text stored in the archive.
        QCOMPARE(tree.value(QStringLiteral("sub/relative-link")),
                 QByteArray("-> ") + QFile::encodeName(extracted) + "/inside.txt");
        QVERIFY(!QFile::exists(outside + QStringLiteral("/through.txt")));
    }

    // Five links are tested. Two resolve inside the archive's folder: "in", and "sub/up" with its
    // "..". Three leave it: "out" by climbing, "abs" by an absolute target, and "sub/twist", whose
    // "b/../../x" from sub/ ends above the folder.
    void onlyLinksThatKeepInsideAreMade()
    {
        QTemporaryDir work;
        QVERIFY(python(work.path(), QStringLiteral(R"(
import io, tarfile
with tarfile.open('links.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    def add(name, data=None, link=None):
        info = tarfile.TarInfo(name)
        if link is None:
            info.size = len(data)
        else:
            info.type = tarfile.SYMTYPE
            info.linkname = link
        t.addfile(info, io.BytesIO(data) if data else None)
    add('a.txt', b'a')
    for name, link in (('in', 'a.txt'), ('sub/up', '../a.txt'), ('out', '../../x'), ('abs', '/etc/passwd'),
                       ('sub/twist', 'b/../../x')):
        add(name, link=link)
    add('z.txt', b'z')
)")));
        auto archive = opened(work.filePath(QStringLiteral("links.tar")));
        const QString out = work.filePath(QStringLiteral("out"));
        // Only the three escaping links are left out. The files before and after them are still
        // written, but the job reports failure.
        QVERIFY(!extractAll(archive, out));
        const QMap<QString, QByteArray> expected {{"links/", {}},
                                                  {"links/a.txt", "a"},
                                                  {"links/in", "-> " + QFile::encodeName(out) + "/links/a.txt"},
                                                  {"links/sub/", {}},
                                                  {"links/sub/up", "-> " + QFile::encodeName(out) + "/links/a.txt"},
                                                  {"links/z.txt", "z"}};
        QCOMPARE(treeOf(out), expected);
        // The expected error has two lines: one link's reason, then every refused entry in archive
        // order.
        QCOMPARE(archive->lastError(),
                 QStringLiteral("The link sub/twist points outside the destination folder.\n"
                                "Not extracted: out, abs, sub/twist"));
        // Chosen alone, the link is refused for the same reason.
        Job chosen;
        // Extracting only "out", to an explicit path, goes through extractEntries rather than
        // extractAll. It must reject the link by the same rule and leave no link at the chosen
        // path.
        archive->extractEntries({archive->root->find(QStringLiteral("out"))}, 0,
                                {{QStringLiteral("out"), work.filePath(QStringLiteral("chosen/out"))}}, false,
                                [&](bool ok) {
                                    chosen = {true, ok};
                                });
        QTRY_VERIFY(chosen.finished);
        QVERIFY(!chosen.success);
        QCOMPARE(archive->lastError(), QStringLiteral("The link out points outside the destination folder."));
        QVERIFY(!QFileInfo(work.filePath(QStringLiteral("chosen/out"))).isSymLink());

        // An ar archive's symbol table is passed over, not a failure.
        QVERIFY(run(QStringLiteral("sh"),
                    {"-c", "printf 'int f(void){return 1;}' > f.c && cc -c f.c && ar rcs lib.a f.o"}, work.path()));
        QVERIFY(extractAll(opened(work.filePath(QStringLiteral("lib.a"))), work.filePath(QStringLiteral("ar"))));
        QVERIFY(QFileInfo::exists(work.filePath(QStringLiteral("ar/f.o"))));
    }

    void aFolderReplacedByALinkIsNotWrittenThrough()
    {
        // The folder "d" takes a member whose data turns out damaged, which
        // leaves it empty; a link then takes its place, and the next member
        // of "d" must not follow it.
        QTemporaryDir work;
        // The script's steps, in order. d/a.txt gets 400 bytes, and after the zip is written one
        // byte is changed, so its check fails when read. An entry named "d" is then stored as a
        // Unix symlink, by its mode in the high 16 bits of the external attributes, pointing at
        // "inside". Last, d/b.txt is added behind it.
        QVERIFY(python(work.path(), QStringLiteral(R"(
import zipfile
with zipfile.ZipFile('swap.zip', 'w') as z:
    z.writestr('inside/keep.txt', b'keep')
    z.writestr('d/a.txt', b'AAAA' * 100)
    link = zipfile.ZipInfo('d')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, 'inside')
    z.writestr('d/b.txt', b'through')
data = open('swap.zip', 'rb').read().replace(b'AAAA' * 100, b'AAAB' + b'AAAA' * 99)
open('swap.zip', 'wb').write(data)
)")));
        auto archive = opened(work.filePath(QStringLiteral("swap.zip")));
        const QString out = work.filePath(QStringLiteral("out"));
        // The expected tree has only keep.txt and the link. b.txt must appear neither in swap/d
        // nor, through the link, in swap/inside.
        QVERIFY(!extractAll(archive, out));
        const QMap<QString, QByteArray> expected {{"swap/", {}},
                                                  {"swap/inside/", {}},
                                                  {"swap/inside/keep.txt", "keep"},
                                                  {"swap/d", "-> " + QFile::encodeName(out) + "/swap/inside"}};
        QCOMPARE(treeOf(out), expected);
    }

    void filesKeepTheModesAndDatesTheLibraryWouldGiveThem()
    {
        // Compared with the library's own disk writer restoring times but
        // not set-id bits, the umask applied (bsdtar --no-same-permissions):
        // modes exactly, dates to the nanosecond, and the extraction's start
        // for a date the archive lacks.
        QTemporaryDir work;
        // The files cover modes from 0444 to 0777, a pax mtime with nanoseconds, a pax mtime
        // before 1970 with a fraction, and an atime. Every other date falls back to the plain
        // 1500000000 mtime.
        QVERIFY(python(work.path(), QStringLiteral(R"(
import io, tarfile
with tarfile.open('modes.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    for name, mode, pax in (('rw', 0o600, {}), ('shared', 0o666, {'mtime': '1234567890.123456789'}),
                            ('run', 0o777, {'atime': '1000000000.5'}), ('read', 0o444, {}),
                            ('none', 0o640, {}), ('dir/deep', 0o604, {'mtime': '-1000.25'})):
        info = tarfile.TarInfo(name)
        info.size = len(name)
        info.mode = mode
        info.mtime = 1500000000
        info.pax_headers = pax
        t.addfile(info, io.BytesIO(name.encode()))
)")));
        const QString ours = work.filePath(QStringLiteral("ours"));
        const QString theirs = work.filePath(QStringLiteral("theirs"));
        QVERIFY(extractAll(opened(work.filePath(QStringLiteral("modes.tar"))), ours));
        QVERIFY(QDir().mkpath(theirs));
        // bsdtar's own extraction gives the reference result. --no-same-permissions makes it apply
        // the umask, as ours must.
        QVERIFY(run(QStringLiteral("bsdtar"), {"-x", "--no-same-permissions", "-f", "modes.tar", "-C", theirs},
                    work.path()));
        for (const char *name : {"rw", "shared", "run", "read", "none", "dir/deep"}) {
            // The structs are zero-initialised. A failed lstat then leaves no stale data behind,
            // and the call's result is checked as well.
            struct stat mine
            {
            };
            struct stat library
            {
            };
            QCOMPARE(
                ::lstat(QFile::encodeName(ours + QStringLiteral("/modes/") + QLatin1String(name)).constData(), &mine),
                0);
            QCOMPARE(::lstat(QFile::encodeName(theirs + u'/' + QLatin1String(name)).constData(), &library), 0);
            // st_mode also carries the file type, so this checks the kind of file as well as the
            // permission bits after the umask.
            QCOMPARE(mine.st_mode, library.st_mode);
            QCOMPARE(mine.st_mtim.tv_sec, library.st_mtim.tv_sec);
            QCOMPARE(mine.st_mtim.tv_nsec, library.st_mtim.tv_nsec);
            // Both start within a few seconds of each other.
            QVERIFY2(std::abs(mine.st_atim.tv_sec - library.st_atim.tv_sec) < 30, name);
        }
    }

    void writeFailuresFailTheJobAndLeaveNothing()
    {
        // A file-size limit stands in for a full disk: the first entry's
        // writes come back short, the small one after it still lands.
#ifdef __SANITIZE_THREAD__
        QSKIP("The thread sanitizer's runtime cannot start the reader under a file-size limit.");
#endif
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("w/big.bin")), QByteArray(200000, 'b'));
        writeFile(work.filePath(QStringLiteral("w/small.txt")), "small");
        QVERIFY(run(QStringLiteral("zip"), {"-q", "-r", "w.zip", "w"}, work.path()));
        auto archive = opened(work.filePath(QStringLiteral("w.zip")));
        const QString out = work.filePath(QStringLiteral("out"));
        bool extracted = true;
        {
            // Extraction runs only while this limit object exists, inside the braces. 100000 bytes
            // is below big.bin's 200000 but well above small.txt's 5 bytes.
            const FileSizeLimit limit(100000);
            QVERIFY(limit.applied());
            extracted = extractAll(archive, out);
        }
        QVERIFY(!extracted);
        const QMap<QString, QByteArray> expected {{"w/", {}}, {"w/small.txt", "small"}};
        // big.bin must leave no partial file behind, while small.txt, extracted after it, is
        // complete.
        QCOMPARE(treeOf(out), expected);
        QCOMPARE(archive->lastError(),
                 QStringLiteral("There is not enough space on the disk.\nNot extracted: w/big.bin"));
    }

    void damagedArchivesFail()
    {
        QTemporaryDir work;
        // Seeded random bytes do not compress, so the gzip stream is about as large as the data.
        // Cutting it in half then ends inside big.bin's data, and every run gets the same file.
        QByteArray big(300000, '\0');
        // fillRange counts 32-bit words, so 300000 bytes take 300000 / 4 = 75000 words.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
        writeFile(work.filePath(QStringLiteral("d/big.bin")), big);
        writeFile(work.filePath(QStringLiteral("d/small.txt")), QByteArray(1000, 'a'));
        QVERIFY(run(QStringLiteral("bsdtar"), {"-czf", "whole.tar.gz", "d"}, work.path()));
        const QByteArray whole = readFile(work.filePath(QStringLiteral("whole.tar.gz")));
        writeFile(work.filePath(QStringLiteral("cut.tar.gz")), whole.left(whole.size() / 2));
        QVERIFY(!extractAll(opened(work.filePath(QStringLiteral("cut.tar.gz"))), work.filePath(QStringLiteral("x1"))));

        // zip -0 stores the data uncompressed, so the 1000 'a' bytes can be found and changed in
        // the archive file itself.
        QVERIFY(run(QStringLiteral("zip"), {"-q", "-0", "stored.zip", "d/small.txt"}, work.path()));
        QByteArray zip = readFile(work.filePath(QStringLiteral("stored.zip")));
        const qsizetype data = zip.indexOf(QByteArray(1000, 'a'));
        QVERIFY(data > 0);
        zip[data + 500] = 'b'; // the stored CRC no longer matches
        writeFile(work.filePath(QStringLiteral("badcrc.zip")), zip);
        QVERIFY(!extractAll(opened(work.filePath(QStringLiteral("badcrc.zip"))), work.filePath(QStringLiteral("x2"))));
    }

    void aFatalDataFailureEndsThePass()
    {
        // The library reads RAR as well; a damaged CAB fails the same way,
        // where reading on would crash the library.
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir work;
        const QString broken = rarWithBrokenFirstEntry(work.filePath(QStringLiteral("broken.rar")));
        QVERIFY(!broken.isEmpty());
        // The archive is built directly, not through the factory, because the factory sends RAR
        // files to another backend.
        auto archive = std::make_shared<KLVArchiveDefault>(QStringList {broken});
        QVERIFY(archive->load());
        const QString out = work.filePath(QStringLiteral("out"));
        QVERIFY(!extractAll(archive, out));
        // Only the output folder exists. The damaged first entry left nothing, and no later entry
        // was written after the fatal error.
        QCOMPARE(treeOf(out).keys(), QStringList {"broken/"});
        QVERIFY2(
            archive->lastError().startsWith(QStringLiteral("The archive is damaged or cannot be read: Block checksum")),
            qPrintable(archive->lastError()));
    }

    void passwordsAreCheckedOnTheWholeEncryptedEntry()
    {
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("plain.txt")), "plain first");
        writeFile(work.filePath(QStringLiteral("secret.txt")), QByteArray(5000, 's'));
        // The first file is added without a password and the second with -P, so the zip mixes a
        // plain entry with one using the classic zip encryption.
        QVERIFY(run(QStringLiteral("zip"), {"-q", "-0", "mixed.zip", "plain.txt"}, work.path()));
        QVERIFY(run(QStringLiteral("zip"), {"-q", "-0", "-P", "right-pw", "mixed.zip", "secret.txt"}, work.path()));

        auto archive = opened(work.filePath(QStringLiteral("mixed.zip")));
        QCOMPARE(archive->encrypted, KLVArchive::EncryptMode::data);
        QVERIFY(archive->needsPassword());
        QRandomGenerator random(42);
        // The classic zip encryption checks a password against only one header byte, which a wrong
        // password matches about once in 256 tries. Rejecting all 1000 seeded random passwords
        // shows that the whole entry is decrypted and checked.
        for (int i = 0; i < 1000; ++i) {
            archive->setPassword(QString::number(random.generate64(), 36));
            QVERIFY2(archive->needsPassword(), "a wrong password was accepted");
        }
        archive->setPassword(QStringLiteral("right-pw"));
        QVERIFY(!archive->needsPassword());
        QVERIFY(extractAll(archive, work.filePath(QStringLiteral("x"))));
        // A correct password must then extract the encrypted entry in full.
        QCOMPARE(readFile(work.filePath(QStringLiteral("x/mixed/secret.txt"))), QByteArray(5000, 's'));
    }

    void aesZipsTakeTheirPasswordAndItIsRemembered()
    {
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("a.txt")), "aes content");
        QVERIFY(run(QStringLiteral("7zz"), {"a", "-tzip", "-mem=AES256", "-pS3cret", "aes.zip", "a.txt"}, work.path()));
        // With autosave on, entering the right password must store it. The wrong one tried first
        // must not be stored.
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);
        auto archive = opened(work.filePath(QStringLiteral("aes.zip")));
        QVERIFY(archive->needsPassword());
        archive->setPassword(QStringLiteral("wrong"));
        QVERIFY(archive->needsPassword());
        archive->setPassword(QStringLiteral("S3cret"));
        QVERIFY(!archive->needsPassword());
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList {QStringLiteral("S3cret")});
        QVERIFY(extractAll(archive, work.filePath(QStringLiteral("x"))));
        // The zip holds a single file, so it is written straight into x.
        QCOMPARE(readFile(work.filePath(QStringLiteral("x/a.txt"))), QByteArray("aes content"));
    }

    void aRightPasswordIsTakenWhereTheMethodCannotBeDecoded()
    {
        // The library decrypts AES members only when they are deflated.
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("a.txt")), QByteArray(5000, 'a'));
        QVERIFY(run(QStringLiteral("7zz"),
                    {"a", "-tzip", "-bso0", "-mem=AES256", "-mm=BZip2", "-pS3cret", "bz.zip", "a.txt"}, work.path()));
        // The AES password can be checked on its own, but the BZip2 data is something the library
        // cannot decode. So the right password is accepted, and extraction fails on the method.
        auto archive = opened(work.filePath(QStringLiteral("bz.zip")));
        archive->setPassword(QStringLiteral("wrong"));
        QVERIFY(archive->needsPassword());
        // A wrong password sets a message as well as keeping needsPassword true.
        QCOMPARE(archive->lastError(), QStringLiteral("The password is incorrect."));
        archive->setPassword(QStringLiteral("S3cret"));
        QVERIFY(!archive->needsPassword());
        QVERIFY(!extractAll(archive, work.filePath(QStringLiteral("x"))));
        QVERIFY2(archive->lastError().startsWith(QStringLiteral("The archive is damaged or cannot be read: bzip2")),
                 qPrintable(archive->lastError()));
    }

    void zipCommentsReachTheArchiveAndItsEntries()
    {
        QTemporaryDir work;
        // The archive comment contains a NUL byte, first.txt has no comment, and second.txt's
        // comment is not UTF-8.
        QVERIFY(python(work.path(), QStringLiteral(R"(
import zipfile
with zipfile.ZipFile("c.zip", "w") as z:
    z.comment = b"archive \xe6\xb5\x8b comment\x00hidden"
    z.writestr("first.txt", "1")
    second = zipfile.ZipInfo("second.txt"); second.comment = b"\xb2\xe2\xca\xd4"
    z.writestr(second, "2")
)")));
        auto archive = opened(work.filePath(QStringLiteral("c.zip")));
        // The archive comment ends at the NUL, so the bytes after it are not shown.
        QCOMPARE(archive->comment, std::optional(QString::fromUtf8("archive \xe6\xb5\x8b comment")));
        QCOMPARE(archive->root->find(QStringLiteral("first.txt"))->comment(), std::nullopt);
        // Not UTF-8: found by detection (GB 18030 here).
        QCOMPARE(archive->root->find(QStringLiteral("second.txt"))->comment(),
                 std::optional(QString::fromUtf8("\xe6\xb5\x8b\xe8\xaf\x95")));
    }

    void extractEntriesWritesWhatItIsGiven()
    {
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("p/docs/a/b.txt")), "b");
        writeFile(work.filePath(QStringLiteral("p/.DS_Store")), "junk");
        writeFile(work.filePath(QStringLiteral("p/c.txt")), "c");
        QVERIFY(run(QStringLiteral("bsdtar"), {"-cf", "p.zip", "--format", "zip", "p"}, work.path()));
        auto archive = opened(work.filePath(QStringLiteral("p.zip")));
        const QString out = work.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        // Each chosen entry is sent to an exact path, whatever its place in the archive. b.txt
        // lands directly in out, .DS_Store is kept because it was asked for, and docs becomes an
        // empty folder, since its member b.txt was sent elsewhere.
        QHash<QString, QString> outputs {{QStringLiteral("p/docs/a/b.txt"), out + QStringLiteral("/b.txt")},
                                         {QStringLiteral("p/.DS_Store"), out + QStringLiteral("/.DS_Store")},
                                         {QStringLiteral("p/docs/"), out + QStringLiteral("/docs")}};
        QList<KLVArchiveNodeRef> nodes {archive->root->find(QStringLiteral("p/docs/a/b.txt")),
                                        archive->root->find(QStringLiteral("p/.DS_Store")),
                                        archive->root->find(QStringLiteral("p/docs/"))};
        auto monitor = std::make_shared<RecordingMonitor>();
        Job job;
        archive->extractEntries(
            nodes, 5, outputs, false,
            [&](bool ok) {
                job = {true, ok};
            },
            monitor);
        QTRY_VERIFY(job.finished);
        QVERIFY(job.success);
        // p/c.txt was not chosen, so it does not appear. The monitor must end with "finish", and
        // none of its calls may come from a worker thread.
        QCOMPARE(treeOf(out),
                 (QMap<QString, QByteArray> {{QStringLiteral(".DS_Store"), "junk"},
                                             {QStringLiteral("b.txt"), "b"},
                                             {QStringLiteral("docs/"), QByteArray()}}));
        QCOMPARE(monitor->events.constLast(), QStringLiteral("finish"));
        QVERIFY(!monitor->calledOffMainThread);
    }

    void extractAllLeavesOutJunkAndDropsTheSharedTopFolder()
    {
        QTemporaryDir work;
        // The archive holds a wanted file plus Thumbs.db and a __MACOSX folder, all under the
        // single top folder "top".
        writeFile(work.filePath(QStringLiteral("top/keep.txt")), "keep");
        writeFile(work.filePath(QStringLiteral("top/Thumbs.db")), "junk");
        writeFile(work.filePath(QStringLiteral("top/__MACOSX/x")), "junk");
        QVERIFY(run(QStringLiteral("bsdtar"), {"-cf", "t.zip", "--format", "zip", "top"}, work.path()));
        auto archive = opened(work.filePath(QStringLiteral("t.zip")));
        auto monitor = std::make_shared<RecordingMonitor>();
        QVERIFY(extractAll(archive, work.filePath(QStringLiteral("out")), monitor));
        // The junk entries are not written. top is the shared top folder, so it goes directly into
        // out, with no folder named "t" after the archive.
        QCOMPARE(treeOf(work.filePath(QStringLiteral("out"))),
                 (QMap<QString, QByteArray> {{QStringLiteral("top/"), QByteArray()},
                                             {QStringLiteral("top/keep.txt"), "keep"}}));
        // Every progress fraction reported must lie between 0 and 1.
        for (double fraction : std::as_const(monitor->fractions))
            QVERIFY(fraction >= 0 && fraction <= 1);
    }

    void aCancelledExtractionKeepsWhatItWroteAndReportsSuccess()
    {
        QTemporaryDir work;
        for (int i = 0; i < 20; ++i)
            writeFile(work.filePath(QStringLiteral("d/f%1.txt").arg(i)), QByteArray(100, 'x'));
        QVERIFY(run(QStringLiteral("bsdtar"), {"-cf", "many.tar", "d"}, work.path()));
        auto archive = opened(work.filePath(QStringLiteral("many.tar")));
        auto monitor = std::make_shared<RecordingMonitor>();
        // The monitor is cancelled before the job starts, so the first check for cancellation
        // already sees it.
        monitor->cancel();
        // A cancelled job still calls back with success.
        QVERIFY(extractAll(archive, work.filePath(QStringLiteral("out")), monitor));
        // The entry under way when the cancel was seen is finished, then the job stops.
        QVERIFY(treeOf(work.filePath(QStringLiteral("out"))).size() < 5);
    }

    void extractNodesPlacesSelectionsAndDrops()
    {
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("docs/a/b.txt")), "b");
        writeFile(work.filePath(QStringLiteral("docs/x.txt")), "x");
        writeFile(work.filePath(QStringLiteral("other.txt")), "o");
        QVERIFY(
            run(QStringLiteral("bsdtar"), {"-cf", "photos.zip", "--format", "zip", "docs", "other.txt"}, work.path()));
        auto archive = opened(work.filePath(QStringLiteral("photos.zip")));
        const QString out = work.filePath(QStringLiteral("out"));
        // Finds each path's node and calls extractNodes. It waits up to 20 s, and returns true
        // only if the job finished and succeeded.
        const auto extractNodes = [&](const QStringList &paths, const QString &folder, bool keepFullPath) {
            QList<KLVArchiveNodeRef> nodes;
            for (const QString &path : paths)
                nodes << archive->root->find(path);
            Job job;
            archive->extractNodes(nodes, folder, keepFullPath, [&](bool ok) { job = {true, ok}; });
            return QTest::qWaitFor([&] { return job.finished; }, 20000) && job.success;
        };

        // A single file lands in a new folder named after the archive.
        QVERIFY(extractNodes({QStringLiteral("docs/a/b.txt")}, out, false));
        QCOMPARE(readFile(out + QStringLiteral("/photos/b.txt")), QByteArray("b"));
        // The same extraction again must not overwrite the first result. It takes the next free
        // name, "photos 2".
        QVERIFY(extractNodes({QStringLiteral("docs/a/b.txt")}, out, false));
        QCOMPARE(readFile(out + QStringLiteral("/photos 2/b.txt")), QByteArray("b"));
        // With full paths, under the folder as they stand in the archive.
        QVERIFY(extractNodes({QStringLiteral("docs/a/b.txt")}, out + QStringLiteral("/full"), true));
        QCOMPARE(readFile(out + QStringLiteral("/full/docs/a/b.txt")), QByteArray("b"));
        // A single folder's contents land directly in the new folder.
        QVERIFY(extractNodes({QStringLiteral("docs/")}, out + QStringLiteral("/one"), false));
        QCOMPARE(treeOf(out + QStringLiteral("/one/photos")).keys(),
                 (QStringList {QStringLiteral("a/"), QStringLiteral("a/b.txt"), QStringLiteral("x.txt")}));

        // Dragging the folder docs/ to D writes it as D/.
        Job job;
        // A dropped folder is written under the dropped URL's name, here "dropped", with its
        // contents directly inside.
        archive->extractDropItems({KLVDropItem {archive->root->find(QStringLiteral("docs/")),
                                                QUrl::fromLocalFile(out + QStringLiteral("/dropped")),
                                                {}}},
                                  [&](bool ok) {
                                      job = {true, ok};
                                  });
        QTRY_VERIFY(job.finished);
        QVERIFY(job.success);
        QCOMPARE(readFile(out + QStringLiteral("/dropped/x.txt")), QByteArray("x"));
    }

    void previewsExtractOnceAndNeverLeaveHalfCopies()
    {
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("p.txt")), "preview me");
        QVERIFY(run(QStringLiteral("zip"), {"-q", "p.zip", "p.txt"}, work.path()));
        auto archive = opened(work.filePath(QStringLiteral("p.zip")));
        const KLVArchiveNodeRef node = archive->root->find(QStringLiteral("p.txt"));
        std::optional<bool> first;
        // The first preview extracts on a worker thread, so its callback cannot have run before
        // preview returns.
        archive->preview({node}, [&](bool ok) { first = ok; });
        QVERIFY(!first.has_value()); // extracting in the background
        QTRY_VERIFY(first.has_value());
        QVERIFY(*first);
        QCOMPARE(readFile(archive->previewPath(node)), QByteArray("preview me"));
        // previewing is back to false once the callback has run.
        QVERIFY(!archive->previewing);

        std::optional<bool> second;
        // The copy is already on disk, so the second request calls back before preview returns,
        // without extracting again.
        archive->preview({node}, [&](bool ok) { second = ok; });
        QCOMPARE(second, std::optional(true)); // the copy exists: answered at once

        // Removing the preview deletes the copy at previewPath.
        archive->removePreviewFile(node);
        QVERIFY(!QFile::exists(archive->previewPath(node)));
    }

    void aFailedEntryLeavesNothingAndTheOthersGoOn()
    {
        // An AES entry between two plain ones, extracted without its password.
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("a.txt")), "first");
        writeFile(work.filePath(QStringLiteral("secret.txt")), QByteArray(5000, 's'));
        writeFile(work.filePath(QStringLiteral("z.txt")), "last");
        // Three separate 7zz runs add the files in order. Only the middle one uses a password, so
        // the encrypted entry lies between two plain ones.
        QVERIFY(run(QStringLiteral("7zz"), {"a", "-tzip", "-bso0", "mixed.zip", "a.txt"}, work.path()));
        QVERIFY(run(QStringLiteral("7zz"),
                    {"a", "-tzip", "-bso0", "-mem=AES256", "-psecret", "mixed.zip", "secret.txt"}, work.path()));
        QVERIFY(run(QStringLiteral("7zz"), {"a", "-tzip", "-bso0", "mixed.zip", "z.txt"}, work.path()));
        auto archive = opened(work.filePath(QStringLiteral("mixed.zip")));
        const QString out = work.filePath(QStringLiteral("out"));
        // No password is set, so the encrypted entry fails and the job reports failure. Both plain
        // entries are still extracted, and the failed entry leaves no file.
        QVERIFY(!extractAll(archive, out));
        const QMap<QString, QByteArray> expected {{"mixed/a.txt", "first"}, {"mixed/z.txt", "last"}, {"mixed/", {}}};
        QCOMPARE(treeOf(out), expected);
        // The library's reason stays with the archive, for the person.
        QVERIFY2(archive->carchive->_error.find("assphrase") != std::string::npos, archive->carchive->_error.c_str());
    }

    void shortDataFailsOnlyWhereTheArchiveIsCut()
    {
        QTemporaryDir work;
        // The mtree reader gives no data for files it cannot find: the stated
        // size in zeros, as the library's own extraction makes them.
        writeFile(work.filePath(QStringLiteral("list.mtree")),
                  "#mtree\n./empty.bin type=file size=3\n./other.txt type=file size=0\n");
        // The listing gives empty.bin a size of 3 and other.txt a size of 0, and no file holds
        // their data.
        auto listed = opened(work.filePath(QStringLiteral("list.mtree")));
        QVERIFY(extractAll(listed, work.filePath(QStringLiteral("mtree"))));
        QCOMPARE(readFile(work.filePath(QStringLiteral("mtree/list/empty.bin"))), QByteArray(3, '\0'));

        // A WARC reader ends a cut record cleanly; the header after it fails.
        writeFile(work.filePath(QStringLiteral("in/a.bin")), QByteArray(50000, 'a'));
        writeFile(work.filePath(QStringLiteral("in/b.bin")), QByteArray(50000, 'b'));
        QVERIFY(run(QStringLiteral("bsdtar"), {"-cf", "full.warc", "--format", "warc", "-C", "in", "a.bin", "b.bin"},
                    work.path()));
        const QByteArray whole = readFile(work.filePath(QStringLiteral("full.warc")));
        // The cut is made 1000 bytes past the first run of 100 'b' bytes, inside b.bin's record.
        // a.bin's record stays complete.
        writeFile(work.filePath(QStringLiteral("cut.warc")), whole.left(whole.indexOf(QByteArray(100, 'b')) + 1000));
        auto cut = opened(work.filePath(QStringLiteral("cut.warc")), false);
        const QString out = work.filePath(QStringLiteral("warc"));
        // a.bin comes out whole. b.bin appears neither whole nor partly written, and the job
        // reports failure.
        QVERIFY(!extractAll(cut, out));
        const QMap<QString, QByteArray> expected {{"cut/", {}}, {"cut/a.bin", QByteArray(50000, 'a')}};
        QCOMPARE(treeOf(out), expected);
    }

    // Two rows place the impossible entry before and after a normal one, so the failure is caught
    // both while the job goes on and when it ends.
    void anEntryThatCannotTakeItsPlaceFailsTheJob_data()
    {
        // The mtree reader states a size and gives no data: the file is
        // padded to its size as it takes its place, past any file system's
        // largest file.
        QTest::addColumn<QByteArray>("listing");
        QTest::newRow("before another entry")
            << QByteArray("#mtree\n./huge type=file size=9223372036854775807\n./other type=file size=0\n");
        QTest::newRow("last") << QByteArray(
            "#mtree\n./other type=file size=0\n./huge type=file size=9223372036854775807\n");
    }

    void anEntryThatCannotTakeItsPlaceFailsTheJob()
    {
        QFETCH(QByteArray, listing);
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("list.mtree")), listing);
        auto archive = opened(work.filePath(QStringLiteral("list.mtree")));
        const QString out = work.filePath(QStringLiteral("out"));
        // In both orders, "other" is written and "huge" leaves nothing behind. The error is the
        // one reported for a full disk.
        QVERIFY(!extractAll(archive, out));
        QCOMPARE(treeOf(out).keys(), (QStringList {"list/", "list/other"}));
        QCOMPARE(archive->lastError(), QStringLiteral("There is not enough space on the disk."));
    }

    void headersWithStructuralWarningsFailTheirEntry()
    {
        // A pax path that is not UTF-8: the library warns and hands out
        // bytes that name nothing the archive meant.
        QTemporaryDir work;
        // A four-byte placeholder in the pax path is swapped for four non-UTF-8 bytes after the
        // tar is written. The length stays the same, so every header size still matches.
        QVERIFY(python(work.path(), QStringLiteral(R"(
import io, tarfile
out = io.BytesIO()
with tarfile.open(fileobj=out, mode='w', format=tarfile.PAX_FORMAT) as t:
    for name, pax, data in (('good.txt', {}, b'good'), ('plain.txt', {'path': 'ZZZZ.txt'}, b'bogus'),
                            ('after.txt', {}, b'after')):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.pax_headers = pax
        t.addfile(info, io.BytesIO(data))
open('names.tar', 'wb').write(out.getvalue().replace(b'ZZZZ', b'\xff\xfe\xff\xfe'))
)")));
        auto archive = opened(work.filePath(QStringLiteral("names.tar")));
        const QString out = work.filePath(QStringLiteral("out"));
        // The entry with the bad pax path is written under neither name. The entries before and
        // after it are extracted, and the job reports failure.
        QVERIFY(!extractAll(archive, out));
        const QMap<QString, QByteArray> expected {
            {"names/", {}}, {"names/good.txt", "good"}, {"names/after.txt", "after"}};
        QCOMPARE(treeOf(out), expected);
    }

    void hardLinksWithoutTheirTargetGetItsData()
    {
        QTemporaryDir work;
        // Two hard links in links/ point at data/target.txt. Only the target entry holds the data.
        QVERIFY(python(work.path(), QStringLiteral(R"(
import io, tarfile
with tarfile.open('links.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    info = tarfile.TarInfo('data/target.txt')
    info.size = 6
    t.addfile(info, io.BytesIO(b'target'))
    for name in ('links/one.txt', 'links/two.txt'):
        link = tarfile.TarInfo(name)
        link.type = tarfile.LNKTYPE
        link.linkname = 'data/target.txt'
        t.addfile(link)
)")));
        auto archive = opened(work.filePath(QStringLiteral("links.tar")));
        const KLVArchiveNodeRef one = archive->root->find(QStringLiteral("links/one.txt"));
        const KLVArchiveNodeRef folder = archive->root->find(QStringLiteral("links/"));
        QVERIFY(one && folder);

        // Extracted: both links of the folder share the data.
        Job job;
        const QString out = work.filePath(QStringLiteral("out"));
        // Extracting just links/ with full paths gives both links the target's data, without
        // creating data/ on disk.
        archive->extractNodes({folder}, out, true, [&](bool ok) { job = {true, ok}; });
        QTRY_VERIFY(job.finished);
        QVERIFY(job.success);
        QCOMPARE(readFile(out + QStringLiteral("/links/one.txt")), QByteArray("target"));
        QCOMPARE(readFile(out + QStringLiteral("/links/two.txt")), QByteArray("target"));
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/data")));

        // Previewed.
        std::optional<bool> previewed;
        // A preview of one link must also find the data in its target entry.
        archive->preview({one}, [&](bool ok) { previewed = ok; });
        QTRY_VERIFY(previewed.has_value());
        QVERIFY(*previewed);
        QCOMPARE(readFile(archive->previewPath(one)), QByteArray("target"));

        // Dragged.
        job = {};
        // A drag of one link must likewise write the target's data at the drop path.
        archive->extractDropItems(
            {KLVDropItem {one, QUrl::fromLocalFile(work.filePath(QStringLiteral("drop/one.txt"))), {}}}, [&](bool ok) {
                job = {true, ok};
            });
        QTRY_VERIFY(job.finished);
        QVERIFY(job.success);
        QCOMPARE(readFile(work.filePath(QStringLiteral("drop/one.txt"))), QByteArray("target"));
    }

    void namesThatCleanToNothingAreNeverWrittenAtTheTarget()
    {
        QTemporaryDir work;
        // A tar of a folder's contents starts with the folder itself, "./".
        writeFile(work.filePath(QStringLiteral("d/sub/f.txt")), "f");
        writeFile(work.filePath(QStringLiteral("d/g.txt")), "g");
        // tar's own listing starts with "./". That entry cleans to nothing, and it must not be
        // written over the output folder itself.
        QVERIFY(run(QStringLiteral("tar"), {"-C", "d", "-cf", "dot.tar", "."}, work.path()));
        QVERIFY(extractAll(opened(work.filePath(QStringLiteral("dot.tar"))), work.filePath(QStringLiteral("x1"))));
        QCOMPARE(treeOf(work.filePath(QStringLiteral("x1"))).keys(),
                 (QStringList {"dot/", "dot/g.txt", "dot/sub/", "dot/sub/f.txt"}));

        // A member name longer than 15 characters puts a name table, "//", first.
        writeFile(work.filePath(QStringLiteral("averyveryverylongname_one.o")), "one");
        writeFile(work.filePath(QStringLiteral("short.o")), "two");
        // A member name longer than 15 characters makes ar write a name table first. That table
        // entry cleans to nothing too, and is skipped.
        QVERIFY(run(QStringLiteral("ar"), {"rc", "l.a", "averyveryverylongname_one.o", "short.o"}, work.path()));
        QVERIFY(extractAll(opened(work.filePath(QStringLiteral("l.a"))), work.filePath(QStringLiteral("x2"))));
        const QMap<QString, QByteArray> members {
            {"l/", {}}, {"l/averyveryverylongname_one.o", "one"}, {"l/short.o", "two"}};
        QCOMPARE(treeOf(work.filePath(QStringLiteral("x2"))), members);

        // Any other entry named nothing cannot be read as a file.
        QVERIFY(python(work.path(), QStringLiteral(R"(
import io, tarfile
with tarfile.open('nameless.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, data in (('a.txt', b'a'), ('..', b'nameless'), ('b.txt', b'b')):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
)")));
        // An entry named ".." also cleans to nothing, but it carries data. It must fail and appear
        // in the error, while a.txt and b.txt are still written.
        auto nameless = opened(work.filePath(QStringLiteral("nameless.tar")));
        QVERIFY(!extractAll(nameless, work.filePath(QStringLiteral("x3"))));
        const QMap<QString, QByteArray> others {{"nameless/", {}}, {"nameless/a.txt", "a"}, {"nameless/b.txt", "b"}};
        QCOMPARE(treeOf(work.filePath(QStringLiteral("x3"))), others);
        QCOMPARE(nameless->lastError(), QStringLiteral("The archive is damaged or cannot be read.\nNot extracted: .."));
    }

    void aChosenEncodingNamesTheEntriesExtractionFinds()
    {
        QTemporaryDir work;
        const QStringList names {QStringLiteral("表計算/ソフト.txt"), QStringLiteral("表.txt")};
        // The names are written in cp932 with no UTF-8 flag, and each file holds its own name in
        // UTF-8.
        QVERIFY(archiveWithNamesIn(work.path(), QStringLiteral("names.zip"), QStringLiteral("cp932"), names));
        auto archive = opened(work.filePath(QStringLiteral("names.zip")));
        bool decoded = false;
        // Re-decoding the names happens asynchronously, and the callback marks when the tree has
        // been rebuilt with the new names.
        archive->setEncoding(KLVEncoding::dos_japanese, [&] { decoded = true; });
        QTRY_VERIFY(decoded);
        for (const QString &name : names)
            QVERIFY2(archive->root->find(name), qPrintable(name));

        const QString out = work.filePath(QStringLiteral("out"));
        Job job;
        // With full paths, the files are written under their decoded names, and each one's content
        // equals its name's UTF-8 bytes.
        archive->extractNodes({archive->root->find(names.at(0)), archive->root->find(names.at(1))}, out, true,
                              [&](bool ok) {
                                  job = {true, ok};
                              });
        QTRY_VERIFY(job.finished);
        QVERIFY(job.success);
        for (const QString &name : names)
            QCOMPARE(readFile(out + u'/' + name), name.toUtf8());

        // A chosen entry the archive does not hold fails the job.
        const KLVArchiveNodeRef stranger = archive->root->find(names.at(1))->copy();
        stranger->setPath(QStringLiteral("gone.txt"));
        job = {};
        archive->extractNodes({stranger}, out, true, [&](bool ok) { job = {true, ok}; });
        QTRY_VERIFY(job.finished);
        QVERIFY(!job.success);
    }

    void legacyNamesAreDetected_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QStringList>("names");
        // The five codecs, each written both as zip and as tar, give ten rows. The row name is
        // "codec format", and the column holds "codec.format", for example "gbk.tar".
        const QList<std::pair<const char *, QStringList>> sets {
            // Trail bytes of 0x5C, the backslash in ASCII.
            {"cp932", {"表計算/ソフト.txt", "日本語のファイル.txt", "表.txt"}},
            {"euc_jp", {"日本語のファイル.txt", "表計算/ソフト.xls", "写真/夏休み.jpg"}},
            {"gbk", {"测试文档/报告.doc", "中文文件.txt", "图片/照片.jpg"}},
            {"koi8_r", {"ПРИВЕТ.txt"}},
            {"cp866", {"Документы/Отчёт за май.txt", "Привет мир.txt"}},
        };
        for (const auto &[codec, names] : sets) {
            for (const char *format : {"zip", "tar"})
                QTest::addRow("%s %s", codec, format)
                    << QString::fromLatin1(codec) + u'.' + QLatin1String(format) << names;
        }
        // The listing starts over at the first legacy name.
        QTest::addRow("gbk zip, after UTF-8 names")
            << QStringLiteral("gbk.zip")
            << QStringList {"readme.txt", "docs/a.txt", "测试文档/报告.doc", "中文文件.txt"};
    }

    void cabFoldersInALegacyCharsetAreFolders()
    {
        // A CAB of stored data whose names are Shift_JIS without the UTF-8
        // flag: the "\" after the folder name is a separator, the one in
        // the first character (0x95 0x5C) is not.
        QTemporaryDir work;
        // The script writes the CAB's header, folder, file entries and a stored data block by
        // hand. The first name uses a backslash as its folder separator and is encoded in
        // Shift_JIS.
        QVERIFY(python(work.path(), QStringLiteral(R"(
import struct
files = [('表だよ\\一覧表.txt'.encode('shift_jis'), b'list'), (b'top.txt', b'top')]
entries = b''
offset = 0
for name, data in files:
    entries += struct.pack('<IIHHHH', len(data), offset, 0, 0x5821, 0, 0x20) + name + b'\0'
    offset += len(data)
data = b''.join(data for _, data in files)
start = 36 + 8 + len(entries)
block = struct.pack('<IHH', 0, len(data), len(data)) + data
header = b'MSCF' + struct.pack('<IIIIIBBHHHHH', 0, start + len(block), 0, 44, 0, 3, 1, 1, len(files), 0, 0, 0)
open('sj.cab', 'wb').write(header + struct.pack('<IHH', start, 1, 0) + entries + block)
)")));
        auto archive = opened(work.filePath(QStringLiteral("sj.cab")));
        bool decoded = false;
        // Re-decoding the names with the DOS Japanese encoding must turn the real separator into
        // "/" and keep the other byte inside its character.
        archive->setEncoding(KLVEncoding::dos_japanese, [&] { decoded = true; });
        QTRY_VERIFY(decoded);
        QVERIFY(archive->root->find(QStringLiteral("表だよ/一覧表.txt")));
        const QString out = work.filePath(QStringLiteral("out"));
        QVERIFY(extractAll(archive, out));
        QCOMPARE(readFile(out + QStringLiteral("/sj/表だよ/一覧表.txt")), QByteArray("list"));
    }

    void legacyNamesAreDetected()
    {
        QFETCH(QString, codec);
        QFETCH(QStringList, names);
        QTemporaryDir work;
        // The codec is the column's text before its first dot, so "koi8_r.tar" gives "koi8_r". The
        // archive's name ends with the column's extension, as lowercasedExtension returns it.
        const QString archiveName = QStringLiteral("names.") + lowercasedExtension(codec);
        QVERIFY(archiveWithNamesIn(work.path(), archiveName, codec.section(u'.', 0, 0), names));
        auto archive = opened(work.filePath(archiveName));
        QStringList listed;
        // Nodes without a path give empty strings, which the next line removes. The comparison is
        // sorted, so listing order does not matter.
        for (const KLVArchiveNodeRef &node : archive->root->flatten(true))
            listed << node->path().value_or(QString());
        listed.removeAll(QString());
        QStringList expected = names;
        listed.sort();
        expected.sort();
        QCOMPARE(listed, expected);
    }

    // A zip whose listing cannot go straight into the tree: the tree built
    // so far is dropped and each entry is in it once, as the library lists it.
    void zipListingsThatStartOverHaveEachEntryOnce_data()
    {
        // Each script is run after "import struct, zipfile". commented names the one entry whose
        // comment must be "noted"; when it is empty, no entry may have a comment.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("commented"); // the one entry with a comment
        // The script finds the end record, reads the offset and size of the central directory,
        // cuts it into headers by their recorded name, extra and comment lengths, and writes them
        // back in reverse order. The member data stays in its original order.
        QTest::newRow("directory in another order than the members")
            << QStringLiteral("with zipfile.ZipFile('t.zip', 'w') as z:\n"
                              "    for name in ('one', 'two', 'three'): z.writestr(name, name)\n"
                              "data = open('t.zip', 'rb').read()\n"
                              "e = data.rindex(b'PK\\x05\\x06')\n"
                              "size, offset = struct.unpack('<II', data[e + 12:e + 20])\n"
                              "headers, at = [], offset\n"
                              "while at < offset + size:\n"
                              "    n, x, c = struct.unpack('<HHH', data[at + 28:at + 34])\n"
                              "    headers.append(data[at:at + 46 + n + x + c])\n"
                              "    at += 46 + n + x + c\n"
                              "open('t.zip', 'wb').write(data[:offset] + b''.join(reversed(headers)) + "
                              "data[offset + size:])\n")
            << QString();
        // "dir" is stored as a folder only through its attributes, with no slash in its name. The
        // comment belongs to the member after it.
        QTest::newRow("a comment after a folder stored without its slash")
            << QStringLiteral("with zipfile.ZipFile('t.zip', 'w') as z:\n"
                              "    info = zipfile.ZipInfo('dir')\n"
                              "    info.external_attr = (0o40755 << 16) | 0x10\n"
                              "    z.writestr(info, b'')\n"
                              "    info = zipfile.ZipInfo('dir/file.txt')\n"
                              "    info.comment = b'noted'\n"
                              "    z.writestr(info, b'data')\n")
            << QStringLiteral("dir/file.txt");
    }

    void zipListingsThatStartOverHaveEachEntryOnce()
    {
        QFETCH(QString, script);
        QFETCH(QString, commented);
        QTemporaryDir work;
        QVERIFY(python(work.path(), QStringLiteral("import struct, zipfile\n") + script));
        const QString zip = work.filePath(QStringLiteral("t.zip"));
        // The reference is the library's own listing, read through the C interface. The record
        // must be freed before the archive is opened again through the factory.
        CArchive *record = carchive_new(QFile::encodeName(zip).constData());
        QCOMPARE(carchive_list(record), 0);
        QStringList expected;
        for (const CArchiveEntry &entry : record->entries)
            expected << QString::fromStdString(entry.pathname);
        carchive_free(&record);

        auto archive = opened(zip);
        QStringList listed;
        for (const KLVArchiveNodeRef &node : archive->root->flatten(false)) {
            if (const std::optional<QString> path = node->path()) {
                listed << *path;
                QCOMPARE(node->comment(), *path == commented ? std::optional(QStringLiteral("noted")) : std::nullopt);
            }
        }
        // The tree must list each entry once, in the library's order. Only the entry named by
        // commented may carry the comment.
        QCOMPARE(listed, expected);
    }

    void theFactoryPicksTheBackendBySignature()
    {
        const QString sample = QStringLiteral(PELKOR_FIXTURES_DIR "/rar/rar5_compressed.rar");
        REQUIRE_SHARED_SAMPLE(sample);
        // A real RAR5 file goes to a backend other than KLVArchiveDefault.
        QVERIFY(!std::dynamic_pointer_cast<KLVArchiveDefault>(KLVArchive::open(sample)));
        // A file named .rar whose bytes start with a zip signature opens with KLVArchiveDefault,
        // so the content decides and the extension does not.
        writeFile(path(QStringLiteral("renamed.rar")), "PK\x05\x06" + QByteArray(18, '\0'));
        QVERIFY(std::dynamic_pointer_cast<KLVArchiveDefault>(KLVArchive::open(path(QStringLiteral("renamed.rar")))));
    }

    void numberedNamesOutsideASetOpenAsOneArchive()
    {
        QTemporaryDir work;
        writeFile(work.filePath(QStringLiteral("notes.txt")), "rotated");
        QVERIFY(run(QStringLiteral("bsdtar"), {"-czf", "backup.tar.gz.1", "notes.txt"}, work.path()));
        QVERIFY(QFile::copy(work.filePath(QStringLiteral("backup.tar.gz.1")), work.filePath(QStringLiteral("x.1234"))));
        // Neither ".1" nor ".1234" makes the file part of a set of volumes. paths must hold only
        // that file, and the gzipped tar inside it must list normally.
        for (const char *name : {"backup.tar.gz.1", "x.1234"}) {
            auto archive = opened(work.filePath(QString::fromLatin1(name)));
            QVERIFY2(archive, name);
            QCOMPARE(archive->paths, std::optional(QStringList {work.filePath(QString::fromLatin1(name))}));
            QVERIFY2(archive->root->find(QStringLiteral("notes.txt")), name);
        }
    }

    void missingPathsOpenNothingAndUnreadableFilesListNothing()
    {
        // A path that does not exist gives no archive at all.
        QVERIFY(!KLVArchive::open(path(QStringLiteral("missing.zip"))));
        // An empty file still opens, and lists no entries.
        writeFile(path(QStringLiteral("garbage.bin")), QByteArray(0));
        auto empty = opened(path(QStringLiteral("garbage.bin")));
        QVERIFY(empty);
        QCOMPARE(empty->root->children().size(), 0);
        // Creating a tar is refused, while creating a zip succeeds and records the single path it
        // was given.
        QVERIFY(!KLVArchive::create(path(QStringLiteral("x.tar")), KLVArchive::Format::tar));
        auto created = KLVArchive::create(path(QStringLiteral("new.zip")), KLVArchive::Format::zip);
        QVERIFY(created);
        QCOMPARE(created->paths, std::optional(QStringList {path(QStringLiteral("new.zip"))}));
    }
};

// QTest creates a QCoreApplication with no GUI. Its event loop is what qWaitFor and QTRY_VERIFY
// spin while asynchronous jobs call back.
QTEST_GUILESS_MAIN(LibraryBackendTest)
#include "LibraryBackendTest.moc"
