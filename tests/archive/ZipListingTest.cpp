/*
 * Checks that detection's listing of a ZIP matches, entry for entry, what the archive library
 * reports when it reads the local headers itself. Each data row names a kind of ZIP that the
 * embedded python script builds with zip, 7zz, python's zipfile or hand-packed records. The test
 * makes the file and checks whether listZipDirectory takes it on its own. It then runs
 * carchive_detect and carchive_list on separate CArchive records and compares their entries,
 * counts, archive comment, encrypted flag and the encryption method a rewrite needs. Every row
 * writes into one shared temporary folder, so each archive is deleted when its row ends.
 */
#include "ZipListing.h"
#include "CArchive.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes a ZIP of the named kind with the tool that kind is made by.
const char *makeZipScript = R"py(
import os, struct, subprocess, sys, zipfile, zlib

kind, out, work = sys.argv[1], sys.argv[2], sys.argv[3]
os.chdir(work)

def files():
    os.makedirs('tree/dir/empty', exist_ok=True)
    for name, data, mode in [('tree/a.txt', b'alpha\n' * 50, 0o644), ('tree/dir/run.sh', b'#!/bin/sh\n', 0o755),
                             ('tree/dir/ro.txt', b'keep', 0o444), ('tree/empty.txt', b'', 0o600),
                             ('tree/caf\u00e9 \u00f1.txt', os.urandom(3000), 0o644)]:
        with open(name, 'wb') as f:
            f.write(data)
        os.chmod(name, mode)
        os.utime(name, (1700000000, 1600000000 + len(data)))

def run(*args, stdin=None, stdout=subprocess.DEVNULL):
    subprocess.run(args, check=True, input=stdin, stdout=stdout, stderr=subprocess.DEVNULL)

def swap_names(path, swaps):
    data = open(path, 'rb').read()
    for placeholder, raw in swaps:
        assert data.count(placeholder) == 2
        data = data.replace(placeholder, raw)
    open(path, 'wb').write(data)

if kind in ('zip', 'zip-prefix', 'zip-prefix-adjusted'):
    files()
    run('zip', '-q', '-r', '-c', '-z', out, 'tree', stdin=b'first\n' + b'\n' * 7 + b'Archive note\n')
    if kind != 'zip':
        data = open(out, 'rb').read()
        open(out, 'wb').write(b'#!/bin/sh\necho self-extracting\nexit 0\n' + bytes(4000) + data)
        if kind == 'zip-prefix-adjusted':
            run('zip', '-q', '-A', out)
elif kind == 'zip-stream':
    files()
    with open(out, 'wb') as f:
        run('zip', '-q', '-r', '-', 'tree', stdout=f)
elif kind == 'zipfile':
    swaps = []
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        def add(name, data=b'data', system=3, attributes=0o100644 << 16, comment=b'', date=(2021, 6, 5, 14, 30, 12)):
            if isinstance(name, bytes):
                placeholder = '\x7f' * len(name)
                swaps.append((placeholder.encode(), name))
                name = placeholder
            info = zipfile.ZipInfo(name, date)
            info.create_system = system
            info.external_attr = attributes
            info.comment = comment
            z.writestr(info, data)
        add('plain.txt', b'x' * 1000, comment=b'about plain')
        add('folder/', b'', attributes=(0o40755 << 16) | 0x10)
        add('folder/caf\u00e9.txt', comment=b'accent')
        add('dos folder', b'', system=0, attributes=0x10)
        add('dos read-only.txt', system=0, attributes=0x01)
        add('dos plain.txt', system=0, attributes=0x20)
        add('other system.txt', system=11, attributes=0)
        add('no mode.txt', attributes=0)
        add('odd/', b'', attributes=0o100600 << 16)
        add('plain.txt', b'again', comment=b'second plain')
        add(b'latin caf\xe9.txt')
        add(b'cp437 \x82t\x82.txt')
        add('old.txt', date=(1985, 1, 1, 0, 0, 0))
        z.comment = b'python made'
    swap_names(out, swaps)
elif kind == 'zipfile-link':
    with zipfile.ZipFile(out, 'w') as z:
        z.writestr('target.txt', b'text')
        info = zipfile.ZipInfo('link')
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, b'target.txt')
elif kind == 'zipfile-decomposed':
    with zipfile.ZipFile(out, 'w') as z:
        z.writestr('cafe\u0301 nfd.txt', b'composed by the library')
