/*
 * Builds ZIP archives byte by byte with RawZip, or with a python3 script run in a temporary
 * folder, and writes each one into a per-row folder under one shared QTemporaryDir. Each test then
 * drives KLVArchive through open, load, listing and extraction, and compares what it lists and
 * writes against expected paths. The helpers shownPaths and writtenBelow flatten the node tree and
 * the output folder into sorted path lists, with folders ending in "/", so both sides compare as
 * plain string lists. Each archive must load before its tree is read. Extraction results arrive
 * through a callback that the test waits on with QTest::qWaitFor.
 */
#include "KLVArchive.h"
#include "KLVArchiveNode.h"
#include "ProcessSetup.h"
#include "RawZip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>

using RawZip::crc32Of;
using RawZip::Member;
using RawZip::rawZip;

namespace {

// A Unicode path extra field for the name (version 1, the CRC of the stored name).
QByteArray unicodePath(const QByteArray &storedName, const QString &path)
{
    // The field is 9 fixed bytes followed by the UTF-8 path: a 2-byte header ID, a 2-byte data
    // length, a 1-byte version and the 4-byte CRC-32 of the stored name, all little-endian.
    const QByteArray utf8 = path.toUtf8();
    QByteArray field(9, '\0');
    qToLittleEndian<quint16>(0x7075, field.data());
    // The length counts what follows the 4-byte header: version (1) plus CRC (4) plus the path.
    // For "café.txt", whose UTF-8 form is 9 bytes, it is 14.
    qToLittleEndian<quint16>(quint16(5 + utf8.size()), field.data() + 2);
    field[4] = 1;
    // The CRC is taken over the stored legacy bytes, not the UTF-8 path, which ties the field to
    // the name bytes it accompanies.
    qToLittleEndian<quint32>(crc32Of(storedName), field.data() + 5);
    return field + utf8;
}

QByteArray encoded(const char *charset, const QString &text)
{
    QStringEncoder encoder(charset);
    return encoder.encode(text);
}

// Russian text in DOS code page 866.
QByteArray cp866(const QString &text)
{
    QByteArray bytes;
    // Each UTF-16 unit is mapped by range. ASCII passes through, the three Cyrillic ranges are
    // shifted to their offsets, U+0451 gets its own byte, and any other character is dropped
    // without notice. For example, U+0414 becomes 0x80 + 4 = 0x84.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            bytes += char(u);
        else if (u >= 0x410 && u < 0x430)
            bytes += char(0x80 + (u - 0x410));
        else if (u >= 0x430 && u < 0x440)
            bytes += char(0xA0 + (u - 0x430));
        else if (u >= 0x440 && u < 0x450)
            bytes += char(0xE0 + (u - 0x440));
        else if (u == 0x451)
            bytes += char(0xF1);
    }
    return bytes;
}

// The bytes of "made.zip" that a Python script makes in a folder of its own.
QByteArray toolZip(const QString &script)
{
    // The temporary folder lives only for this call, so made.zip is read before returning and is
    // removed with the folder.
    QTemporaryDir work;
    QProcess python;
    python.setWorkingDirectory(work.path());
    // The script runs with the temporary folder as its working directory, so it writes made.zip
    // there by a relative name.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    // This waits up to two minutes. A timeout, a failed start or a non-zero exit code all yield an
    // empty array.
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return {};
    QFile made(work.filePath(QStringLiteral("made.zip")));
    return made.open(QIODevice::ReadOnly) ? made.readAll() : QByteArray();
}

// Every path below a folder, folders ending with "/", sorted.
QStringList writtenBelow(const QString &folder)
{
    QStringList paths;
    // Subdirectories makes the walk recursive, Hidden includes dot files, and NoDotAndDotDot keeps
    // out "." and "..".
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // For example, out/wrong-size/a.txt becomes "wrong-size/a.txt" and the folder
        // out/wrong-size becomes "wrong-size/".
        paths << QDir(folder).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // Iteration order is not fixed, so the list is sorted to compare equal to sorted expectations.
    paths.sort();
    return paths;
}

