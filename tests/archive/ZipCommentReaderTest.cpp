/*
 * Tests the ZIP comment reader and the central directory reader against archives made by python's
 * zipfile, by the zip tool and by a script that writes every byte, then given a prefix, rewritten
 * into ZIP64 form, patched field by field, cut short or randomly damaged. Fixtures are made by
 * child processes run in one temporary folder that lives as long as the test object, so files made
 * by one test function remain for the next. Both readers take a file path or an open QIODevice;
 * readBytes feeds them bytes held in memory. Results are compared as whole ZipComments values,
 * printed through toString when they differ.
 */
#include "ZipDirectory.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

// Lets ZipComments be the type of a QTest data column, which addColumn<ZipComments> below
// requires.
Q_DECLARE_METATYPE(ZipComments)

// Found by QCOMPARE through argument-dependent lookup.
static char *toString(const std::optional<ZipComments> &comments)
{
    // A failed read prints as "nothing" and an absent comment as "none", while an empty but
    // present comment prints as empty hex, so a failed comparison shows which of the three cases
    // came back.
    if (!comments)
        return qstrdup("nothing");
    const auto hex = [](const std::optional<QByteArray> &bytes) { return bytes ? bytes->toHex(' ') : "none"; };
    QByteArray text = "archive: " + hex(comments->archiveComment);
    for (const ZipEntryComment &entry : comments->entries)
        text += " | " + entry.rawName.toHex(' ') + ": " + hex(entry.comment);
    // QTest frees the returned string with delete[], so it must come from qstrdup and not point
    // into the local QByteArray.
    return qstrdup(text.constData());
}

namespace {

using Entry = ZipEntryComment;

// Returns false if the program cannot start, crashes or exits non-zero, logging its stderr;
// `input` is sent on its standard input, for the zip tool's prompted comments.
bool run(const QString &program, const QStringList &arguments, const QString &folder, const QByteArray &input = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return false;
    process.write(input);
    // Closing stdin ends the input, so a tool that reads comments until end of input finishes
    // instead of waiting for more.
    process.closeWriteChannel();
    process.waitForFinished();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

// Names are written byte for byte: one that is not UTF-8 goes in as a
// placeholder of its length and is swapped in afterwards.
const char *writeZipScript = R"(
import sys, zipfile
out, comment, items = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3:]
swaps = []
with zipfile.ZipFile(out, 'w') as z:
    for i in range(0, len(items), 2):
        raw = bytes.fromhex(items[i])
        try:
            name = raw.decode('utf-8')
        except UnicodeDecodeError:
            name = chr(0x7f) * len(raw)
            swaps.append((name.encode(), raw))
        info = zipfile.ZipInfo(name)
        info.comment = bytes.fromhex(items[i + 1])
        z.writestr(info, b'data')
    z.comment = comment
data = open(out, 'rb').read()
for placeholder, raw in swaps:
    assert data.count(placeholder) == 2
    data = data.replace(placeholder, raw)
open(out, 'wb').write(data)
)";

// Raw names and comments travel as hex arguments, so NUL and non-UTF-8 bytes survive the command
// line. An entry without a comment is written with an empty one, and the rows expect it to be read
// back as absent.
bool writeZip(const QString &path, const QByteArray &archiveComment, const QList<Entry> &entries)
{
    QStringList arguments {QStringLiteral("-c"), QString::fromUtf8(writeZipScript), path,
                           QString::fromLatin1(archiveComment.toHex())};
    for (const Entry &entry : entries)
        arguments << QString::fromLatin1(entry.rawName.toHex())
                  << QString::fromLatin1(entry.comment.value_or(QByteArray()).toHex());
    // The script runs in the archive's folder; `path` is passed on as the output file.
    return run(QStringLiteral("python3"), arguments, QFileInfo(path).path());
}