elif kind == '7zz-aes':
    files()
    run('7zz', 'a', '-tzip', '-mem=AES256', '-pSecret', out, 'tree')
elif kind == '7zz-mixed-encryption':
    files()
    run('7zz', 'a', '-tzip', '-mem=ZipCrypto', '-pSecret', out, 'tree/a.txt')
    run('7zz', 'a', '-tzip', '-mem=AES128', '-pSecret', out, 'tree/dir/ro.txt')
elif kind == 'zip64-entries':
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
        for i in range(70000):
            z.writestr('d%d/f%05d' % (i // 1000, i), b'')
elif kind == 'zip64-offsets':
    # A stored member of 4.1 GiB of zeros, left as a hole, then a small one
    # beyond 4 GiB; every size and offset of the first in ZIP64 fields.
    big, name1, name2 = 4400000000, b'big.bin', b'after.txt'
    crc_big = 0
    with open(out, 'wb') as f:
        local1 = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x5a8d, crc_big, 0xffffffff, 0xffffffff,
                             len(name1), 20) + name1 + struct.pack('<HHQQ', 1, 16, big, big)
        f.write(local1)
        f.seek(len(local1) + big)
        off2 = f.tell()
        data2 = b'after the hole'
        f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x5a8d, zlib.crc32(data2), len(data2),
                            len(data2), len(name2), 0) + name2 + data2)
        start = f.tell()
        cd = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x32d, 45, 0, 0, 0, 0x5a8d, crc_big, 0xffffffff,
                         0xffffffff, len(name1), 20, 0, 0, 0, 0o100644 << 16, 0) + name1 + struct.pack('<HHQQ', 1, 16, big, big)
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x32d, 45, 0, 0, 0, 0x5a8d, zlib.crc32(data2), len(data2),
                          len(data2), len(name2), 12, 0, 0, 0, 0o100644 << 16, 0xffffffff) + name2 + struct.pack('<HHQ', 1, 8, off2)
        f.write(cd)
        end64 = f.tell()
        f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 2, 2, len(cd), start))
        f.write(struct.pack('<IIQI', 0x07064b50, 0, end64, 1))
        f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(cd), 0xffffffff, 0))
elif kind == 'reordered':
    # The directory lists the members in another order than they lie in.
    with zipfile.ZipFile(out, 'w') as z:
        for name in ('one', 'two', 'three'):
            z.writestr(name, name.encode())
    data = open(out, 'rb').read()
    e = data.rindex(b'PK\x05\x06')
    size, offset = struct.unpack('<II', data[e + 12:e + 20])
    headers, at = [], offset
    while at < offset + size:
        n, x, c = struct.unpack('<HHH', data[at + 28:at + 34])
        headers.append(data[at:at + 46 + n + x + c])
        at += 46 + n + x + c
    open(out, 'wb').write(data[:offset] + b''.join(reversed(headers)) + data[offset + size:])
)py";

// Runs the script through python3 -c with the kind, the output path and a work folder as
// sys.argv[1..3]. The script changes into the work folder, so its tree/ files land there and not
// beside the zip. The ten-minute wait allows for the 70,000-entry and 4.1 GiB kinds. Because run()
// uses check=True, a failing tool or a failed assert in swap_names ends the script non-zero, and
// this returns false.
bool makeZip(const QString &kind, const QString &path, const QString &work)
{
    QProcess process;
    process.start(QStringLiteral("python3"),
                  {QStringLiteral("-c"), QString::fromUtf8(makeZipScript), kind, path, work});
    // waitForFinished is also false when python3 could not be started, so a missing interpreter
    // fails the same way as a timeout, a crash or a non-zero exit.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Only python's own traceback can appear here, because the script sends the tools' stderr
        // to DEVNULL.
        qWarning().noquote() << process.readAllStandardError();
        return false;
    }
    return true;
}

// Everything a listing says of an entry, on one line.
QByteArray line(const CArchiveEntry &entry)
{
    // An absent optional prints as "-" and a present one as hex, so an absent comment and an empty
    // comment (whose hex is empty) give different lines.
    const auto optional = [](const std::optional<std::string> &text) {
        return text ? QByteArray::fromStdString(*text).toHex() : QByteArray("-");
    };
    // The pathname goes out as hex, so names with spaces, non-UTF-8 bytes or combining accents
    // compare byte for byte and cannot break the line into extra fields. Numbers are widened to
    // qint64, and the mode is printed in octal, so a mode of 0o100644 shows as 100644.
    return QByteArray::fromStdString(entry.pathname).toHex() + ' ' + QByteArray::number(qint64(entry.size)) + ' '
        + QByteArray::number(qint64(entry.packedSize)) + ' ' + QByteArray::number(qint64(entry.createTime)) + ' '
        + QByteArray::number(qint64(entry.modifyTime)) + ' ' + QByteArray::number(entry.mode, 8) + ' '
        + QByteArray::number(entry.encrypted) + ' ' + optional(entry.comment) + ' ' + optional(entry.hardlink) + ' '
        + optional(entry.symlink);
}