// The archive of the bytes written at the path, not listed yet; null when
// they cannot be written.
KLVArchive::Ref archiveWritten(const QString &path, const QByteArray &bytes)
{
    // A short write counts as failure just like a failed open, so an archive is opened only once
    // all its bytes are written.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    // The file is closed before KLVArchive::open so the written bytes are flushed when the archive
    // reads the path.
    file.close();
    return KLVArchive::open(path);
}

// Every path the tree shows, folders ending with "/", sorted.
QStringList shownPaths(const KLVArchiveNodeRef &root)
{
    QStringList paths;
    // The lambda is held in a std::function so it can call itself. It walks depth-first and adds
    // every descendant, but not the root.
    std::function<void(const KLVArchiveNodeRef &)> walk = [&](const KLVArchiveNodeRef &node) {
        for (const KLVArchiveNodeRef &child : node->children()) {
            // A node without a path contributes an empty string, and a folder gets a slash
            // appended.
            paths << child->path().value_or(QString()) + (child->isFolder() ? QStringLiteral("/") : QString());
            walk(child);
        }
    };
    walk(root);
    // A folder path that already ends in "/" would end in two. Dropping one makes both forms read
    // alike, e.g. "Müller//" becomes "Müller/".
    for (QString &path : paths) {
        if (path.endsWith(QStringLiteral("//")))
            path.chop(1);
    }
    paths.sort();
    return paths;
}

} // namespace

