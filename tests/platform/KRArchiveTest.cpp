/*
 * Tests the RAR archive wrapper with Qt Test against shared sample archives and against archives
 * built here from bytes. They cover signature detection, listing, packed sizes, encryption flags,
 * passwords, extraction with links and attributes, broken volume sets, progress hooks, and output
 * paths that try to leave the target folder. The helpers in the anonymous namespace turn listings
 * and extracted folders into sorted or ordered strings, so each test can compare one QStringList.
 * RecordingProgress and extract() connect the progress hooks and the finish callback to the values
 * the tests check.
 */
#include "KRArchive.h"
#include "KRArchiveProgress.h"
#include "PythonFixtures.h"
#include "RarHeaderReader.h"
#include "RarSamples.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <sys/stat.h>

namespace {

// Maps an entry kind to the letter used in the expected listings. Plain files fall out of the
// switch to the final return, so "f" also covers any value outside the named enumerators.
QString kindLetter(KRFileInfo::Kind kind)
{
    switch (kind) {
    case KRFileInfo::Kind::directory:
        return QStringLiteral("d");
    case KRFileInfo::Kind::symlink:
        return QStringLiteral("l");
    case KRFileInfo::Kind::hardlink:
        return QStringLiteral("h");
    case KRFileInfo::Kind::file:
        break;
    }
    return QStringLiteral("f");
}

// Each entry as "kind name size", links with " -> target".
QStringList describe(const QList<KRFileInfo> &infos)
{
    // Keeps the archive's own entry order with no sorting, so the expected lists in
    // listsEverySample_data follow that order. A missing name shows as "?", and only link entries
    // get the " -> target" suffix.
    QStringList lines;
    for (const KRFileInfo &info : infos) {
        QString line = kindLetter(info.kind) + u' ' + info.filename.value_or(QStringLiteral("?")) + u' '
            + QString::number(info.uncompressedSize);
        if (info.linkTarget)
            line += QStringLiteral(" -> ") + *info.linkTarget;
        lines.append(line);
    }
    return lines;
}

// What lies under a folder, sorted: "d path/", "f path size", "l path -> target".
QStringList describeTree(const QString &folder)
{
    QStringList lines;
    // Hidden and System are included so dot files and links, including links whose target is gone,
    // are listed too. Subdirectories makes the walk recursive.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = base.relativeFilePath(info.filePath());
        // The symlink test comes first because isDir() follows links, and a link to a folder must
        // show as "l". symLinkTarget() is absolute, so only its last component is kept. For
        // example, a target of /tmp/x/out/test.txt becomes "test.txt".
        if (info.isSymLink())
            lines.append(QStringLiteral("l ") + relative + QStringLiteral(" -> ")
                         + info.symLinkTarget().section(u'/', -1));
        else if (info.isDir())
            lines.append(QStringLiteral("d ") + relative + u'/');
        else
            lines.append(QStringLiteral("f ") + relative + u' ' + QString::number(info.size()));
    }
    // Sorting makes the result independent of the order the file system returns entries in, which
    // is why the tree rows in the _data functions are alphabetical.
    lines.sort();
    return lines;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened yields an empty array. A missing file therefore compares equal
    // to an empty one, and fails any comparison with non-empty expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records the hooks; skips the entries whose names it is told to.
class RecordingProgress : public KRArchiveProgress
{
public:
    // Records every entry the extractor announces. Returning false tells the extractor to skip
    // that entry, and an entry without a name is recorded and matched as an empty string.
    bool startProcessFile(const KRFileInfo &info, const QString &) override
    {
        const QString name = info.filename.value_or(QString());
        started.append(name);
        return !skip.contains(name);
    }
    // Called only for entries that were processed. hooksSkipEntriesAndCountTheRest shows skipped
    // entries never reach this list.
    void finishProcessFile(const KRFileInfo &info, const QString &) override
    {
        finished.append(info.filename.value_or(QString()));
    }

    QStringList skip;
    QStringList started;
    QStringList finished;
};

// Result of one extract() call. ok stays false and error stays empty when the archive could not
// even be opened, because open() is called there without an error string.
struct Extraction
{
    bool ok = false;
    // Counts calls of the completion callback. The tests expect one call on success and none on
    // failure.
    int finishCalls = 0;
    QString error;
};

Extraction extract(const QStringList &volumes, const QString &target,
                   const std::shared_ptr<KRArchiveProgress> &progress = {}, const KRArchive::Naming &naming = {})
{
    Extraction result;
    // Opens the volumes in the order given. A null result returns early with ok false.
    const std::unique_ptr<KRArchive> archive = KRArchive::open(volumes);
    if (!archive)
        return result;
    // The empty first argument is the entry selection. With it every entry of the sample is
    // extracted, as the full trees in extractsPlainSamplesWithTheirLinks_data show.
    result.ok = archive->extractFiles(
        {}, target, naming, progress, [&] { ++result.finishCalls; }, &result.error);
    return result;
}

} // namespace

class KRArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. It sets the C character-type locale to UTF-8 so locale-dependent
    // multibyte conversions see UTF-8 rather than the default "C" locale, which the Unicode sample
    // names rely on.
    void initTestCase() { std::setlocale(LC_CTYPE, "C.UTF-8"); }

    // Each row is written to a file as its only content. A signature cut before its version byte
    // ends, or carrying an unknown version, must not be taken for RAR, and neither must an empty
    // file.
    void recognisesRarSignatures_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("isRar");
        QTest::newRow("RAR 4") << QByteArray("Rar!\x1A\x07\x00rest", 11) << true;
        QTest::newRow("RAR 5") << QByteArray("Rar!\x1A\x07\x01\x00rest", 12) << true;
        QTest::newRow("RAR 5 cut short") << QByteArray("Rar!\x1A\x07\x01", 7) << false;
        QTest::newRow("unknown version") << QByteArray("Rar!\x1A\x07\x02\x00", 8) << false;
        QTest::newRow("zip") << QByteArray("PK\x03\x04", 4) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void recognisesRarSignatures()
    {
        QFETCH(QByteArray, head);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("sample"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(head);
        file.close();
        QTEST(KRArchive::pathIsARAR(path), "isRar");
        // open() must accept exactly the files pathIsARAR accepts, so detection and opening cannot
        // disagree on any row.
        QCOMPARE(KRArchive::open({path}) != nullptr, KRArchive::pathIsARAR(path));
    }

    void recognisesTheSharedSamplesAndMissingFiles()
    {
        QCOMPARE(KRArchive::pathIsARAR(QStringLiteral("/nonexistent/a.rar")), false);
        QString error;
        // A missing file must fail to open and must also fill in the error string.
        QVERIFY(!KRArchive::open({QStringLiteral("/nonexistent/a.rar")}, &error));
        QVERIFY(!error.isEmpty());
        // Placed after the checks that need no sample files, so those still run where the shared
        // samples are absent.
        REQUIRE_RAR_SAMPLES();
        const QDir samples(rarSamplesDir);
        for (const QString &name : samples.entryList({QStringLiteral("*.rar")}, QDir::Files))
            QVERIFY2(KRArchive::pathIsARAR(samples.filePath(name)), qPrintable(name));
    }

    // The volumes column holds a sample name or a "part*" pattern that rarSample turns into the
    // ordered list of volume paths. The expected rows are in archive order, in describe()'s
    // format, so links and directories report size 0.
    void listsEverySample_data()
    {
        QTest::addColumn<QString>("volumes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("rar 4") << "rar.rar"
                               << QStringList {"f test.txt 20", "l testlink 0 -> test.txt", "f testdir/test.txt 20",
                                               "d testdir 0", "d testemptydir 0"};
        QTest::newRow("rar 4 unicode") << "rar_unicode.rar"
                                       << QStringList {
                                              "f 表だよ/新しいフォルダ/新規テキスト ドキュメント.txt 0",
                                              "f 表だよ/漢字長いファイル名long-filename-in-漢字.txt 5",
                                              "d 表だよ/新しいフォルダ 0",
                                              "d 表だよ 0",
                                              "l 表だよ/ファイル 0 -> 漢字長いファイル名long-filename-in-漢字.txt",
                                              "f abcdefghijklmnopqrsテスト.txt 16"};
        QTest::newRow("rar 5 stored") << "rar5_stored.rar" << QStringList {"f helloworld.txt 29"};
        QTest::newRow("rar 5 compressed") << "rar5_compressed.rar" << QStringList {"f test.bin 1200"};
        QTest::newRow("rar 5 multiple") << "rar5_multiple_files.rar"
                                        << QStringList {"f test1.bin 4096", "f test2.bin 4096", "f test3.bin 4096",
                                                        "f test4.bin 4096"};
        QTest::newRow("rar 5 solid") << "rar5_solid.rar"
                                     << QStringList {"f test.bin 1200",  "f test1.bin 4096", "f test2.bin 4096",
                                                     "f test3.bin 4096", "f test4.bin 4096", "f test5.bin 4096",
                                                     "f test6.bin 4096"};
        QTest::newRow("rar 5 symlinks") << "rar5_symlink.rar"
                                        << QStringList {"f file.txt 5", "l symlink.txt 0 -> file.txt",
                                                        "l dirlink 0 -> dir", "d dir 0"};
        QTest::newRow("rar 5 hard link") << "rar5_hardlink.rar"
                                         << QStringList {"f file.txt 5", "h hardlink.txt 0 -> file.txt"};
        QTest::newRow("rar 5 unicode") << "rar5_unicode.rar"
                                       << QStringList {"f 👋🌎.txt 13", "h Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt 0 -> 👋🌎.txt",
                                                       "l 𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt 0 -> 👋🌎.txt"};
        QTest::newRow("rar 5 attributes")
            << "rar5_fileattr.rar"
            << QStringList {"f readonly.txt 11", "f hidden.txt 11", "f system.txt 11", "f ro_hidden.txt 11",
                            "d dir_readonly 0",  "d dir_hidden 0",  "d dir_system 0",  "d dir_rohidden 0"};
        QTest::newRow("rar 4 data encrypted")
            << "rar4_encrypted.rar" << QStringList {"f a.txt 18", "f b.txt 18", "f c.txt 18", "f d.txt 18"};
        QTest::newRow("rar 5 data encrypted")
            << "rar5_encrypted.rar" << QStringList {"f a.txt 18", "f b.txt 18", "f c.txt 18", "f d.txt 18"};
        QTest::newRow("rar 4 volumes") << "rar_multivolume.part*.rar"
                                       << QStringList {"f ppmd_lzss_conversion_test.txt 241647978",
                                                       "f LibarchiveAddingTest.html 20111",
                                                       "l testlink 0 -> LibarchiveAddingTest.html",
                                                       "f testdir/test.txt 20",
                                                       "f testdir/LibarchiveAddingTest.html 20111",
                                                       "d testdir 0",
                                                       "d testemptydir 0"};
        QTest::newRow("rar 5 volumes") << "rar5_multiarchive.part*.rar"
                                       << QStringList {
                                              "f home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test 144608",
                                              "f home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test 365672"};
    }

    // Besides the entries, the archive's compressed size must equal the summed on-disk sizes of
    // all its volumes. For a single-volume sample that is just the file's size.
    void listsEverySample()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, volumes);
        QFETCH(QStringList, expected);
        const QStringList paths = rarSample(volumes);
        const std::unique_ptr<KRArchive> archive = KRArchive::open(paths);
        QVERIFY(archive);
        QString error;
        const std::optional<QList<KRFileInfo>> infos = archive->listFileInfo(&error);
        QVERIFY2(infos, qPrintable(error));
        QCOMPARE(describe(*infos), expected);
        qint64 volumesSize = 0;
        for (const QString &path : paths)
            volumesSize += QFileInfo(path).size();
        QCOMPARE(archive->compressedSize(), std::optional<qint64>(volumesSize));
    }

    void reportsPackedSizesDatesAndEncryptedEntries()
    {
        REQUIRE_RAR_SAMPLES();
        // Lists a sample with no error string and gives an empty list when listing fails, so the
        // size checks that follow catch such a failure.
        const auto list = [](const QString &name) {
            return KRArchive::open(rarSample(name))->listFileInfo(nullptr).value_or(QList<KRFileInfo>());
        };
        const QList<KRFileInfo> rar4 = list(QStringLiteral("rar4_encrypted.rar"));
        const QList<KRFileInfo> rar5 = list(QStringLiteral("rar5_encrypted.rar"));
        QCOMPARE(rar4.size(), 4);
        QCOMPARE(rar5.size(), 4);
        // In both samples the second and fourth entries are password-protected and the first and
        // third are plain, so each row checks the same flag pattern.
        for (const QList<KRFileInfo> &infos : {rar4, rar5}) {
            QCOMPARE(infos.at(0).isEncryptedWithPassword, false);
            QCOMPARE(infos.at(1).isEncryptedWithPassword, true);
            QCOMPARE(infos.at(2).isEncryptedWithPassword, false);
            QCOMPARE(infos.at(3).isEncryptedWithPassword, true);
        }
        QCOMPARE(rar5.at(0).compressedSize, 18);
        QCOMPARE(rar5.at(1).compressedSize, 48);
        QVERIFY(rar5.at(0).timestamp);
        // These encrypted entries carry no modification time.
        QVERIFY(!rar5.at(1).timestamp);

        // A file split over volumes packs the parts of every volume.
        const QList<KRFileInfo> split = list(QStringLiteral("rar5_multiarchive.part*.rar"));
        QCOMPARE(split.size(), 2);
        QCOMPARE(split.at(1).compressedSize, 75586);
        QCOMPARE(split.at(0).timestamp->toUTC().date().year(), 2018);
    }

    // encrypted() is compared as an int: 0 for no encryption, 1 when only file data is encrypted,
    // partly or wholly, and 2 when the headers or names are encrypted too.
    void encryptionFlags_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("encrypted");
        QTest::newRow("rar 4 plain") << "rar.rar" << 0;
        QTest::newRow("rar 5 plain") << "rar5_stored.rar" << 0;
        QTest::newRow("rar 4 data") << "rar_encryption_data.rar" << 1;
        QTest::newRow("rar 4 some data") << "rar_encryption_partially.rar" << 1;
        QTest::newRow("rar 4 some files") << "rar4_encrypted.rar" << 1;
        QTest::newRow("rar 5 data") << "rar5_encrypted.rar" << 1;
        QTest::newRow("rar 4 headers") << "rar_encryption_header.rar" << 2;
        QTest::newRow("rar 4 names") << "rar4_encrypted_filenames.rar" << 2;
        QTest::newRow("rar 5 headers") << "rar5_encrypted_filenames.rar" << 2;
    }

    void encryptionFlags()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, name);
        const std::unique_ptr<KRArchive> archive = KRArchive::open(rarSample(name));
        QVERIFY(archive);
        QTEST(archive->encrypted(), "encrypted");
        // None of these samples carries a comment, so readComment() must give an empty result for
        // each.
        QVERIFY(!archive->readComment());
    }

    void encryptedNamesNeedThePassword_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("rar 4") << "rar_encryption_header.rar";
        QTest::newRow("rar 5") << "rar5_encrypted_filenames.rar";
    }

    // With encrypted headers nothing can be listed without a password. Listing must fail with the
    // password-needed message, and so must extraction. Extraction must not call the finish
    // callback, must still mark the progress finished, and must leave the target empty.
    void encryptedNamesNeedThePassword()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, name);
        const std::unique_ptr<KRArchive> archive = KRArchive::open(rarSample(name));
        QString error;
        QVERIFY(!archive->listFileInfo(&error));
        QCOMPARE(error, KRArchive::passwordNeededMessage());
        QVERIFY(!archive->validatePassword());

        QTemporaryDir target;
        const auto progress = std::make_shared<KRArchiveProgress>();
        const Extraction result = extract(rarSample(name), target.path(), progress);
        QVERIFY(!result.ok);
        QCOMPARE(result.finishCalls, 0);
        QCOMPARE(result.error, KRArchive::passwordNeededMessage());
        QVERIFY(progress->isFinished());
        QVERIFY(QDir(target.path()).isEmpty());
    }

    // Every encrypted sample lists and extracts with its password, and
    // refuses another. "name=content" for each file.
    void decryptsWithThePassword_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("files");
        const QString password = QStringLiteral("password");
        const QStringList letters {"a.txt=This is from a.txt", "b.txt=This is from b.txt", "c.txt=This is from c.txt",
                                   "d.txt=This is from d.txt"};
        const QStringList foobar {"foo.txt=data of foo.txt\n", "bar.txt=data of bar.txt\n"};
        QTest::newRow("rar 5 names") << "rar5_encrypted_filenames.rar" << password << letters;
        QTest::newRow("rar 5 solid") << "rar5_solid_encrypted.rar" << password << letters;
        QTest::newRow("rar 5 solid names") << "rar5_solid_encrypted_filenames.rar" << password << letters;
        QTest::newRow("rar 4 names") << "rar4_encrypted_filenames.rar" << password << letters;
        QTest::newRow("rar 4 headers") << "rar_encryption_header.rar"
                                       << "12345678" << foobar;
        QTest::newRow("rar 4 data") << "rar_encryption_data.rar"
                                    << "12345678" << foobar;
        QTest::newRow("rar 4 partly") << "rar_encryption_partially.rar"
                                      << "12345678" << foobar;
    }

    // Checks a wrong password first, then the right one, on the same archive object. This shows
    // setPassword replaces the earlier password rather than adding to it.
    void decryptsWithThePassword()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QStringList, files);
        const std::unique_ptr<KRArchive> archive = KRArchive::open(rarSample(name));
        QVERIFY(archive);
        archive->setPassword(QStringLiteral("wrong"));
        QVERIFY(!archive->validatePassword());
        QTemporaryDir refused;
        QString error;
        // Extraction with the wrong password must fail with an error that contains the
        // wrong-password message, not necessarily equal to it, because the message may carry an
        // entry name.
        QVERIFY(!archive->extractFiles({}, refused.path(), {}, {}, {}, &error));
        QVERIFY2(error.contains(KRArchive::wrongPasswordMessage()), qPrintable(error));
        // Only plain entries are written.
        if (name != QStringLiteral("rar_encryption_partially.rar"))
            QCOMPARE(describeTree(refused.path()), QStringList());

        // After the right password, the listed names must equal the part of each "name=content"
        // row before '=', in that order.
        archive->setPassword(password);
        QVERIFY(archive->validatePassword());
        const std::optional<QList<KRFileInfo>> infos = archive->listFileInfo(&error);
        QVERIFY2(infos, qPrintable(error));
        QStringList listed;
        QStringList expected;
        for (const KRFileInfo &info : *infos)
            listed.append(info.filename.value_or(QString()));
        for (const QString &file : files)
            expected.append(file.section(u'=', 0, 0));
        QCOMPARE(listed, expected);
        QTemporaryDir target;
        int finishCalls = 0;
        // One successful extraction gives one finish call. Each file's bytes must equal everything
        // after the first '=' of its row.
        QVERIFY2(archive->extractFiles(
                     {}, target.path(), {}, {}, [&] { ++finishCalls; }, &error),
                 qPrintable(error));
        QCOMPARE(finishCalls, 1);
        for (const QString &file : files)
            QCOMPARE(contents(target.filePath(file.section(u'=', 0, 0))), file.section(u'=', 1).toUtf8());
    }

    // The archive library reads no solid RAR 4 archive past its first file,
    // encrypted or not: the encrypted ones list, and their first file
    // extracts.
    void solidRar4ArchivesListWithThePassword_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("data") << "rar4_solid_encrypted.rar";
        QTest::newRow("names") << "rar4_solid_encrypted_filenames.rar";
    }

    // Listing must succeed with the password, while extraction reports failure yet leaves the
    // first file written with its full content.
    void solidRar4ArchivesListWithThePassword()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, name);
        const std::unique_ptr<KRArchive> archive = KRArchive::open(rarSample(name));
        archive->setPassword(QStringLiteral("password"));
        QVERIFY(archive->validatePassword());
        QString error;
        const std::optional<QList<KRFileInfo>> infos = archive->listFileInfo(&error);
        QVERIFY2(infos, qPrintable(error));
        QCOMPARE(describe(*infos), (QStringList {"f a.txt 18", "f b.txt 18", "f c.txt 18", "f d.txt 18"}));
        QTemporaryDir target;
        QVERIFY(!archive->extractFiles({}, target.path(), {}, {}, {}, &error));
        QCOMPARE(contents(target.filePath(QStringLiteral("a.txt"))), QByteArray("This is from a.txt"));
    }

    // b.txt is encrypted with one password and d.txt with another: the entry
    // the password does not open fails alone.
    void anEntryWithAnotherPasswordFailsAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("rar 5") << "rar5_encrypted.rar";
        QTest::newRow("rar 4") << "rar4_encrypted.rar";
    }

    // Runs two passwords on one archive. validatePassword() is expected true only for "password",
    // and each run must refuse exactly one entry.
    void anEntryWithAnotherPasswordFailsAlone()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, name);
        const std::unique_ptr<KRArchive> archive = KRArchive::open(rarSample(name));
        const QList<std::pair<QString, QString>> cases {{QStringLiteral("password"), QStringLiteral("d")},
                                                        {QStringLiteral("password2"), QStringLiteral("b")}};
        for (const auto &[password, refused] : cases) {
            archive->setPassword(password);
            QCOMPARE(archive->validatePassword(), password == QStringLiteral("password"));
            QTemporaryDir target;
            QString error;
            QVERIFY(!archive->extractFiles({}, target.path(), {}, {}, {}, &error));
            // The error names only the refused entry, as "<name>.txt: <message>". Entries after
            // it, such as c.txt when b.txt is refused, are still written, so extraction goes on
            // past a refused entry.
            QCOMPARE(error, refused + QStringLiteral(".txt: ") + KRArchive::wrongPasswordMessage());
            for (const QString &letter : QStringList {"a", "b", "c", "d"}) {
                const QString path = target.filePath(letter + QStringLiteral(".txt"));
                if (letter == refused)
                    QVERIFY(!QFile::exists(path));
                else
                    QCOMPARE(contents(path), QStringLiteral("This is from %1.txt").arg(letter).toUtf8());
            }
        }
    }

    // Expected folder trees in describeTree's sorted format. Hard links extract as plain files
    // with their target's size, unlike the "h" rows of the listing, and symlinks keep a target
    // named by its last component.
    void extractsPlainSamplesWithTheirLinks_data()
    {
        QTest::addColumn<QString>("volumes");
        QTest::addColumn<QStringList>("tree");
        QTest::newRow("rar 4") << "rar.rar"
                               << QStringList {"d testdir/", "d testemptydir/", "f test.txt 20",
                                               "f testdir/test.txt 20", "l testlink -> test.txt"};
        QTest::newRow("rar 4 unicode") << "rar_unicode.rar"
                                       << QStringList {
                                              "d 表だよ/",
                                              "d 表だよ/新しいフォルダ/",
                                              "f abcdefghijklmnopqrsテスト.txt 16",
                                              "f 表だよ/新しいフォルダ/新規テキスト ドキュメント.txt 0",
                                              "f 表だよ/漢字長いファイル名long-filename-in-漢字.txt 5",
                                              "l 表だよ/ファイル -> 漢字長いファイル名long-filename-in-漢字.txt"};
        QTest::newRow("rar 5 solid") << "rar5_solid.rar"
                                     << QStringList {"f test.bin 1200",  "f test1.bin 4096", "f test2.bin 4096",
                                                     "f test3.bin 4096", "f test4.bin 4096", "f test5.bin 4096",
                                                     "f test6.bin 4096"};
        QTest::newRow("rar 5 symlinks") << "rar5_symlink.rar"
                                        << QStringList {"d dir/", "f file.txt 5", "l dirlink -> dir",
                                                        "l symlink.txt -> file.txt"};
        QTest::newRow("rar 5 hard link") << "rar5_hardlink.rar" << QStringList {"f file.txt 5", "f hardlink.txt 5"};
        QTest::newRow("rar 5 unicode") << "rar5_unicode.rar"
                                       << QStringList {"f Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt 13", "f 👋🌎.txt 13",
                                                       "l 𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt -> 👋🌎.txt"};
        QTest::newRow("rar 5 volumes") << "rar5_multiarchive.part*.rar"
                                       << QStringList {
                                              "d home/",
                                              "d home/antek/",
                                              "d home/antek/temp/",
                                              "d home/antek/temp/build/",
                                              "d home/antek/temp/build/unrar5/",
                                              "d home/antek/temp/build/unrar5/libarchive/",
                                              "d home/antek/temp/build/unrar5/libarchive/bin/",
                                              "f home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test 144608",
                                              "f home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test 365672"};
    }

    // A successful run must call the finish callback once and mark the progress finished. Every
    // announced entry must also be finished, in the same order.
    void extractsPlainSamplesWithTheirLinks()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, volumes);
        QTemporaryDir target;
        const auto progress = std::make_shared<RecordingProgress>();
        const Extraction result = extract(rarSample(volumes), target.path(), progress);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.finishCalls, 1);
        QTEST(describeTree(target.path()), "tree");
        QVERIFY(progress->isFinished());
        QCOMPARE(progress->finished, progress->started);
    }

    void extractedBytesAndAttributesAreRight()
    {
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir target;
        // Each sample goes into its own subfolder of one temporary folder, so the checks below do
        // not mix their outputs.
        QVERIFY(extract(rarSample(QStringLiteral("rar.rar")), target.filePath(QStringLiteral("rar4"))).ok);
        QCOMPARE(contents(target.filePath(QStringLiteral("rar4/testdir/test.txt"))),
                 QByteArray("test text document\r\n"));
        // The extracted file's modification time must come from the archive entry, compared by UTC
        // date.
        QCOMPARE(QFileInfo(target.filePath(QStringLiteral("rar4/test.txt"))).lastModified().toUTC().date(),
                 QDate(2011, 6, 26));
        QVERIFY(extract(rarSample(QStringLiteral("rar5_stored.rar")), target.filePath(QStringLiteral("stored"))).ok);
        QCOMPARE(contents(target.filePath(QStringLiteral("stored/helloworld.txt"))),
                 QByteArray("hello libarchive test suite!\n"));
        QVERIFY(
            extract(rarSample(QStringLiteral("rar5_multiarchive.part*.rar")), target.filePath(QStringLiteral("v"))).ok);
        // The multi-volume binary must begin with the ELF magic, which shows its data was joined
        // across volumes from the start.
        QVERIFY(contents(target.filePath(QStringLiteral("v/home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test")))
                    .startsWith("\x7f"
                                "ELF"));

        // A hard link shares its file; a read-only entry stays read-only.
        QVERIFY(extract(rarSample(QStringLiteral("rar5_hardlink.rar")), target.filePath(QStringLiteral("hard"))).ok);
        struct stat file = {};
        struct stat link = {};
        QCOMPARE(::stat(QFile::encodeName(target.filePath(QStringLiteral("hard/file.txt"))).constData(), &file), 0);
        QCOMPARE(::stat(QFile::encodeName(target.filePath(QStringLiteral("hard/hardlink.txt"))).constData(), &link), 0);
        // Equal inode numbers show the hard link was made as a real link to file.txt and not as a
        // copy.
        QCOMPARE(link.st_ino, file.st_ino);
        QVERIFY(extract(rarSample(QStringLiteral("rar5_fileattr.rar")), target.filePath(QStringLiteral("attr"))).ok);
        // A read-only entry must have no write bit for owner, group or others. A hidden-only entry
        // still keeps its owner write bit, so hidden is not mapped to read-only.
        QCOMPARE(QFileInfo(target.filePath(QStringLiteral("attr/readonly.txt"))).permissions()
                     & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(QFileInfo(target.filePath(QStringLiteral("attr/hidden.txt"))).permissions() & QFile::WriteOwner);
    }

    // A file stored without compression over two volumes (made here, as
    // the format describes them) is checked whole against the CRC of its
    // last part's header: a flipped bit in the second part fails it, even
    // when its mode states no file type (which leaves the file to the
    // library's writer unless it is made a plain file).
    void aStoredFileSplitOverVolumesIsCheckedWhole_data()
    {
        // Modes are octal Unix modes passed into the script as decimal integers through %1. The
        // 0644 row has no file-type bits.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("flipped");
        QTest::newRow("intact") << 0100644 << false;
        QTest::newRow("a bit flipped") << 0100644 << true;
        QTest::newRow("a bit flipped, no file type") << 0644 << true;
    }

    void aStoredFileSplitOverVolumesIsCheckedWhole()
    {
        QFETCH(int, mode);
        QFETCH(bool, flipped);
        QTemporaryDir scratch;
        // The script writes two RAR 5 volumes into the scratch folder. vint() writes 7 bits per
        // byte, low bits first, and sets the high bit while more bits follow; for example
        // vint(2000) gives 0xD0 0x0F. block() prefixes each header with a little-endian CRC32 of
        // its size and body. The 2000-byte file is split after byte 700. The first part's header
        // carries the CRC of those 700 bytes, and the last part's header carries the CRC of the
        // whole file. Flipping index 300 of the second part changes byte 1000 of the file.
        QVERIFY(runPython(scratch.path(),
                          QStringLiteral(R"(
import zlib
mode, flipped = %1, %2
def vint(value):
    out = bytearray()
    while True:
        byte, value = value & 0x7f, value >> 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)
def block(kind, flags, fields, data=b''):
    header = vint(kind) + vint(flags | (2 if data else 0)) + (vint(len(data)) if data else b'') + fields
    checked = vint(len(header)) + header
    return zlib.crc32(checked).to_bytes(4, 'little') + checked + data
# A stored file from a Unix host, its header's data CRC given; a volume
# whose end is not the archive's says so.
def volume(path, number, part, crc, split, last):
    main = vint(1 | (2 if number else 0)) + (vint(number) if number else b'')
    stored = vint(4) + vint(len(whole)) + vint(mode) + crc.to_bytes(4, 'little') + vint(0) + vint(1) + vint(5) + b'a.txt'
    open(path, 'wb').write(b'Rar!\x1a\x07\x01\x00' + block(1, 0, main) + block(2, split, stored, part)
                           + block(5, 0, vint(0 if last else 1)))
# The library looks for the next volume in 512 bytes after a volume's end.
whole = b'stored in two parts\n' * 100
second = bytearray(whole[700:])
if flipped:
    second[300] ^= 1
volume('s.part1.rar', 0, whole[:700], zlib.crc32(whole[:700]), 0x10, False)
volume('s.part2.rar', 1, bytes(second), zlib.crc32(whole), 0x08, True)
)")
                              .arg(mode)
                              .arg(flipped ? "True" : "False")));
        const QStringList volumes {scratch.filePath(QStringLiteral("s.part1.rar")),
                                   scratch.filePath(QStringLiteral("s.part2.rar"))};
        const QString target = scratch.filePath(QStringLiteral("out"));
        const Extraction result = extract(volumes, target);
        // Extraction must succeed exactly when no bit was flipped.
        QCOMPARE(result.ok, !flipped);
        if (flipped) {
            QCOMPARE(result.error, QStringLiteral("The data of a.txt is damaged (checksum mismatch)."));
            // A damaged file must leave nothing under the target, not even a partial a.txt.
            QCOMPARE(describeTree(target), QStringList {});
        } else {
            QCOMPARE(contents(target + QStringLiteral("/a.txt")), QByteArray("stored in two parts\n").repeated(100));
        }
    }

    void brokenVolumeSetsFail_data()
    {
        QTest::addColumn<QStringList>("volumes");
        QTest::addColumn<QString>("failedEntry");
        // Each row removes or keeps volumes of a sample set. mid(0, 3) keeps the first three
        // volumes, and the last row drops only the fourth volume of the RAR 5 set.
        const QStringList rar4 = rarSample(QStringLiteral("rar_multivolume.part*.rar"));
        const QStringList rar5 = rarSample(QStringLiteral("rar5_multiarchive.part*.rar"));
        QTest::newRow("rar 4 set cut short") << rar4 << "ppmd_lzss_conversion_test.txt";
        QTest::newRow("rar 4 last volume missing") << rar4.mid(0, 3) << "ppmd_lzss_conversion_test.txt";
        QTest::newRow("rar 5 last volume missing") << rar5.mid(0, 7) << "bsdtar_test";
        QTest::newRow("rar 5 middle volume missing") << (rar5.mid(0, 3) + rar5.mid(4)) << "bsdtar_test";
    }

    // A broken set must fail without a finish call and with an error naming the entry that spans
    // the missing data. The progress object must still end up finished.
    void brokenVolumeSetsFail()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QStringList, volumes);
        QFETCH(QString, failedEntry);
        QTemporaryDir target;
        const auto progress = std::make_shared<KRArchiveProgress>();
        const Extraction result = extract(volumes, target.path(), progress);
        QVERIFY(!result.ok);
        QCOMPARE(result.finishCalls, 0);
        QVERIFY2(result.error.contains(failedEntry), qPrintable(result.error));
        QVERIFY(progress->isFinished());
    }

    // A RAR cut inside the header after its first entry fails its listing
    // and its extraction, though the first entry is still written whole.
    void aRarCutAfterItsFirstEntryFails()
    {
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir scratch;
        // The second entry's header of this sample begins at byte 424.
        const QByteArray bytes = contents(rarSample(QStringLiteral("rar5_multiple_files.rar")).constFirst());
        const QString cut = scratch.filePath(QStringLiteral("cut.rar"));
        QFile file(cut);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes.left(444));
        file.close();

        QString error;
        QVERIFY(!KRArchive::open({cut})->listFileInfo(&error));
        QVERIFY(!error.isEmpty());
        const QString target = scratch.filePath(QStringLiteral("out"));
        const Extraction result = extract({cut}, target);
        QVERIFY(!result.ok);
        QCOMPARE(result.finishCalls, 0);
        QVERIFY(!result.error.isEmpty());
        // Although both listing and extraction fail, the first entry before the cut is extracted
        // at its full size.
        QCOMPARE(describeTree(target), QStringList {"f test1.bin 4096"});
    }

    void plainEntriesOfPartlyEncryptedArchivesStillExtract_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("tree");
        QTest::newRow("rar 4") << "rar4_encrypted.rar" << QStringList {"f a.txt 18", "f c.txt 18"};
        QTest::newRow("rar 5") << "rar5_encrypted.rar" << QStringList {"f a.txt 18", "f c.txt 18"};
        QTest::newRow("rar 4 partly") << "rar_encryption_partially.rar" << QStringList {"f bar.txt 16"};
        QTest::newRow("rar 4 all") << "rar_encryption_data.rar" << QStringList {};
    }

    // No password is set. Extraction must fail with the password-needed message and still write
    // every plain entry, so it does not stop at the first encrypted one. The last row, whose
    // entries are all encrypted, leaves an empty tree.
    void plainEntriesOfPartlyEncryptedArchivesStillExtract()
    {
        REQUIRE_RAR_SAMPLES();
        QFETCH(QString, name);
        QTemporaryDir target;
        const Extraction result = extract(rarSample(name), target.path());
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(KRArchive::passwordNeededMessage()), qPrintable(result.error));
        QTEST(describeTree(target.path()), "tree");
    }

    void hooksSkipEntriesAndCountTheRest()
    {
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir target;
        const auto progress = std::make_shared<RecordingProgress>();
        // startProcessFile returns false for these two names, so they must be neither written nor
        // finished.
        progress->skip = {QStringLiteral("test2.bin"), QStringLiteral("test3.bin")};
        const Extraction result
            = extract(rarSample(QStringLiteral("rar5_multiple_files.rar")), target.path(), progress);
        QVERIFY(result.ok);
        QCOMPARE(describeTree(target.path()), (QStringList {"f test1.bin 4096", "f test4.bin 4096"}));
        QCOMPARE(progress->finished, (QStringList {"test1.bin", "test4.bin"}));
        // Completed units count uncompressed bytes of the written entries only: two files of 4096
        // bytes give 8192.
        QCOMPARE(progress->completedUnitCount(), 2 * 4096);
    }

    void hostileNamesStayInsideTheTarget()
    {
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir scratch;
        // A stored RAR 5 sample whose name climbs out of the folder it is
        // extracted into, with its header checksum made right again.
        QByteArray bytes = contents(rarSample(QStringLiteral("rar5_stored.rar")).constFirst());
        // The replacement name has the same 14 characters as the original, so no header size or
        // later offset changes and only the header CRC needs rewriting.
        const qsizetype name = bytes.indexOf("helloworld.txt");
        QVERIFY(name > 0);
        bytes.replace(name, 14, "../../evil.txt");
        const qsizetype mainSizeLength = 1; // the main header's size fits one byte
        // Offsets follow the RAR 5 layout: an 8-byte signature, the main header's 4-byte CRC, its
        // one-byte size at offset 12, then that many header bytes. For example, a size byte of 11
        // puts the file header's CRC at 8 + 4 + 1 + 11 = 24.
        const qsizetype fileHeader = 8 + 4 + mainSizeLength + quint8(bytes.at(12));
        // The CRC covers the header's size byte and the body it counts. This assumes the file
        // header's size also fits one byte.
        const qsizetype checkedLength = 1 + quint8(bytes.at(fileHeader + 4));
        const quint32 crc = RarHeaderReader::crc32(QByteArrayView(bytes).sliced(fileHeader + 4, checkedLength));
        // Writes the new CRC over the old one, least significant byte first.
        for (int i = 0; i < 4; ++i)
            bytes[fileHeader + i] = char((crc >> (8 * i)) & 0xff);
        const QString hostile = scratch.filePath(QStringLiteral("hostile.rar"));
        QFile file(hostile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        const std::unique_ptr<KRArchive> archive = KRArchive::open({hostile});
        const std::optional<QList<KRFileInfo>> infos = archive->listFileInfo(nullptr);
        QVERIFY(infos);
        // The listing keeps the raw stored name, while entryPath() drops the climbing components
        // and gives "evil.txt".
        QCOMPARE(infos->constFirst().filename, std::optional<QString>(QStringLiteral("../../evil.txt")));
        QCOMPARE(infos->constFirst().entryPath(), QStringLiteral("evil.txt"));

        const QString target = scratch.filePath(QStringLiteral("a/b/out"));
        // Extracting into scratch/a/b/out must put evil.txt inside out. Nothing may appear in
        // scratch/a, where the raw name would have led.
        QVERIFY(extract({hostile}, target).ok);
        QCOMPARE(contents(target + QStringLiteral("/evil.txt")), QByteArray("hello libarchive test suite!\n"));
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("a/evil.txt"))));

        // An output path that leaves the folder is refused.
        const Extraction escaping = extract({hostile}, target, {}, [&](const KRFileInfo &info) {
            return target + QStringLiteral("/../") + *info.filename;
        });
        QVERIFY(!escaping.ok);
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("evil.txt"))));
    }

    void plantedLinksAreNeverFollowed()
    {
        REQUIRE_RAR_SAMPLES();
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("out"));
        const QString outside = scratch.filePath(QStringLiteral("outside"));
        // The target already exists and holds two symlinks into a sibling folder before extraction
        // starts.
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(outside));
        QFile secret(outside + QStringLiteral("/secret"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("keep");
        secret.close();
        // A link where a file goes is replaced; a link where a folder goes
        // stops the entries below it.
        QVERIFY(QFile::link(outside + QStringLiteral("/secret"), target + QStringLiteral("/test.txt")));
        QVERIFY(QFile::link(outside, target + QStringLiteral("/testdir")));

        const Extraction result = extract(rarSample(QStringLiteral("rar.rar")), target);
        // The entry under the linked folder makes the run fail, and the error must name
        // testdir/test.txt.
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(QStringLiteral("testdir/test.txt")), qPrintable(result.error));
        // The file outside must keep its content, and the outside folder must gain no entries, so
        // nothing was written through either link.
        QCOMPARE(contents(outside + QStringLiteral("/secret")), QByteArray("keep"));
        QCOMPARE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList {"secret"});
        // test.txt must now be a real file with the archive's bytes, not the planted link.
        QVERIFY(!QFileInfo(target + QStringLiteral("/test.txt")).isSymLink());
        QCOMPARE(contents(target + QStringLiteral("/test.txt")), QByteArray("test text document\r\n"));
        // testemptydir is still created, so the other entries carry on after the refused one.
        QVERIFY(QFileInfo(target + QStringLiteral("/testemptydir")).isDir());
    }
};

// Generates main() with a QCoreApplication and no GUI, then runs every private slot of
// KRArchiveTest in declaration order.
QTEST_GUILESS_MAIN(KRArchiveTest)
#include "KRArchiveTest.moc"