// Holds a copy of what one listing run left in a CArchive, taken before the record is freed.
struct Listed
{
    std::vector<CArchiveEntry> entries;
    std::optional<std::string> comment;
    uint32_t files = 0;
    uint32_t folders = 0;
    // Filled only from detection; libraryListed leaves it 0 because the test derives the library's
    // answer from the per-entry flags instead.
    int32_t encrypted = 0;
    // What a rewrite learns of the encryption from detection's reading.
    std::optional<std::string> zipEncryption;
};

// Detection, which lists a ZIP from its directory where it can.
std::optional<Listed> detected(const QString &path)
{
    CArchive *record = carchive_new(QFile::encodeName(path).constData());
    std::optional<Listed> listed;
    // A successful detection is not enough: _listingComplete must also be set. Otherwise the
    // result stays empty, QVERIFY(ours) fails, and a detection that stopped short of a full
    // listing is caught.
    if (carchive_detect(record) == 0 && record->_listingComplete)
        listed = Listed {record->entries,     record->comment,   record->fileCount,
                         record->folderCount, record->encrypted, record->_listedZipEncryption};
    // The entries were copied into the Listed value by the aggregate initialisation, so they
    // outlive the freed record.
    carchive_free(&record);
    return listed;
}

// The archive library's own listing, header by header.
std::optional<Listed> libraryListed(const QString &path)
{
    CArchive *record = carchive_new(QFile::encodeName(path).constData());
    std::optional<Listed> listed;
    // Comment, encrypted count and method are left empty here, because only detection supplies
    // them.
    if (carchive_list(record) == 0)
        listed = Listed {record->entries, std::nullopt, record->fileCount, record->folderCount, 0, std::nullopt};
    carchive_free(&record);
    return listed;
}

} // namespace

