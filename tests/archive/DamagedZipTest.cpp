#include "KLVArchive.h"
#include "KLVArchiveNode.h"
#include "ProcessSetup.h"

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

namespace {

quint32 crc32Of(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// One stored member as a raw writer puts it: every field the cases bend is
// here.
struct Member
{
    QByteArray name {};
    QByteArray data {};
    quint16 flags = 0;
    quint8 system = 3; // who made it: 0 MS-DOS, 3 Unix
    QByteArray extra {};
    bool extraInLocal = true; // else in the directory's header only
    std::optional<quint64> declaredSize {}; // in a ZIP64 field of the directory, instead of the data's
};

// A ZIP of stored members; `patchEnd` may bend the end record (at offset 0 of
// what it is given) before it is written.
QByteArray rawZip(const QList<Member> &members, const std::function<void(char *end)> &patchEnd = {})
{
    QByteArray out;
    QByteArray directory;
    const auto put16
        = [](QByteArray &bytes, quint16 value) { bytes.append(char(value & 0xFF)).append(char(value >> 8)); };
    const auto put32 = [&](QByteArray &bytes, quint32 value) {
        put16(bytes, quint16(value));
        put16(bytes, quint16(value >> 16));
    };
    for (const Member &member : members) {
        const quint32 at = quint32(out.size());
        const quint32 crc = crc32Of(member.data);
        const bool folder = member.name.endsWith('/');
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, member.flags);
        put16(out, 0); // stored
        put16(out, 0x6000);
        put16(out, 0x5A21);
        put32(out, crc);
        put32(out, quint32(member.data.size()));
        put32(out, quint32(member.data.size()));
        put16(out, quint16(member.name.size()));
        const QByteArray localExtra = member.extraInLocal ? member.extra : QByteArray();
        put16(out, quint16(localExtra.size()));
        out += member.name + localExtra + member.data;

        QByteArray extra = member.extra;
        if (member.declaredSize) {
            put16(extra, 0x0001);
            put16(extra, 16);
            for (int n = 0; n < 2; ++n) {
                put32(extra, quint32(*member.declaredSize));
                put32(extra, quint32(*member.declaredSize >> 32));
            }
        }
        put32(directory, 0x02014B50);
        put16(directory, quint16(member.system << 8 | 20));
        put16(directory, 20);
        put16(directory, member.flags);
        put16(directory, 0);
        put16(directory, 0x6000);
        put16(directory, 0x5A21);
        put32(directory, crc);
        put32(directory, member.declaredSize ? 0xFFFFFFFF : quint32(member.data.size()));
        put32(directory, member.declaredSize ? 0xFFFFFFFF : quint32(member.data.size()));
        put16(directory, quint16(member.name.size()));
        put16(directory, quint16(extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, member.system == 3 ? (folder ? 040755u : 0100644u) << 16 : (folder ? 0x10u : 0x20u));
        put32(directory, at);
        directory += member.name + extra;
    }
    const quint32 directoryAt = quint32(out.size());
    out += directory;
    QByteArray end;
    put32(end, 0x06054B50);
    put32(end, 0);
    put16(end, quint16(members.size()));
    put16(end, quint16(members.size()));
    put32(end, quint32(directory.size()));
    put32(end, directoryAt);
    put16(end, 0);
    if (patchEnd)
        patchEnd(end.data());
    return out + end;
}

// A Unicode path extra field for the name (version 1, the CRC of the stored name).
QByteArray unicodePath(const QByteArray &storedName, const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    QByteArray field(9, '\0');
    qToLittleEndian<quint16>(0x7075, field.data());
    qToLittleEndian<quint16>(quint16(5 + utf8.size()), field.data() + 2);
    field[4] = 1;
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
    QTemporaryDir work;
    QProcess python;
    python.setWorkingDirectory(work.path());
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return {};
    QFile made(work.filePath(QStringLiteral("made.zip")));
    return made.open(QIODevice::ReadOnly) ? made.readAll() : QByteArray();
}

// Every path below a folder, folders ending with "/", sorted.
QStringList writtenBelow(const QString &folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        paths << QDir(folder).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    paths.sort();
    return paths;
}

// Every path the tree shows, folders ending with "/", sorted.
QStringList shownPaths(const KLVArchiveNodeRef &root)
{
    QStringList paths;
    std::function<void(const KLVArchiveNodeRef &)> walk = [&](const KLVArchiveNodeRef &node) {
        for (const KLVArchiveNodeRef &child : node->children()) {
            paths << child->path().value_or(QString()) + (child->isFolder() ? QStringLiteral("/") : QString());
            walk(child);
        }
    };
    walk(root);
    for (QString &path : paths) {
        if (path.endsWith(QStringLiteral("//")))
            path.chop(1);
    }
    paths.sort();
    return paths;
}

} // namespace

class DamagedZipTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        ProcessSetup::prepare();
        QVERIFY(dir.isValid());
    }

    // Each row runs the program's own path: open, list, extract everything.
    void zipsAreListedAndExtractedWhole_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QStringList>("shown"); // empty: not compared (too many)
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<QStringList>("lost"); // the members not written, named in the failure; none: a success
        QTest::addColumn<QStringList>("written"); // below the extraction folder; empty: not compared
        QTest::addColumn<QString>("password");

        const QList<Member> three {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}};
        const QStringList threeNames {"a.txt", "b.txt", "c.txt"};
        const QStringList threeWritten {"wrong-size/", "wrong-size/a.txt", "wrong-size/b.txt", "wrong-size/c.txt"};

        QTest::newRow("end record's directory size too small")
            << rawZip(three, [](char *end) { qToLittleEndian<quint32>(10, end + 12); }) << threeNames << 3
            << QStringList() << threeWritten << QString();

        QList<Member> many;
        for (int n = 0; n < 70000; ++n)
            many.append({QByteArray("f") + QByteArray::number(n), QByteArray()});
        QTest::newRow("70,000 entries, the count wrapped")
            << rawZip(many) << QStringList() << 70000 << QStringList() << QStringList() << QString();

        QList<Member> oversized = three;
        oversized[1].declaredSize = quint64(std::numeric_limits<qint64>::max());
        QTest::newRow("ZIP64 size beyond the archive")
            << rawZip(oversized) << threeNames << 3 << QStringList {QStringLiteral("b.txt")} << QStringList()
            << QString();

        const QString chinese = QStringLiteral("中文文件名测试");
        QTest::newRow("GBK names flagged UTF-8")
            << rawZip({{encoded("GBK", chinese + QStringLiteral(".txt")), "one", 0x0800, 0},
                       {encoded("GBK", QStringLiteral("报告文档.txt")), "two", 0x0800, 0}})
            << QStringList {chinese + QStringLiteral(".txt"), QStringLiteral("报告文档.txt")} << 2 << QStringList()
            << QStringList {QStringLiteral("wrong-size/"),
                            QStringLiteral("wrong-size/") + chinese + QStringLiteral(".txt"),
                            QStringLiteral("wrong-size/报告文档.txt")}
            << QString();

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

        // A UTF-8 name and a DOS name that read alike: both shown, both written.
        // A UTF-8 name and a legacy name that read alike: both shown, both
        // written, under the same distinct names.
        const QStringList meeting {QStringLiteral("中文文件 (2).txt"), QStringLiteral("中文文件.txt")};
        QTest::newRow("names that meet once decoded")
            << rawZip({{QStringLiteral("中文文件.txt").toUtf8(), "utf-8", 0x0800},
                       {encoded("GBK", QStringLiteral("中文文件.txt")), "gbk"}})
            << meeting << 2 << QStringList()
            << QStringList {QStringLiteral("wrong-size/"), QStringLiteral("wrong-size/") + meeting[0],
                            QStringLiteral("wrong-size/") + meeting[1]}
            << QString();
        QTest::newRow("names from DOS that meet once decoded") << rawZip(
            {{"caf\xC3\xA9.txt", "utf-8", 0x0800, 0}, {"caf\x82.txt", "dos", 0, 0}, {"Pr\x84sentation.txt", "x", 0, 0}})
                                                               << QStringList {QStringLiteral("Präsentation.txt"),
                                                                               QStringLiteral("café (2).txt"),
                                                                               QStringLiteral("café.txt")}
                                                               << 3 << QStringList() << QStringList() << QString();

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

    void zipsAreListedAndExtractedWhole()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QStringList, shown);
        QFETCH(int, fileCount);
        QFETCH(QStringList, lost);
        QFETCH(QStringList, written);
        QFETCH(QString, password);

        const QString row = QString::fromUtf8(QTest::currentDataTag());
        const QString folder = dir.filePath(QString::number(qHash(row)));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/wrong-size.zip");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(zip) == zip.size());
        file.close();

        const KLVArchive::Ref archive = KLVArchive::open(path);
        QVERIFY(archive);
        QVERIFY2(archive->load(), qPrintable(archive->lastError()));
        QCOMPARE(int(archive->fileCount), fileCount);
        if (!shown.isEmpty())
            QCOMPARE(shownPaths(archive->root), shown);
        if (!password.isEmpty()) {
            archive->setPassword(password);
            QVERIFY2(!archive->needsPassword(), qPrintable(archive->lastError()));
        }

        const QString out = folder + QStringLiteral("/out");
        std::optional<bool> result;
        archive->extractAll(out, [&](bool success) { result = success; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 300000));
        QVERIFY2(*result == lost.isEmpty(), qPrintable(archive->lastError()));
        const QStringList extracted = writtenBelow(out);
        if (!written.isEmpty())
            QCOMPARE(extracted, written);
        // Every member that could be read is written; the failure names those that could not.
        const QStringList files = extracted.filter(QRegularExpression(QStringLiteral("[^/]$")));
        QCOMPARE(files.size(), fileCount - lost.size());
        for (const QString &name : lost) {
            QVERIFY2(archive->lastError().contains(name), qPrintable(archive->lastError()));
            QVERIFY(!files.contains(QStringLiteral("wrong-size/") + name));
        }
    }
};

QTEST_GUILESS_MAIN(DamagedZipTest)
#include "DamagedZipTest.moc"
