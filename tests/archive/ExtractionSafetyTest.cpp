#include "KLVArchive.h"
#include "ProcessSetup.h"
#include "PythonFixtures.h"
#include "ZipDirectory.h"
#include "ZipMemberFaults.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <sys/stat.h>

namespace {

// Writes ZIP files member by member, every field under the test's control:
// write(path, members) with each member a dict of
//   name (bytes), central (the directory's name; default: name), data,
//   mode (Unix mode; default: a plain file), method (0 stored, 8 deflated),
//   size (uncompressed, for deflated data), packed (the compressed size the
//   directory records; default: the data's), at (where its local header is
//   recorded to lie; default: where it is written), written (default True:
//   False records it in the directory only), extra and central_extra (the
//   extra fields of its local header and of the directory), extra_size (the
//   length its local header gives its extra field; default: the field's);
// unicode_path(path) is an extra field naming a member by its Unicode path.
const char *zipWriter = R"(
import struct, zlib
def unicode_path(path):
    return struct.pack('<HHBI', 0x7075, 5 + len(path), 1, 0) + path
def write(path, members):
    body = b''; directory = b''
    for m in members:
        data = m.get('data', b''); method = m.get('method', 0)
        size = m.get('size', len(data)); crc = m.get('crc', zlib.crc32(data))
        name = m['name']; central = m.get('central', name)
        extra = m.get('extra', b''); central_extra = m.get('central_extra', b'')
        at = m.get('at', len(body))
        directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, method, 0, 0x21, crc,
                                 m.get('packed', len(data)), size, len(central), len(central_extra), 0, 0, 0,
                                 m.get('mode', 0o100644) << 16, at) + central + central_extra
        if m.get('written', True):
            body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x21, crc, len(data), size,
                                len(name), m.get('extra_size', len(extra))) + name + extra + data
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(members), len(members), len(directory), len(body), 0)
    open(path, 'wb').write(body + directory + end)
)";

bool python(const QString &folder, const QString &script)
{
    return runPython(folder, QString::fromUtf8(zipWriter) + script);
}

struct Extraction
{
    bool success = false;
    QString error;
};

// Opens, lists and extracts the whole archive into the folder.
std::optional<Extraction> extractAll(const QString &archivePath, const QString &destination)
{
    const KLVArchive::Ref archive = KLVArchive::open(archivePath);
    if (!archive || !archive->load())
        return std::nullopt;
    std::optional<bool> result;
    archive->extractAll(destination, [&](bool success) { result = success; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 60000))
        return std::nullopt;
    return Extraction {*result, archive->lastError()};
}

// Makes an archive with the script in the folder and extracts it whole into
// the folder's "out"; nothing when it cannot be made or the job never ends.
std::optional<Extraction> makeAndExtract(const QTemporaryDir &work, const QString &script, const QString &archiveName)
{
    if (!python(work.path(), script))
        return std::nullopt;
    return extractAll(work.filePath(archiveName), work.filePath(QStringLiteral("out")));
}

// The faults, one line each, in order.
QStringList described(const std::vector<ZipMemberFault> &faults)
{
    QStringList lines;
    for (const ZipMemberFault &fault : faults) {
        lines << QStringLiteral("member %1 %2 [%3, %4) %5 %6")
                     .arg(fault.member)
                     .arg(fault.kind == ZipMemberFault::Kind::renamed           ? "renamed"
                              : fault.kind == ZipMemberFault::Kind::overlapping ? "overlapping"
                                                                                : "special")
                     .arg(fault.begin)
                     .arg(fault.end)
                     .arg(QString::fromLatin1(fault.centralName), QString::fromLatin1(fault.localName));
    }
    lines.sort();
    return lines;
}

} // namespace

class ExtractionSafetyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ProcessSetup::prepare();
        ::umask(022);
    }

    void namesThatDoNotDecodeAreWrittenApart()
    {
        QTemporaryDir work;
        const std::optional<Extraction> result = makeAndExtract(work, QStringLiteral(R"(
write('names.zip', [dict(name=b'a\xff\xfe.txt', data=b'A'), dict(name=b'b\xff\xfe.txt', data=b'B'),
                    dict(name=b'c\x80\x81.txt', data=b'C'), dict(name=b'plain.txt', data=b'P')])
)"),
                                                                QStringLiteral("names.zip"));
        QVERIFY(result);
        QVERIFY2(result->success, qPrintable(result->error));
        // The listing shows them by the names they are written under.
        const KLVArchive::Ref archive = KLVArchive::open(work.filePath(QStringLiteral("names.zip")));
        QVERIFY(archive && archive->load());
        for (const char *name : {"a%FF%FE.txt", "b%FF%FE.txt", "c%80%81.txt"})
            QVERIFY2(archive->root->find(QString::fromLatin1(name)), name);
        QVERIFY(!archive->root->find(QStringLiteral("???")));
        const QMap<QString, QByteArray> expected {{QStringLiteral("names/a%FF%FE.txt"), "A"},
                                                  {QStringLiteral("names/b%FF%FE.txt"), "B"},
                                                  {QStringLiteral("names/c%80%81.txt"), "C"},
                                                  {QStringLiteral("names/plain.txt"), "P"}};
        QCOMPARE(filesBelow(work.filePath(QStringLiteral("out"))), expected);
    }

    void theLaterOfTwoEntriesForOnePathWins()
    {
        QTemporaryDir work;
        const std::optional<Extraction> result = makeAndExtract(work, QStringLiteral(R"(
write('twice.zip', [dict(name=b'same.txt', data=b'first'), dict(name=b'other.txt', data=b'other'),
                    dict(name=b'same.txt', data=b'second')])
)"),
                                                                QStringLiteral("twice.zip"));
        QVERIFY(result);
        QVERIFY2(result->success, qPrintable(result->error));
        const QMap<QString, QByteArray> expected {{QStringLiteral("twice/same.txt"), "second"},
                                                  {QStringLiteral("twice/other.txt"), "other"}};
        QCOMPARE(filesBelow(work.filePath(QStringLiteral("out"))), expected);
    }

    void specialFilesAreNeverMadeAndModesAreTamed_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("archiveName");
        QTest::newRow("tar") << QStringLiteral(R"(
import tarfile, io
with tarfile.open('special.tar', 'w', format=tarfile.GNU_FORMAT) as tar:
    for name, kind in [('chr', tarfile.CHRTYPE), ('blk', tarfile.BLKTYPE), ('fifo', tarfile.FIFOTYPE)]:
        info = tarfile.TarInfo(name); info.type = kind; info.mode = 0o666; info.devmajor = 1; info.devminor = 3
        tar.addfile(info)
    for name, mode in [('setuid', 0o4755), ('setgid', 0o2755), ('sticky', 0o1777), ('open', 0o777)]:
        info = tarfile.TarInfo(name); info.size = 1; info.mode = mode; tar.addfile(info, io.BytesIO(b'x'))
)") << QStringLiteral("special.tar");
        QTest::newRow("zip") << QStringLiteral(R"(
write('special.zip', [dict(name=b'chr', mode=0o20666),
                      dict(name=b'setuid', data=b'x', mode=0o104755), dict(name=b'setgid', data=b'x', mode=0o102755),
                      dict(name=b'sticky', data=b'x', mode=0o101777), dict(name=b'open', data=b'x', mode=0o100777)])
)") << QStringLiteral("special.zip");
    }

    void specialFilesAreNeverMadeAndModesAreTamed()
    {
        QFETCH(QString, script);
        QFETCH(QString, archiveName);
        QTemporaryDir work;
        const std::optional<Extraction> result = makeAndExtract(work, script, archiveName);
        // The rest is extracted; the job says what was not.
        QVERIFY(result && !result->success);
        QVERIFY2(result->error.contains(QLatin1String("not extracted")), qPrintable(result->error));

        const QString folder = work.filePath(QStringLiteral("out/special/"));
        QStringList made = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        made.sort();
        QCOMPARE(made, (QStringList {"open", "setgid", "setuid", "sticky"}));
        for (const QString &name : std::as_const(made)) {
            struct stat info
            {
            };
            QCOMPARE(::lstat(QFile::encodeName(folder + name).constData(), &info), 0);
            QVERIFY(S_ISREG(info.st_mode));
            QCOMPARE(info.st_mode & 07777, mode_t(0755));
        }
    }

    void aMemberStoredUnderAnotherNameIsRefused_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        // With another file beside it, and alone, where the item becomes the
        // extraction's folder and a name would be cut by its length.
        QTest::newRow("same length") << QStringLiteral("dict(name=b'invoice.run', central=b'invoice.pdf', data=b'#!'), "
                                                       "dict(name=b'fine.txt', data=b'fine')")
                                     << QStringLiteral("invoice.pdf") << QStringLiteral("invoice.run");
        QTest::newRow("longer") << QStringLiteral(
            "dict(name=b'invoice.pdf.desktop', central=b'invoice.pdf', data=b'[D]'), "
            "dict(name=b'fine.txt', data=b'fine')")
                                << QStringLiteral("invoice.pdf") << QStringLiteral("invoice.pdf.desktop");
        QTest::newRow("alone") << QStringLiteral(
            "dict(name=b'innocent.txt/ned.txt', central=b'innocent.txt', data=b'x')")
                               << QStringLiteral("innocent.txt") << QStringLiteral("innocent.txt/ned.txt");
    }

    void aMemberStoredUnderAnotherNameIsRefused()
    {
        QFETCH(QString, members);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        QTemporaryDir work;
        const std::optional<Extraction> result = makeAndExtract(
            work, QStringLiteral("write('names.zip', [%1])").arg(members), QStringLiteral("names.zip"));
        QVERIFY(result && !result->success);
        QVERIFY2(result->error.contains(shown) && result->error.contains(stored), qPrintable(result->error));
        const QStringList written = filesBelow(work.filePath(QStringLiteral("out"))).keys();
        QVERIFY2(written.isEmpty() || written == QStringList {QStringLiteral("names/fine.txt")},
                 qPrintable(written.join(u',')));

        // A preview of the listed item refuses it the same way.
        const QString archivePath = work.filePath(QStringLiteral("names.zip"));
        const KLVArchive::Ref archive = KLVArchive::open(archivePath);
        QVERIFY(archive && archive->load());
        const KLVArchiveNodeRef node = archive->root->find(shown);
        QVERIFY(node);
        std::optional<bool> previewed;
        archive->preview({node}, [&](bool success) { previewed = success; });
        QVERIFY(QTest::qWaitFor([&] { return previewed.has_value(); }, 60000));
        QVERIFY(!*previewed);
        QVERIFY2(archive->lastError().contains(stored), qPrintable(archive->lastError()));
        QVERIFY(!QFile::exists(archive->previewPath(node)));

        // Removing the other file would copy the member under its stored
        // name: the rewrite is refused and the archive left as it was.
        if (const KLVArchiveNodeRef fine = archive->root->find(QStringLiteral("fine.txt"))) {
            QFile file(archivePath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray before = file.readAll();
            file.close();
            std::optional<bool> removed;
            archive->removeNodes({fine}, [&](bool success) { removed = success; });
            QVERIFY(QTest::qWaitFor([&] { return removed.has_value(); }, 60000));
            QVERIFY(!*removed);
            QVERIFY2(archive->lastError().contains(stored), qPrintable(archive->lastError()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
        }
    }

    // A member whose Unix mode makes it a named pipe (which the library
    // lists as a plain file) is refused like a device, by name; the rest is
    // written.
    void aMemberStoredAsANamedPipeIsRefused()
    {
        QTemporaryDir work;
        const std::optional<Extraction> result = makeAndExtract(
            work,
            QStringLiteral(
                "write('fifo.zip', [dict(name=b'pipe', mode=0o010666), dict(name=b'fine.txt', data=b'fine'), "
                "dict(name=b'piped', mode=0o010600, data=b'read from a pipe')])"),
            QStringLiteral("fifo.zip"));
        QVERIFY(result && !result->success);
        QVERIFY2(result->error.contains(QLatin1String("named pipes")) && result->error.contains(QLatin1String("pipe")),
                 qPrintable(result->error));
        // What zip stores from its standard input has the mode of a pipe and
        // data: it is a file.
        QCOMPARE(filesBelow(work.filePath(QStringLiteral("out"))).keys(),
                 (QStringList {QStringLiteral("fifo/fine.txt"), QStringLiteral("fifo/piped")}));
    }

    void membersSharingTheirDataAreRefused()
    {
        // A stored member whose data hold a second member's local header and
        // its deflated data: 4 MB declared in a file of a few kilobytes, read
        // twice over (the pattern that lets a small file inflate without end).
        QTemporaryDir work;
        const std::optional<Extraction> result = makeAndExtract(work, QStringLiteral(R"(
zeros = b'\0' * (4 << 20)
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
kernel = packer.compress(zeros) + packer.flush()
inner = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, zlib.crc32(zeros), len(kernel), len(zeros),
                    5, 0) + b'b.bin' + kernel
write('bomb.zip', [dict(name=b'a.bin', data=inner),
                   dict(name=b'b.bin', data=kernel, method=8, size=len(zeros), crc=zlib.crc32(zeros), at=35,
                        written=False),
                   dict(name=b'fine.txt', data=b'fine')])
)"),
                                                                QStringLiteral("bomb.zip"));
        QVERIFY(result && !result->success);
        // Both members that share the data are named.
        QVERIFY2(result->error.contains(QLatin1String("zip bomb")) && result->error.contains(QLatin1String("a.bin"))
                     && result->error.contains(QLatin1String("b.bin")),
                 qPrintable(result->error));
        QCOMPARE(filesBelow(work.filePath(QStringLiteral("out"))).keys(),
                 QStringList {QStringLiteral("bomb/fine.txt")});
    }

    // The faults of a few members are worked out from their local headers
    // and those of the members whose bytes could reach theirs: they must be
    // the faults the scan of every member finds for them.
    void theFaultsOfSomeMembersAreTheWholeScans_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<int>("faulty"); // how many members the whole scan finds at fault
        QTest::newRow("sound") << QStringLiteral("dict(name=b'a.txt', data=b'a' * 10), dict(name=b'b.txt', data=b'b'), "
                                                 "dict(name=b'c.txt', data=b'c')")
                               << 0;
        QTest::newRow("renamed") << QStringLiteral("dict(name=b'invoice.run', central=b'invoice.pdf', data=b'#!'), "
                                                   "dict(name=b'fine.txt', data=b'fine')")
                                 << 1;
        QTest::newRow("Unicode path in the directory only")
            << QStringLiteral("dict(name=b'a.txt', central_extra=unicode_path(b'b.txt'), data=b'a'), "
                              "dict(name=b'c.txt', data=b'c')")
            << 1;
        QTest::newRow("Unicode paths that differ") << QStringLiteral(
            "dict(name=b'a.txt', extra=unicode_path(b'x.txt'), central_extra=unicode_path(b'y.txt')), "
            "dict(name=b'c.txt', data=b'c')") << 1;
        QTest::newRow("two members at one place")
            << QStringLiteral("dict(name=b'a.bin', data=b'x' * 40), dict(name=b'b.bin', at=0, written=False), "
                              "dict(name=b'c.txt', data=b'c')")
            << 2;
        QTest::newRow("a member inside another's data")
            << QStringLiteral("dict(name=b'a.bin', data=struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, 0, "
                              "4, 4, 5, 0) + b'b.bin' + b'data'), "
                              "dict(name=b'b.bin', data=b'data', at=35, written=False), dict(name=b'c.txt', data=b'c')")
            << 2;
        QTest::newRow("a local extra field running into the next member")
            << QStringLiteral("dict(name=b'a.txt', data=b'aaaa', extra_size=100), "
                              "dict(name=b'b.txt', data=b'b' * 200), dict(name=b'c.txt', data=b'c')")
            << 2;
        // A size running past the members fails its member alone: the
        // others lie whole where they are.
        QTest::newRow("a size reaching far past the next members")
            << QStringLiteral("dict(name=b'big.bin', data=b'z', packed=300000), "
                              "dict(name=b'pad.bin', data=bytes(200000)), dict(name=b'last.txt', data=b'l')")
            << 1;
        QTest::newRow("a ZIP64 size beyond any file")
            << QStringLiteral("dict(name=b'huge.bin', data=b'h', packed=0xFFFFFFFF, "
                              "central_extra=struct.pack('<HHQ', 1, 8, 1 << 62)), dict(name=b'b.txt', data=b'b')")
            << 1;
        QTest::newRow("a ZIP64 local header offset at the largest a file can have") << QStringLiteral(
            "dict(name=b'a.txt', data=b'a'), dict(name=b'far.txt', at=0xFFFFFFFF, written=False, "
            "central_extra=struct.pack('<HHQ', 1, 8, (1 << 63) - 10)), dict(name=b'c.txt', data=b'c')")
                                                                                    << 0;
        QTest::newRow("a local header past the end")
            << QStringLiteral("dict(name=b'a.txt', data=b'a'), dict(name=b'gone.txt', at=1 << 20, written=False), "
                              "dict(name=b'c.txt', data=b'c')")
            << 0;
    }

    void theFaultsOfSomeMembersAreTheWholeScans()
    {
        QFETCH(QString, members);
        QFETCH(int, faulty);
        QTemporaryDir work;
        QVERIFY(python(work.path(), QStringLiteral("write('a.zip', [%1])").arg(members)));
        const QString path = work.filePath(QStringLiteral("a.zip"));
        const std::optional<ZipMemberFaults> whole = ZipMemberFaults::read(QFile::encodeName(path).toStdString());
        QVERIFY(whole);
        QSet<size_t> atFault;
        for (const ZipMemberFault &fault : whole->faults())
            atFault.insert(fault.member);
        QCOMPARE(int(atFault.size()), faulty);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<ZipDirectory> directory = readZipDirectory(file);
        QVERIFY(directory);
        const auto count = unsigned(directory->entries.size());
        // Every choice of members.
        for (unsigned choice = 1; choice < 1u << count; ++choice) {
            ZipMemberPlaces chosen;
            for (unsigned member = 0; member < count; ++member) {
                if (choice & (1u << member))
                    chosen.note(member, directory->entries.at(member));
            }
            const std::optional<ZipMemberFaults> few = ZipMemberFaults::readOf(file, chosen);
            QVERIFY(few);
            std::vector<ZipMemberFault> expected;
            std::copy_if(whole->faults().cbegin(), whole->faults().cend(), std::back_inserter(expected),
                         [&](const ZipMemberFault &fault) { return choice & (1u << fault.member); });
            QCOMPARE(described(few->faults()), described(expected));
        }
    }
};

QTEST_GUILESS_MAIN(ExtractionSafetyTest)
#include "ExtractionSafetyTest.moc"