// All tests share the one QTemporaryDir dir for the whole run. Each row works in its own
// subfolder, named from a hash, so files from different rows do not meet.
class DamagedZipTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        ProcessSetup::prepare();
        // The shared folder is made when the object is built; if that failed, the run stops here.
        QVERIFY(dir.isValid());
    }

    // Each row runs the program's own path: open, list, extract everything.
    void zipsAreListedAndExtractedWhole_data()
    {
        // The columns are: the archive bytes; the sorted listing; the file count load() must
        // report; the members that must fail and be named in the error; the sorted paths expected
        // below the output folder; and a password, set before extracting when not empty.
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QStringList>("shown"); // empty: not compared (too many)
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<QStringList>("lost"); // the members not written, named in the failure; none: a success
        QTest::addColumn<QStringList>("written"); // below the extraction folder; empty: not compared
        QTest::addColumn<QString>("password");

        // The archive file is always wrong-size.zip. Rows whose archive has more than one
        // top-level item expect it extracted under "wrong-size/", while single-item rows expect
        // that item directly below the output folder.
        const QList<Member> three {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}};
        const QStringList threeNames {"a.txt", "b.txt", "c.txt"};
        const QStringList threeWritten {"wrong-size/", "wrong-size/a.txt", "wrong-size/b.txt", "wrong-size/c.txt"};

        // The lambda edits the end record in place. Offset 12 is the central directory size, set
        // to 10 bytes, far too few for three entries, yet all three members must still be listed
        // and written.
        QTest::newRow("end record's directory size too small")
            << rawZip(three, [](char *end) { qToLittleEndian<quint32>(10, end + 12); }) << threeNames << 3
            << QStringList() << threeWritten << QString();

        // 70,000 empty members exceed the 16-bit entry counts of the end record, where 70,000
        // wraps to 70,000 − 65,536 = 4,464. fileCount must still be the real 70,000, and the
        // listing and written paths are not compared.
        QList<Member> many;
        for (int n = 0; n < 70000; ++n)
            many.append({QByteArray("f") + QByteArray::number(n), QByteArray()});
        QTest::newRow("70,000 entries, the count wrapped")
            << rawZip(many) << QStringList() << 70000 << QStringList() << QStringList() << QString();

        // Member b.txt declares the largest qint64 size, far beyond the archive. Only b.txt must
        // fail and be named; a.txt and c.txt are still written.
        QList<Member> oversized = three;
        oversized[1].declaredSize = quint64(std::numeric_limits<qint64>::max());
        QTest::newRow("ZIP64 size beyond the archive")
            << rawZip(oversized) << threeNames << 3 << QStringList {QStringLiteral("b.txt")} << QStringList()
            << QString();

        // These names are GBK bytes carrying the 0x0800 flag, and the listing must still show the
        // original Chinese text.
        const QString chinese = QStringLiteral("中文文件名测试");
        QTest::newRow("GBK names flagged UTF-8")
            << rawZip({{encoded("GBK", chinese + QStringLiteral(".txt")), "one", 0x0800, 0},
                       {encoded("GBK", QStringLiteral("报告文档.txt")), "two", 0x0800, 0}})
            << QStringList {chinese + QStringLiteral(".txt"), QStringLiteral("报告文档.txt")} << 2 << QStringList()
            << QStringList {QStringLiteral("wrong-size/"),
                            QStringLiteral("wrong-size/") + chinese + QStringLiteral(".txt"),
                            QStringLiteral("wrong-size/报告文档.txt")}
            << QString();

        // Each name is stored in ISO-8859-1 with a Unicode path extra field holding its UTF-8
        // form. The listing must show the UTF-8 names sorted by code unit, which puts
        // "Übersicht.txt" last.
        QList<Member> unicodePaths;
        for (const QString &name :
             {QStringLiteral("Übersicht.txt"), QStringLiteral("Größe.txt"), QStringLiteral("café.txt")}) {
            const QByteArray stored = encoded("ISO-8859-1", name);
            unicodePaths.append({stored, name.toUtf8(), 0, 0, unicodePath(stored, name), false});
        }
        QTest::newRow("Unicode path extra fields")
            << rawZip(unicodePaths)
            << QStringList {QStringLiteral("Größe.txt"), QStringLiteral("café.txt"), QStringLiteral("Übersicht.txt")}
            << 3 << QStringList() << QStringList() << QString();

        // The literals are split so that a hex escape does not swallow the hex-digit letters after
        // it. The folder entry appears in the tree but not in fileCount, hence 2 for three
        // entries.
        QTest::newRow("CP850 names from DOS")
            << rawZip({{"M\x81ller/", {}, 0, 0},
                       {"M\x81ller/Pr\x84sentation_\x9A"
                        "bersicht.txt",
                        "a", 0, 0},
                       {"M\x81ller/Gr\x94\xE1"
                        "e und Ma\xE1"
                        "e.txt",
                        "b", 0, 0}})
            << QStringList {QStringLiteral("Müller/"), QStringLiteral("Müller/Größe und Maße.txt"),
                            QStringLiteral("Müller/Präsentation_Übersicht.txt")}
            << 2 << QStringList()
            << QStringList {QStringLiteral("Müller/"), QStringLiteral("Müller/Größe und Maße.txt"),
                            QStringLiteral("Müller/Präsentation_Übersicht.txt")}
            << QString();

        // This row has the same shape as the CP850 row, with names encoded by cp866. The folder
        // again is not counted, so fileCount is 2.
        QTest::newRow("CP866 names from DOS")
            << rawZip({{cp866(QStringLiteral("Документы/")), {}, 0, 0},
                       {cp866(QStringLiteral("Документы/Отчёт за январь.txt")), "a", 0, 0},
                       {cp866(QStringLiteral("Документы/Привет мир.txt")), "b", 0, 0}})
            << QStringList {QStringLiteral("Документы/"), QStringLiteral("Документы/Отчёт за январь.txt"),
                            QStringLiteral("Документы/Привет мир.txt")}
            << 2 << QStringList()
            << QStringList {QStringLiteral("Документы/"), QStringLiteral("Документы/Отчёт за январь.txt"),
                            QStringLiteral("Документы/Привет мир.txt")}
            << QString();

        // A name from DOS (or a Windows file system) is in an OEM page, read
        // among those pages alone, however few its letters.
        const auto oneName = [](const QByteArray &stored, quint8 system) {
            // The fourth field is the host system, 0 in every row that uses this lambda. Each
            // archive holds a single top-level file, so that file is written directly below the
            // output folder.
            return rawZip({{stored, "data", 0, system}});
        };
        QTest::newRow("one CP850 name from DOS, é")
            << oneName("Caf\x82.txt", 0) << QStringList {QStringLiteral("Café.txt")} << 1 << QStringList()
            << QStringList {QStringLiteral("Café.txt")} << QString();
        QTest::newRow("one CP850 name from DOS, Ø")
            << oneName("\x9Dl.txt", 0) << QStringList {QStringLiteral("Øl.txt")} << 1 << QStringList()
            << QStringList {QStringLiteral("Øl.txt")} << QString();
        QTest::newRow("one CP852 name from DOS") << oneName("\x9D\xA2"
                                                            "d\xAB.jpg",
                                                            0)
                                                 << QStringList {QStringLiteral("Łódź.jpg")} << 1 << QStringList()
                                                 << QStringList {QStringLiteral("Łódź.jpg")} << QString();
        QTest::newRow("one CP866 name from DOS")
            << oneName(cp866(QStringLiteral("Счёт.pdf")), 0) << QStringList {QStringLiteral("Счёт.pdf")} << 1
            << QStringList() << QStringList {QStringLiteral("Счёт.pdf")} << QString();
        // System 11 with OEM bytes must decode as the DOS rows do. With two top-level items,
        // extraction goes under "wrong-size/".
        QTest::newRow("an OEM name from NTFS")
            << rawZip({{"B\x81"
                        "cher/Gr\x94\xE1"
                        "e.txt",
                        "data", 0, 11},
                       {"b.txt", "b", 0, 11}})
            << QStringList {QStringLiteral("Bücher/"), QStringLiteral("Bücher/Größe.txt"), QStringLiteral("b.txt")} << 2
            << QStringList()
            << QStringList {QStringLiteral("wrong-size/"), QStringLiteral("wrong-size/Bücher/"),
                            QStringLiteral("wrong-size/Bücher/Größe.txt"), QStringLiteral("wrong-size/b.txt")}
            << QString();

        // A name no page decodes is shown and written escaped where it stands.
        QTest::newRow("a name that decodes in no page")
            << rawZip({{"bad\xFF\xFEutf8.txt", "x", 0x0800}, {"d/\x82\xFF.txt", "y", 0x0800}})
            << QStringList {QStringLiteral("bad%FF%FEutf8.txt"), QStringLiteral("d/"), QStringLiteral("d/%82%FF.txt")}
            << 2 << QStringList()
            << QStringList {QStringLiteral("wrong-size/"), QStringLiteral("wrong-size/bad%FF%FEutf8.txt"),
                            QStringLiteral("wrong-size/d/"), QStringLiteral("wrong-size/d/%82%FF.txt")}
            << QString();
        // On its own, the escaped name is the only top-level item, so "%82%FF.txt" is written
        // directly below the output folder.
        QTest::newRow("one name that decodes in no page")
            << rawZip({{"\x82\xFF.txt", "x", 0x0800}}) << QStringList {QStringLiteral("%82%FF.txt")} << 1
            << QStringList() << QStringList {QStringLiteral("%82%FF.txt")} << QString();

        // A UTF-8 name and a legacy name that read alike: both shown, both
        // written, under the same distinct names.
        const QStringList meeting {QStringLiteral("中文文件 (2).txt"), QStringLiteral("中文文件.txt")};
        // The UTF-8 and GBK entries decode to the same text. One keeps the plain name and the
        // other gets " (2)" before its suffix, so both are kept.
        QTest::newRow("names that meet once decoded")
            << rawZip({{QStringLiteral("中文文件.txt").toUtf8(), "utf-8", 0x0800},
                       {encoded("GBK", QStringLiteral("中文文件.txt")), "gbk"}})
            << meeting << 2 << QStringList()
            << QStringList {QStringLiteral("wrong-size/"), QStringLiteral("wrong-size/") + meeting[0],
                            QStringLiteral("wrong-size/") + meeting[1]}
            << QString();
        // The UTF-8 name and the first DOS name decode alike. With the unrelated third name, the
        // row expects three files.
        QTest::newRow("names from DOS that meet once decoded") << rawZip(
            {{"caf\xC3\xA9.txt", "utf-8", 0x0800, 0}, {"caf\x82.txt", "dos", 0, 0}, {"Pr\x84sentation.txt", "x", 0, 0}})
                                                               << QStringList {QStringLiteral("Präsentation.txt"),
                                                                               QStringLiteral("café (2).txt"),
                                                                               QStringLiteral("café.txt")}
                                                               << 3 << QStringList() << QStringList() << QString();

        // The same bytes marked UTF-8 and unmarked (a legacy name): two names
        // that read alike.
        const QByteArray cafe = QStringLiteral("café.txt").toUtf8();
        // The same bytes, marked and unmarked, count as two names, so three files result. With
        // three top-level items, extraction goes under "wrong-size/".
        const QStringList bothForms {QStringLiteral("b.txt"), QStringLiteral("café (2).txt"),
                                     QStringLiteral("café.txt")};
        QTest::newRow("one name marked UTF-8 and not")
            << rawZip({{cafe, "utf-8", 0x0800}, {cafe, "legacy"}, {"b.txt", "b"}}) << bothForms << 3 << QStringList()
            << QStringList {QStringLiteral("wrong-size/"), QStringLiteral("wrong-size/") + bothForms[0],
                            QStringLiteral("wrong-size/") + bothForms[1], QStringLiteral("wrong-size/") + bothForms[2]}
            << QString();

        // Members whose data stop the library's decoder fail alone: a bzip2
        // member with a flipped byte, and LZMA members of an AES zip (the
        // library cannot decode those) beside stored ones.
        QTest::newRow("a damaged bzip2 member") << toolZip(QStringLiteral(R"(
import zipfile
names = [chr(ord('a') + n) + '.txt' for n in range(12)]
with zipfile.ZipFile('made.zip', 'w', zipfile.ZIP_BZIP2) as z:
    for n, name in enumerate(names):
        z.writestr(name, ''.join('line %d of %s\n' % (i * n, name) for i in range(3000)))
with zipfile.ZipFile('made.zip') as z:
    second = z.infolist()[1]
data = bytearray(open('made.zip', 'rb').read())
start = second.header_offset + 30 + len(second.filename) + len(second.extra)
data[start + second.compress_size // 2] ^= 0x10
open('made.zip', 'wb').write(data)
)")) << QStringList() << 12 << QStringList {QStringLiteral("b.txt")}
                                                << QStringList() << QString();

        // The 7zz tool adds three LZMA members and then six stored ones to one AES-encrypted zip.
        // Once the row's password is set, the three LZMA members must fail and be named, and the
        // six stored ones must be written.
        QTest::newRow("LZMA members of an AES zip") << toolZip(QStringLiteral(R"(
import subprocess
for n in range(1, 10):
    open('m%d.txt' % n, 'w').write('member %d\n' % n * 200)
crypt = ['-tzip', '-mem=AES256', '-psecret']
subprocess.run(['7zz', 'a', '-mm=LZMA'] + crypt + ['made.zip', 'm1.txt', 'm2.txt', 'm3.txt'], check=True, stdout=subprocess.DEVNULL)
subprocess.run(['7zz', 'a', '-mx0'] + crypt + ['made.zip'] + ['m%d.txt' % n for n in range(4, 10)], check=True, stdout=subprocess.DEVNULL)
)")) << QStringList() << 9 << QStringList {QStringLiteral("m1.txt"), QStringLiteral("m2.txt"), QStringLiteral("m3.txt")}
                                                    << QStringList() << QStringLiteral("secret");
    }

    // Runs one row end to end: write the archive, open it, load it, compare the count and listing,
    // set any password, extract everything, then check the written files against lost and written.
    void zipsAreListedAndExtractedWhole()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QStringList, shown);
        QFETCH(int, fileCount);
        QFETCH(QStringList, lost);
        QFETCH(QStringList, written);
        QFETCH(QString, password);

        const QString row = QString::fromUtf8(QTest::currentDataTag());
        // The folder is named from a hash of the data tag, so each row has a folder of its own.
        const QString folder = dir.filePath(QString::number(qHash(row)));
        QVERIFY(QDir().mkpath(folder));
        const KLVArchive::Ref archive = archiveWritten(folder + QStringLiteral("/wrong-size.zip"), zip);
        QVERIFY(archive);
        // Even the damaged rows must load; on failure the archive's error text is printed.
        QVERIFY2(archive->load(), qPrintable(archive->lastError()));
        QCOMPARE(int(archive->fileCount), fileCount);
        if (!shown.isEmpty())
            QCOMPARE(shownPaths(archive->root), shown);
        // The password is set after loading and before extracting, and needsPassword() must then
        // report false.
        if (!password.isEmpty()) {
            archive->setPassword(password);
            QVERIFY2(!archive->needsPassword(), qPrintable(archive->lastError()));
        }

        const QString out = folder + QStringLiteral("/out");
        std::optional<bool> result;
        // The callback fills result. The wait spins the event loop for up to five minutes, until
        // the job reports.
        archive->extractAll(out, [&](bool success) { result = success; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 300000));
        // A row with lost members must report failure, and a row without them must report success.
        QVERIFY2(*result == lost.isEmpty(), qPrintable(archive->lastError()));
        const QStringList extracted = writtenBelow(out);
        if (!written.isEmpty())
            QCOMPARE(extracted, written);
        // Every member that could be read is written; the failure names those that could not.
        const QStringList files = extracted.filter(QRegularExpression(QStringLiteral("[^/]$")));
        // files holds the extracted paths not ending in "/". Its size must be fileCount minus the
        // lost members, e.g. 3 − 1 = 2 for the oversized-size row.
        QCOMPARE(files.size(), fileCount - lost.size());
        for (const QString &name : lost) {
            QVERIFY2(archive->lastError().contains(name), qPrintable(archive->lastError()));
            // A lost name is looked for under "wrong-size/", the folder that multi-item rows
            // extract into.
            QVERIFY(!files.contains(QStringLiteral("wrong-size/") + name));
        }
    }

    // However many members stop the decoder, each fails alone and every
    // other one is written; the failure names the first of them and counts
    // the rest.
    void manyFailingMembersFailAlone_data()
    {
        // The condition becomes the body of broken(n) in the Python script. Each row breaks 150 of
        // the 1,150 members: 3 of every 23 over 50 cycles, n < 150, or n from 500 to 649.
        QTest::addColumn<QString>("bad"); // which of the 1,150 members are broken, a Python condition on n
        QTest::newRow("spread") << "n % 23 in (5, 11, 17)";
        QTest::newRow("first") << "n < 150";
        QTest::newRow("in a block") << "500 <= n < 650";
    }

    // Writes 1,150 deflated members and ORs 0x06 into the first data byte of each broken one,
    // which the script's comment marks as an invalid block type. Then it extracts everything and
    // checks that the other members are still written.
    void manyFailingMembersFailAlone()
    {
        QFETCH(QString, bad);
        const QByteArray zip = toolZip(QStringLiteral("broken = lambda n: ") + bad + QStringLiteral(R"(
import zipfile
with zipfile.ZipFile('made.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in range(1150):
        z.writestr('m%04d.txt' % n, 'member %d\n' % n * 20)
data = bytearray(open('made.zip', 'rb').read())
for n, member in enumerate(zipfile.ZipFile('made.zip').infolist()):
    if broken(n):
        data[member.header_offset + 30 + len(member.filename)] |= 0x06  # an invalid block type
open('made.zip', 'wb').write(data)
)"));
        // An empty array means python3 or the script failed.
        QVERIFY(!zip.isEmpty());
        // The folder is named from a hash of the condition, so each row writes to its own place.
        const QString folder = dir.filePath(QStringLiteral("many-") + QString::number(qHash(bad)));
        QVERIFY(QDir().mkpath(folder));
        const KLVArchive::Ref archive = archiveWritten(folder + QStringLiteral("/many.zip"), zip);
        QVERIFY(archive);
        QVERIFY2(archive->load(), qPrintable(archive->lastError()));
        QCOMPARE(int(archive->fileCount), 1150);
        std::optional<bool> result;
        archive->extractAll(folder + QStringLiteral("/out"), [&](bool success) { result = success; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 300000));
        QVERIFY(!*result);
        // The 1,150 top-level files are extracted under "many/", and 1,150 − 150 broken members =
        // 1,000 files written.
        QCOMPARE(writtenBelow(folder + QStringLiteral("/out/many")).size(), 1000);
        // With 150 members failing, "and 130 more" means the error lists 150 − 130 = 20 of them by
        // name.
        QVERIFY2(archive->lastError().contains(QStringLiteral("and 130 more")), qPrintable(archive->lastError()));
    }

    // A ZIP holding one stored name twice: in one form it is one path, whose
    // later entry wins; marked UTF-8 and not, or composed and decomposed, two
    // names. Each row runs open,
    // list, Extract All, and the extraction of every file shown: each name
    // shown is written, with its own entry's data, both ways.
    void namesStoredTwice_data()
    {
        // Each expected entry is "path=content". The path parts alone form the expected listing.
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QStringList>("written"); // file=data, below the extraction folder

        // The prefixes two, three and one end in "=" so a row can append the content it expects
        // under each name.
        const QByteArray cafe = QStringLiteral("café.txt").toUtf8();
        const QString two = QStringLiteral("café (2).txt=");
        const QString three = QStringLiteral("café (3).txt=");
        const QString one = QStringLiteral("café.txt=");
        // Two entries with identical bytes and marking are one path, and the later entry's data is
        // what gets written.
        QTest::newRow("marked alike: the later wins")
            << rawZip({{cafe, "first", 0x0800}, {cafe, "second", 0x0800}, {"b.txt", "b"}})
            << QStringList {QStringLiteral("b.txt=b"), one + "second"};
        // For ASCII bytes the marking makes no difference, so this is one name and the later,
        // unmarked entry wins.
        QTest::newRow("an ASCII name marked and not: one name")
            << rawZip({{"a.txt", "first", 0x0800}, {"a.txt", "second"}, {"b.txt", "b"}})
            << QStringList {QStringLiteral("a.txt=second"), QStringLiteral("b.txt=b")};
        // The two marked entries share "café.txt" and the third entry's data wins. The unmarked
        // entry is a second name and gets " (2)".
        QTest::newRow("marked, unmarked, marked again")
            << rawZip({{cafe, "one", 0x0800}, {cafe, "two"}, {cafe, "three", 0x0800}, {"b.txt", "b"}})
            << QStringList {QStringLiteral("b.txt=b"), two + "two", one + "three"};
        // Order decides which entry keeps the plain name. Here the unmarked entry comes first, so
        // the marked one gets " (2)".
        QTest::newRow("unmarked first") << rawZip({{cafe, "legacy"}, {"b.txt", "b"}, {cafe, "utf-8", 0x0800}})
                                        << QStringList {QStringLiteral("b.txt=b"), two + "utf-8", one + "legacy"};
        const Member present {"Pr\x84sentation.txt", "x", 0, 0};
        // Both DOS entries have the same bytes, so they are one path whose later data, "dos 2",
        // wins. That path reads like the earlier UTF-8 name, so it gets " (2)".
        QTest::newRow("a name that reads as another's, stored twice") << rawZip(
            {{cafe, "utf-8", 0x0800, 0}, {"caf\x82.txt", "dos 1", 0, 0}, {"caf\x82.txt", "dos 2", 0, 0}, present})
                                                                      << QStringList {
                                                                             two + "dos 2", one + "utf-8",
                                                                             QStringLiteral("Präsentation.txt=x")};
        // A name stored composed and decomposed: two names, whichever comes first.
        const QByteArray decomposed = QStringLiteral("café.txt").normalized(QString::NormalizationForm_D).toUtf8();
        // Composed and decomposed UTF-8 are different bytes for text that reads alike. They are
        // kept as two names, and the first keeps the plain name.
        QTest::newRow("composed and decomposed")
            << rawZip({{cafe, "composed", 0x0800}, {decomposed, "decomposed", 0x0800}, {"b.txt", "b"}})
            << QStringList {QStringLiteral("b.txt=b"), two + "decomposed", one + "composed"};
        // This is the previous row in reverse order: the decomposed form now comes first and keeps
        // the plain name.
        QTest::newRow("decomposed first")
            << rawZip({{decomposed, "decomposed", 0x0800}, {"b.txt", "b"}, {cafe, "composed", 0x0800}})
            << QStringList {QStringLiteral("b.txt=b"), two + "composed", one + "decomposed"};
        // By order of first appearance, the DOS name, the marked UTF-8 name and the unmarked bytes
        // get the plain name, " (2)" and " (3)" respectively.
        QTest::newRow("both forms after a name that reads alike")
            << rawZip({{"caf\x82.txt", "dos", 0, 0}, {cafe, "utf-8", 0x0800, 0}, {cafe, "legacy", 0, 0}, present})
            << QStringList {two + "utf-8", three + "legacy", one + "dos", QStringLiteral("Präsentation.txt=x")};
    }

    // Checks the listing, then Extract All, then extraction of every shown node. Both extractions
    // must give the same path=content pairs.
    void namesStoredTwice()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QStringList, written);
        // Sorted to match the sorted lists that shownPaths and writtenBelow return.
        written.sort();

        const QString folder = dir.filePath(QStringLiteral("twice-") + QString::number(qHash(QTest::currentDataTag())));
        QVERIFY(QDir().mkpath(folder));
        const KLVArchive::Ref archive = archiveWritten(folder + QStringLiteral("/twice.zip"), zip);
        QVERIFY(archive);
        QVERIFY2(archive->load(), qPrintable(archive->lastError()));
        QStringList files;
        // The part before "=" is the path. The listing must equal these paths exactly, with none
        // extra and none missing.
        for (const QString &entry : written)
            files << entry.section(u'=', 0, 0);
        QCOMPARE(shownPaths(archive->root), files);

        // Reads every file below the folder as "path=content" and skips folders, so each name and
        // its data are checked together.
        const auto writtenIn = [](const QString &out) {
            QStringList found;
            for (const QString &name : writtenBelow(out)) {
                QFile read(out + u'/' + name);
                if (!name.endsWith(u'/') && read.open(QIODevice::ReadOnly))
                    found << name + u'=' + QString::fromUtf8(read.readAll());
            }
            return found;
        };
        std::optional<bool> result;
        // Every row's archive has more than one top-level item, so Extract All writes below
        // "twice/", and the expected entries get that prefix.
        archive->extractAll(folder + QStringLiteral("/all"), [&](bool success) { result = success; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
        QVERIFY2(*result, qPrintable(archive->lastError()));
        QStringList inFolder;
        for (const QString &entry : written)
            inFolder << QStringLiteral("twice/") + entry;
        QCOMPARE(writtenIn(folder + QStringLiteral("/all")), inFolder);

        QList<KLVArchiveNodeRef> shown;
        // Each listed path is looked up again to get the node to extract.
        for (const QString &name : files)
            shown << archive->root->find(name);
        // result is reset so the wait below sees the second job's callback, not the first job's
        // value.
        result.reset();
        // The chosen extraction must write the names without the "twice/" prefix, so its output is
        // compared with written as it stands.
        archive->extractNodes(shown, folder + QStringLiteral("/chosen"), true, [&](bool success) { result = success; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
        QVERIFY2(*result, qPrintable(archive->lastError()));
        QCOMPARE(writtenIn(folder + QStringLiteral("/chosen")), written);
    }
};

// Runs the tests without a GUI application object. The moc include provides the Q_OBJECT code for
// a class declared in a .cpp file.
QTEST_GUILESS_MAIN(DamagedZipTest)
#include "DamagedZipTest.moc"