// dir is created once for the test object; it holds every generated zip and a work-XXXXXX
// subfolder per row.
class ZipListingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Every row writes into dir, so a failed creation stops the run before any row.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Each row gives the generator kind, whether listZipDirectory should list it alone, the
    // archive comment expected from detection (empty meaning none), and the entry count.
    void directoryListingMatchesTheLibrarys_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fromDirectory"); // false: left to the library
        QTest::addColumn<QByteArray>("archiveComment");
        QTest::addColumn<int>("entries");

        // The 8 entries are tree/, tree/dir/ and tree/dir/empty/ plus the five files the script
        // writes. The eight stdin lines before "Archive note" go to the -c entry comments, one per
        // entry, so only the last line becomes the archive comment.
        QTest::newRow("zip: folders, modes, times, UTF-8 names, comments")
            << "zip" << true << QByteArray("Archive note") << 8;
        // When zip writes to a pipe it cannot seek back, so sizes and CRCs follow each member's
        // data. No -z is given, so no archive comment is expected.
        QTest::newRow("zip to a pipe: data descriptors") << "zip-stream" << true << QByteArray() << 8;
        // The shell stub and 4000 zero bytes are put in front of an ordinary zip, and the stored
        // offsets still count from the old start.
        QTest::newRow("self-extractor prefix") << "zip-prefix" << true << QByteArray("Archive note") << 8;
        // zip -A rewrites the offsets to include the prefix, so both ways of counting offsets are
        // covered.
        QTest::newRow("self-extractor prefix, offsets adjusted")
            << "zip-prefix-adjusted" << true << QByteArray("Archive note") << 8;
        // The 13 entries include plain.txt twice. Two names are written as placeholder bytes, and
        // swap_names replaces each of them in the file by raw bytes. It asserts two hits per
        // placeholder: local header and directory.
        QTest::newRow("zipfile: MS-DOS attributes, other systems, legacy names, duplicates")
            << "zipfile" << true << QByteArray("python made") << 13;
        // The name uses a combining accent; line() compares the raw bytes, so any change of normal
        // form shows as a mismatch.
        QTest::newRow("zipfile: a decomposed UTF-8 name") << "zipfile-decomposed" << true << QByteArray() << 1;
        // This is the only row listZipDirectory is expected to decline: a Unix symlink member
        // whose data is its target. Detection must still give the library's answer, including the
        // symlink field.
        QTest::newRow("zipfile: a link") << "zipfile-link" << false << QByteArray() << 2;
        QTest::newRow("7zz: AES") << "7zz-aes" << true << QByteArray() << 8;
        QTest::newRow("7zz: traditional and AES encryption mixed")
            << "7zz-mixed-encryption" << true << QByteArray() << 2;
        // 70,000 entries are more than a classic end record can count (65,535), so python writes
        // ZIP64 end records.
        QTest::newRow("ZIP64: 70,000 entries") << "zip64-entries" << true << QByteArray() << 70000;
        // Hand-packed: the second member's local offset lies past 4 GiB and is carried only in its
        // ZIP64 extra field.
        QTest::newRow("ZIP64: offsets beyond 4 GiB") << "zip64-offsets" << true << QByteArray() << 2;
        // The script reverses the central headers, so the directory order is the reverse of the
        // file order.
        QTest::newRow("directory in another order than the members") << "reordered" << true << QByteArray() << 3;
    }

    void directoryListingMatchesTheLibrarys()
    {
        QFETCH(QString, kind);
        QFETCH(bool, fromDirectory);
        QFETCH(QByteArray, archiveComment);
        QFETCH(int, entries);

        // A fresh work folder per row keeps one kind's tree/ files from leaking into another; the
        // folder is removed when work goes out of scope.
        QTemporaryDir work(dir.filePath(QStringLiteral("work-XXXXXX")));
        const QString path = dir.filePath(kind + QStringLiteral(".zip"));
        QVERIFY(makeZip(kind, path, work.path()));

        // Pins down which kinds the directory reader takes by itself, independent of detection's
        // fallback.
        QCOMPARE(listZipDirectory(QFile::encodeName(path).toStdString()).has_value(), fromDirectory);
        const std::optional<Listed> ours = detected(path);
        const std::optional<Listed> library = libraryListed(path);
        QVERIFY(ours);
        QVERIFY(library);
        // The fixed count guards against both readers dropping the same entries.
        QCOMPARE(ours->entries.size(), size_t(entries));
        QCOMPARE(ours->entries.size(), library->entries.size());
        // Entries are compared by position, so detection must report them in the library's order;
        // this matters for the reordered row.
        for (size_t i = 0; i < ours->entries.size(); ++i)
            QCOMPARE(line(ours->entries[i]), line(library->entries[i]));
        QCOMPARE(ours->files, library->files);
        QCOMPARE(ours->folders, library->folders);
        // An empty expectation means no comment at all: detection must give nullopt, not an empty
        // string.
        QCOMPARE(ours->comment, archiveComment.isEmpty() ? std::nullopt : std::optional(archiveComment.toStdString()));
        const bool encrypted = std::any_of(library->entries.cbegin(), library->entries.cend(),
                                           [](const CArchiveEntry &entry) { return entry.encrypted != 0; });
        QCOMPARE(ours->encrypted, int32_t(encrypted));
        // This guards the fixtures: if a generator stopped encrypting, the flag comparison above
        // would pass without testing anything.
        QCOMPARE(encrypted, kind.contains(QLatin1String("-aes")) || kind.contains(QLatin1String("-encryption")));
        // The method a rewrite must keep comes with the listing: the same
        // answer as reading the directory for it alone.
        if (fromDirectory) {
            // The 7zz AES256 row gives "aes256". The mixed ZipCrypto and AES128 row has no single
            // method, so it gives nullopt. Every unencrypted kind gives the empty string, which is
            // distinct from nullopt.
            const std::optional<std::string> method = kind == QLatin1String("7zz-aes")
                ? std::optional<std::string>("aes256")
                : kind.contains(QLatin1String("mixed")) ? std::nullopt
                                                        : std::optional<std::string>("");
            QCOMPARE(ours->zipEncryption, method);
            // The standalone reader must agree with the method detection cached during listing.
            QCOMPARE(carchive_zip_encryption(QFile::encodeName(path).constData()), method);
        }
        QFile::remove(path); // the sparse one takes no room, but the folder is shared
    }
};

// QTEST_GUILESS_MAIN provides a main with a QCoreApplication, which is enough for QProcess. The
// moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(ZipListingTest)
#include "ZipListingTest.moc"