// Rewrites the end of a ZIP in its ZIP64 form, with every field of the
// classic end record set to "see the ZIP64 record".
const char *toZip64Script = R"(
import sys, struct
path = sys.argv[1]
d = open(path, 'rb').read()
e = d.rindex(b'PK\x05\x06')
disk, cddisk, ondisk, total, size, offset, clen = struct.unpack('<HHHHIIH', d[e + 4:e + 22])
record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, ondisk, total, size, offset)
locator = struct.pack('<IIQI', 0x07064b50, 0, e, 1)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0xffff, 0xffff, 0xffff, 0xffff, 0xffffffff, 0xffffffff, clen)
open(path, 'wb').write(d[:e] + record + locator + end + d[e + 22:])
)";

// Gives false if python fails, for example when no classic end record is found.
bool toZip64(const QString &path)
{
    return run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(toZip64Script), path},
               QFileInfo(path).path());
}

// Two entries made by the zip tool, the first with a comment, and an archive
// comment, all given on its standard input.
bool writeToolZip(const QString &path, bool zip64)
{
    // Writes two five-byte files next to the archive for zip to add by relative name.
    const QString folder = QFileInfo(path).path();
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write("data\n") != 5)
            return false;
    }
    // -c asks for one comment per entry and -z for the archive comment, both read from stdin; -fz
    // makes zip use ZIP64 records.
    QStringList arguments {QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("-z")};
    if (zip64)
        arguments << QStringLiteral("-fz");
    arguments << path << QStringLiteral("a.txt") << QStringLiteral("b.txt");
    // toolComments expects this input to give a.txt the comment "first entry", b.txt none, and
    // "Archive note" as the archive comment.
    return run(QStringLiteral("zip"), arguments, folder, "first entry\n\nArchive note\n");
}

// A file that cannot be opened reads as empty, which the readers then reject.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool save(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Takes the bytes by value because QBuffer needs a non-const array; the buffer lives only for the
// call.
std::optional<ZipComments> readBytes(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readZipComments(buffer);
}

// Two stored entries with every header field set to a value of its own,
// written byte by byte: optionally with the sizes, offsets and disk in ZIP64
// extra fields (the second also with a field of another kind before it), with
// a prefix, and with the offsets adjusted for it or left as made.
const char *writeHeadersScript = R"(
import sys, struct, zlib
out, zip64, prefix, adjust = sys.argv[1], sys.argv[2] == '1', bytes.fromhex(sys.argv[3]), sys.argv[4] == '1'
base = len(prefix) if adjust else 0
body, directory = b'', b''
for i, (name, data) in enumerate([(b'first.txt', b'one'), (b'dir/second.bin', b'two two')]):
    crc, offset = zlib.crc32(data), len(body)
    body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0x800, 0, 0x6b3c + i, 0x5a8d + i, crc,
                        len(data), len(data), len(name), 0) + name + data
    extra, fields = b'', (len(data), len(data), base + offset, 0)
    if zip64:
        extra = (b'\x99\x99\x01\x00z' if i else b'') + struct.pack('<HHQQQI', 1, 28, len(data), len(data), base + offset, 0)
        fields = (0xffffffff, 0xffffffff, 0xffffffff, 0xffff)
    directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x31e + i, 20 + i, 0x800 + i, 0, 0x6b3c + i,
                             0x5a8d + i, crc, fields[0], fields[1], len(name), len(extra), 0, fields[3],
                             1 + i, (0o100644 + i) << 16, fields[2]) + name + extra
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(directory), base + len(body), 0)
if zip64:
    at = base + len(body) + len(directory)
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 2, 2, len(directory), base + len(body))
    end = record + struct.pack('<IIQI', 0x07064b50, 0, at, 1) + end
open(out, 'wb').write(prefix + body + directory + end)
)";

// The signatures of the end record and of a central directory header, used to find the records to
// patch.
const QByteArray endSignature("PK\x05\x06", 4);
const QByteArray headerSignature("PK\x01\x02", 4);

// What writeToolZip's archive must read back as, in each of its forms.
const ZipComments toolComments {QByteArray("Archive note"),
                                {{"a.txt", QByteArray("first entry")}, {"b.txt", std::nullopt}}};

} // namespace

class ZipCommentReaderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Every fixture is written into the shared temporary folder.
    QString path(const QString &name) const { return dir.filePath(name); }

    // Written by python's zipfile: an archive comment and two entries, the
    // second with a comment; shared by the damage tests.
    QByteArray sample()
    {
        // Written only once and reused; if writing fails, the first comparison in
        // damageKeepsWhatIsKnown shows it.
        const QString file = path(QStringLiteral("sample.zip"));
        if (!QFile::exists(file))
            writeZip(file, "the archive", {{"one.txt", std::nullopt}, {"two.txt", QByteArray("second")}});
        return contents(file);
    }

private slots:
    // Without a usable folder none of the fixtures could be written.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Each row gives the archive comment and entries written, and the result readZipComments must
    // return.
    void commentsComeBackAsStored_data()
    {
        QTest::addColumn<QByteArray>("archiveComment");
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<ZipComments>("expected");

        const QList<Entry> plain {{"a.txt", std::nullopt}, {"b.txt", std::nullopt}};
        QTest::newRow("archive comment") << QByteArray("Made for\nthe release") << plain
                                         << ZipComments {QByteArray("Made for\nthe release"), plain};

        const QList<Entry> secondOnly {{"a.txt", std::nullopt}, {"dir/b.txt", QByteArray("about b")}};
        QTest::newRow("second entry only") << QByteArray() << secondOnly << ZipComments {std::nullopt, secondOnly};

        // Comments end at their first NUL: "keep\0drop" gives "keep", and a comment that starts
        // with NUL is present but empty, unlike an entry with no comment.
        QTest::newRow("NUL cuts") << QByteArray("keep\0drop", 9)
                                  << QList<Entry> {{"a.txt", QByteArray("x\0y", 3)},
                                                   {"b.txt", QByteArray("\0all of it", 10)}}
                                  << ZipComments {QByteArray("keep"),
                                                  {{"a.txt", QByteArray("x")}, {"b.txt", QByteArray("")}}};

        // The names that are not UTF-8 go through writeZipScript's placeholder swap; names and
        // comments must come back as the same bytes, not decoded.
        const QList<Entry> raw {{"caf\xc3\xa9/\xc3\xb1.txt", QByteArray("gr\xfc\xdf")},
                                {"na\xefve.txt", QByteArray("\x81\x82\xff")}};
        QTest::newRow("non-UTF-8 bytes") << QByteArray("\xff\xfe\x80 caf\xe9") << raw
                                         << ZipComments {QByteArray("\xff\xfe\x80 caf\xe9"), raw};

        // An archive with no entries still keeps its archive comment.
        QTest::newRow("no entries") << QByteArray("nothing inside") << QList<Entry>()
                                    << ZipComments {QByteArray("nothing inside"), {}};
    }

    void commentsComeBackAsStored()
    {
        QFETCH(QByteArray, archiveComment);
        QFETCH(QList<Entry>, entries);
        QFETCH(ZipComments, expected);

        // Each row rewrites the same file; zipfile's 'w' mode replaces it.
        const QString file = path(QStringLiteral("made.zip"));
        QVERIFY(writeZip(file, archiveComment, entries));
        QCOMPARE(readZipComments(file), std::optional(expected));
    }

    // The same archive with and without data before it, with its offsets as
    // made and adjusted, in the classic and the ZIP64 form of the end record.
    void archivesAreFoundBehindPrefixesAndInZip64Form_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("adjust");

        // 17 bytes of script and 1000 filler bytes, so the stored offsets are 1017 bytes short of
        // the real positions unless zip -A adjusts them.
        const QByteArray stub = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(1000, '\x90');
        for (const QString &maker :
             {QStringLiteral("zip"), QStringLiteral("zip -fz"), QStringLiteral("zipfile zip64")}) {
            QTest::addRow("%s", qPrintable(maker)) << maker << QByteArray() << false;
            QTest::addRow("%s, prefix", qPrintable(maker)) << maker << stub << false;
        }
        // The zip tool adjusts the offsets of classic archives only.
        QTest::addRow("zip, prefix, adjusted") << QStringLiteral("zip") << stub << true;
    }

    void archivesAreFoundBehindPrefixesAndInZip64Form()
    {
        QFETCH(QString, maker);
        QFETCH(QByteArray, prefix);
        QFETCH(bool, adjust);

        const QString file = path(QStringLiteral("form.zip"));
        // Removed first, since the zip tool adds to an existing archive rather than replacing it.
        QFile::remove(file);
        ZipComments expected = toolComments;
        if (maker == QLatin1String("zipfile zip64")) {
            expected = {QByteArray("zip64 note"), {{"x.bin", std::nullopt}, {"y.bin", QByteArray("why")}}};
            QVERIFY(writeZip(file, *expected.archiveComment, expected.entries));
            QVERIFY(toZip64(file));
        } else {
            QVERIFY(writeToolZip(file, maker == QLatin1String("zip -fz")));
        }
        // Only the plain zip row may lack a ZIP64 end record; this proves each fixture is in the
        // form its row names.
        QCOMPARE(contents(file).contains("PK\x06\x06"), maker != QLatin1String("zip"));

        // The prefix is put in front without changing any stored offset.
        QVERIFY(save(file, prefix + contents(file)));
        // zip -A rewrites the offsets to count the prefix.
        if (adjust)
            QVERIFY(run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-A"), file}, dir.path()));
        QCOMPARE(readZipComments(file), std::optional(expected));
    }

    void headersAreReadWhole_data()
    {
        QTest::addColumn<bool>("zip64");
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("adjust");

        // A 300-byte prefix, which prefixShift must report when offsets are left as made.
        const QByteArray stub(300, '\x90');
        QTest::newRow("classic") << false << QByteArray() << false;
        QTest::newRow("ZIP64 extra fields") << true << QByteArray() << false;
        QTest::newRow("prefix") << false << stub << false;
        QTest::newRow("prefix, adjusted") << false << stub << true;
        QTest::newRow("ZIP64, prefix") << true << stub << false;
        QTest::newRow("ZIP64, prefix, adjusted") << true << stub << true;
    }

    // Every field of each header, the ZIP64 ones resolved, and the local
    // headers found where they are whatever the offsets say.
    void headersAreReadWhole()
    {
        QFETCH(bool, zip64);
        QFETCH(QByteArray, prefix);
        QFETCH(bool, adjust);

        const QString file = path(QStringLiteral("headers.zip"));
        QVERIFY(run(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QString::fromUtf8(writeHeadersScript), file, QString::number(int(zip64)),
                     QString::fromLatin1(prefix.toHex()), QString::number(int(adjust))},
                    dir.path()));
        const QByteArray bytes = contents(file);
        // Unlike readZipComments, this returns every field of each directory header along with
        // where its local header lies.
        const std::optional<ZipDirectory> directory = readZipDirectory(file);
        QVERIFY(directory);
        // complete() is true when every header was read; shortZip64FieldsEndTheDirectory shows it
        // false when a bad header ends the walk.
        QVERIFY(directory->complete());
        // With unadjusted offsets every stored offset is 300 bytes short, so the shift is the
        // prefix size; adjusted or without a prefix it is 0.
        QCOMPARE(directory->prefixShift, adjust ? 0 : prefix.size());
        QCOMPARE(directory->entries.size(), 2);
        const QList<QByteArray> names {"first.txt", "dir/second.bin"};
        const QList<quint64> sizes {3, 7};
        const QList<quint32> crcs {0x7a6c86f1, 0xc6b70ae9}; // of "one" and "two two"
        for (int i = 0; i < 2; ++i) {
            const ZipDirectoryEntry &entry = directory->entries.at(i);
            QCOMPARE(entry.rawName, names.at(i));
            // Each expected value is the one writeHeadersScript stores for entry i, so a field
            // read from the wrong place or width cannot match.
            QCOMPARE(entry.versionMadeBy, 0x31e + i);
            QCOMPARE(entry.versionNeeded, 20 + i);
            QCOMPARE(entry.flags, 0x800 + i);
            QCOMPARE(entry.method, 0);
            QCOMPARE(entry.dosTime, 0x6b3c + i);
            QCOMPARE(entry.dosDate, 0x5a8d + i);
            QCOMPARE(entry.crc, crcs.at(i));
            QCOMPARE(entry.compressedSize, sizes.at(i));
            QCOMPARE(entry.uncompressedSize, sizes.at(i));
            // In ZIP64 form the header stores 0xffff here and the 0 comes from the extra field, so
            // this also checks the deferred disk number.
            QCOMPARE(entry.diskStart, 0u);
            QCOMPARE(entry.internalAttributes, 1 + i);
            QCOMPARE(entry.externalAttributes, quint32(0100644 + i) << 16);
            // localHeaderAt is a position in the file, prefix included: the local header's
            // signature is there, and its name starts after the 30-byte fixed part.
            QCOMPARE(bytes.mid(entry.localHeaderAt, 4), QByteArray("PK\x03\x04", 4));
            QCOMPARE(bytes.mid(entry.localHeaderAt + 30, names.at(i).size()), names.at(i));
            QCOMPARE(bytes.mid(entry.headerAt, 4), headerSignature);
        }
    }

    // A ZIP64 extra field that lacks a value its header defers to makes the
    // header malformed: the directory ends before it.
    void shortZip64FieldsEndTheDirectory()
    {
        const QString file = path(QStringLiteral("short64.zip"));
        QVERIFY(run(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QString::fromUtf8(writeHeadersScript), file, QStringLiteral("1"), QString(),
                     QStringLiteral("0")},
                    dir.path()));
        QByteArray bytes = contents(file);
        // The second header's ZIP64 field claims 16 bytes: both sizes, no offset.
        const qsizetype second = bytes.lastIndexOf(headerSignature);
        // The fixed header is 46 bytes, the name "dir/second.bin" 14, and the field of another
        // kind 5 (a 4-byte header and one byte), so the ZIP64 field follows.
        const qsizetype field = second + 46 + 14 + 5;
        // The ZIP64 field's id 1 and its length 28: two 8-byte sizes, an 8-byte offset and a
        // 4-byte disk.
        QCOMPARE(bytes.mid(field, 4), QByteArray("\x01\x00\x1c\x00", 4));
        // With 16 bytes the field holds both sizes but not the offset that the header defers to
        // it.
        bytes[field + 2] = 16;
        const std::optional<ZipDirectory> directory = [&] {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            return readZipDirectory(buffer);
        }();
        QVERIFY(directory);
        // The first header is still read; the walk stops at the second.
        QCOMPARE(directory->entries.size(), 1);
        QVERIFY(!directory->complete());
    }

    // Damage inside the end record or the directory: the reader keeps what is
    // known for sure (-1: nothing at all; otherwise how many entries). The end
    // record's count and size are hints: the headers are walked from the
    // directory's start (by its size, else its offset) up to the end record.
    void damageKeepsWhatIsKnown_data()
    {
        QTest::addColumn<QString>("fields"); // offsets into the end record or the second directory header
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("added"); // to the value stored
        QTest::addColumn<int>("entriesKept");

        // A comment length running past the end of the file still gives the comment up to the end,
        // which here is all of it.
        QTest::newRow("archive comment runs past the end") << "end+20" << 0xFFFFll << false << 2;
        // The entry counts differ from the two headers stored, yet both are still read.
        QTest::newRow("more entries declared than stored") << "end+8,end+10" << 5ll << false << 2;
        QTest::newRow("fewer entries declared than stored") << "end+8,end+10" << 1ll << false << 2;
        // Each wrong directory size still lets the walk find both headers between the directory's
        // start and the end record.
        QTest::newRow("directory larger than the file") << "end+12" << 0x7FFFFFF0ll << false << 2;
        QTest::newRow("directory larger by a byte") << "end+12" << 1ll << true << 2;
        QTest::newRow("directory smaller than stored") << "end+12" << 10ll << false << 2;
        // Any nonzero disk field means a split archive, and nothing is returned.
        QTest::newRow("split: this disk") << "end+4" << 1ll << false << -1;
        QTest::newRow("split: directory disk") << "end+6" << 1ll << false << -1;
        QTest::newRow("split: entries on this disk") << "end+8" << 1ll << false << -1;
        // Damage to the second header drops it and everything after, keeping the first entry.
        QTest::newRow("second comment runs past the directory") << "second+32" << 0xFFFFll << false << 1;
        QTest::newRow("second comment one byte too long") << "second+32" << 1ll << true << 1;
        QTest::newRow("second name runs past the directory") << "second+28" << 0x8000ll << false << 1;
        QTest::newRow("second extra runs past the directory") << "second+30" << 0xFFFFll << false << 1;
        QTest::newRow("second header signature broken") << "second+0" << 1ll << true << 1;
    }

    void damageKeepsWhatIsKnown()
    {
        QFETCH(QString, fields);
        QFETCH(qint64, value);
        QFETCH(bool, added);
        QFETCH(int, entriesKept);

        const QByteArray original = sample();
        const std::optional<ZipComments> whole = readBytes(original);
        QCOMPARE(whole,
                 std::optional(ZipComments {QByteArray("the archive"),
                                            {{"one.txt", std::nullopt}, {"two.txt", QByteArray("second")}}}));

        QByteArray bytes = original;
        const qsizetype end = bytes.lastIndexOf(endSignature);
        // The second header is searched for after the first one's signature.
        const qsizetype second = bytes.indexOf(headerSignature, bytes.indexOf(headerSignature) + 1);
        QVERIFY(end > 0 && second > 0);
        for (const QString &field : fields.split(QLatin1Char(','))) {
            const bool inEnd = field.startsWith(QLatin1String("end"));
            const int offset = field.section(QLatin1Char('+'), 1).toInt();
            const qsizetype pos = (inEnd ? end : second) + offset;
            // Signatures and the directory size are 4 bytes wide, the lengths and counts 2.
            const int width = offset == 0 || (inEnd && offset == 12) ? 4 : 2;
            quint32 stored = 0;
            // Reads the stored little-endian value so that added rows can change it by a small
            // amount.
            for (int i = width - 1; i >= 0; --i)
                stored = stored << 8 | uchar(bytes[pos + i]);
            // The value is cut to the field's width when written; 0x7FFFFFF0 fits 4 bytes and
            // 0x8000 fits 2.
            const quint32 patched = quint32(added ? stored + value : value);
            for (int i = 0; i < width; ++i)
                bytes[pos + i] = char(patched >> (8 * i));
        }

        const std::optional<ZipComments> read = readBytes(bytes);
        if (entriesKept < 0) {
            QCOMPARE(read, std::nullopt);
            return;
        }
        QVERIFY(read);
        QCOMPARE(read->archiveComment, whole->archiveComment);
        // Entries kept must be the leading ones, unchanged.
        QCOMPARE(read->entries, whole->entries.first(entriesKept));
    }

    // Every cut of a file: an intact end record gives the whole directory and
    // as much of the archive comment as is left; a cut end record, nothing.
    void truncatedFilesNeverReadPastTheirEnd()
    {
        // 22 bytes is the fixed size of the end record, so any cut inside it must give nothing.
        const QByteArray bytes = sample();
        const qsizetype end = bytes.lastIndexOf(endSignature);
        const std::optional<ZipComments> whole = readBytes(bytes);
        QVERIFY(whole);
        for (qsizetype size = 0; size < bytes.size(); ++size) {
            const std::optional<ZipComments> read = readBytes(bytes.first(size));
            if (size < end + 22) {
                QVERIFY2(!read, qPrintable(QString::number(size)));
                continue;
            }
            QVERIFY2(read, qPrintable(QString::number(size)));
            QCOMPARE(read->entries, whole->entries);
            // Example: a cut three bytes past the end record keeps "the" of "the archive".
            QCOMPARE(read->archiveComment, whole->archiveComment->first(size - end - 22));
        }
    }

    void garbageGivesNothingOrBoundedResults()
    {
        // A missing file and a buffer never opened both give nothing.
        QCOMPARE(readZipComments(path(QStringLiteral("missing.zip"))), std::nullopt);
        QByteArray sampleBytes = sample();
        QBuffer closed(&sampleBytes);
        QCOMPARE(readZipComments(closed), std::nullopt);

        // A fixed seed makes every run damage the same bytes, so a failure repeats.
        QRandomGenerator random(20240611);
        QByteArray noise(200000, Qt::Uninitialized);
        // 50000 random 32-bit words fill the 200000 bytes.
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        // An empty input, 21 bytes (one short of an end record), noise, many end signatures, an
        // end record with all-ones size and offset, and repeated ZIP64 locator signatures before
        // an end record.
        const QList<QByteArray> junk {QByteArray(),
                                      QByteArray(21, '\0'),
                                      noise,
                                      endSignature.repeated(20000),
                                      QByteArray("PK\x05\x06\0\0\0\0\xff\xff\xff\xff", 12) + QByteArray(10, '\xff'),
                                      QByteArray("PK\x06\x07", 4).repeated(30) + endSignature + QByteArray(18, '\0')};
        for (const QByteArray &bytes : junk) {
            const std::optional<ZipComments> read = readBytes(bytes);
            // Garbage may be rejected or read as an empty archive, but it never yields entries.
            QVERIFY(!read || read->entries.isEmpty());
        }
        // An end record with nothing in it is an empty archive.
        QCOMPARE(readBytes(endSignature + QByteArray(18, '\0')), std::optional(ZipComments {}));

        // Random damage to the ZIP64 form, mostly near its end where the
        // records are: whatever comes back is bounded by the input.
        const QString file = path(QStringLiteral("fuzz.zip"));
        QVERIFY(writeZip(file, "fuzz", {{"a", QByteArray("1")}, {"b", std::nullopt}, {"c", QByteArray("3")}}));
        QVERIFY(toZip64(file));
        const QByteArray base = contents(file);
        for (int round = 0; round < 5000; ++round) {
            QByteArray bytes = base;
            const int changes = 1 + random.bounded(6);
            for (int i = 0; i < changes; ++i) {
                // Half the changes fall in the last 120 bytes (the whole file if it is shorter),
                // where the ZIP64 records and end record are.
                const qsizetype pos = random.bounded(2)
                    ? bytes.size() - 1 - random.bounded(qMin(int(bytes.size()), 120))
                    : random.bounded(int(bytes.size()));
                // Two changes in three write a random byte; the rest write 0xFF or 0, the values
                // that turn size fields into ZIP64 markers or zero.
                bytes[pos] = char(random.bounded(3) ? random.bounded(256) : (random.bounded(2) ? 0xFF : 0));
            }
            // One round in eight also cuts the file at a random length.
            if (random.bounded(8) == 0)
                bytes.truncate(random.bounded(int(bytes.size())));
            const std::optional<ZipComments> read = readBytes(bytes);
            if (!read)
                continue;
            // Whatever is read is counted in bytes: names and comments together may never exceed
            // the input they came from.
            qsizetype kept = read->archiveComment.value_or(QByteArray()).size();
            for (const Entry &entry : read->entries)
                kept += entry.rawName.size() + entry.comment.value_or(QByteArray()).size();
            QVERIFY(kept <= bytes.size());
        }
    }
};

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(ZipCommentReaderTest)
#include "ZipCommentReaderTest.moc"
