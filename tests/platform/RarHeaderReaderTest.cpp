/*
 * Builds RAR 5 and RAR 4 archives byte by byte, in memory or as temporary volume files, and checks
 * what RarHeaderReader::read and readVolumes report about them. The helpers layer on each other:
 * little and vint encode integers, Block5::bytes and block4 wrap header fields with their CRC and
 * size, and fileFields, file5, checkedFile5 and file4 fill in file headers. Each result is
 * flattened by summary, or by a local lambda for data CRCs, into one string so that a test
 * compares one value. The cases cover whole, damaged, cut and split archives, and input that is
 * not RAR at all.
 */
#include "RarHeaderReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes the lowest width bytes of value, least significant first; little(0x1234, 2) gives 0x34
// 0x12, and any higher bytes are dropped.
QByteArray little(quint64 value, int width)
{
    QByteArray out;
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

// RAR 5 pieces.
const QByteArray rar5Signature("Rar!\x1A\x07\x01\x00", 8);

// Emits seven bits per byte, low bits first, with the high bit set on every byte but the last; 300
// gives 0xAC 0x02, and 0 still gives one zero byte because of the do-while.
QByteArray vint(quint64 value)
{
    QByteArray out;
    do {
        quint8 byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.append(char(byte));
    } while (value);
    return out;
}

struct Block5
{
    // Defaults to 2, the type every file entry here uses; 1 is the main block, 3 a comment, 4
    // encrypted headers and 5 the end.
    quint64 type = 2;
    quint64 flags = 0;
    QByteArray fields;
    QByteArray extra;
    QByteArray data;
    // Declared data size when it differs from data's.
    std::optional<quint64> dataSize;

    // The header flags for an extra area (1) and a data area (2) are derived from the content, so
    // callers never set them. The size vint and header are CRC-covered, and data follows
    // unchecked.
    QByteArray bytes() const
    {
        // dataSize lets a test declare a data size, such as the maximum quint64, that the appended
        // bytes do not match.
        const quint64 size = dataSize.value_or(quint64(data.size()));
        quint64 allFlags = flags | (extra.isEmpty() ? 0 : 1) | (size == 0 ? 0 : 2);
        QByteArray header = vint(type) + vint(allFlags);
        if (!extra.isEmpty())
            header += vint(quint64(extra.size()));
        // A zero data size leaves out both the flag and the field, which is how an empty data area
        // is written.
        if (size != 0)
            header += vint(size);
        header += fields + extra;
        const QByteArray checked = vint(quint64(header.size())) + header;
        // The CRC covers the header-size vint as well as the header, so changing any byte after
        // the first four breaks it.
        return little(RarHeaderReader::crc32(checked), 4) + checked + data;
    }
};

// Writes, in order, file flags, unpacked size, attributes, compression, host and name length, then
// the name. The tests rely on file flag 1 to mark a folder and 0x08 to leave the unpacked size
// unknown (-1).
QByteArray fileFields(const QByteArray &name, quint64 unpacked, quint64 fileFlags = 0, quint64 compression = 0)
{
    return vint(fileFlags) + vint(unpacked) + vint(0x20) + vint(compression) + vint(1) + vint(quint64(name.size()))
        + name;
}

Block5 file5(const QByteArray &name, const QByteArray &data, quint64 flags = 0)
{
    return {2, flags, fileFields(name, quint64(data.size())), {}, data, {}};
}

// A file whose header carries its data CRC, stored (method 0) or not.
Block5 checkedFile5(const QByteArray &name, const QByteArray &data, quint32 dataCrc, quint64 method = 0,
                    quint64 flags = 0)
{
    // File flag 0x04 adds the four-byte data CRC after the attributes; the method is shifted left
    // by seven into the compression value, and the tests treat 0 as stored and 3 as packed.
    const QByteArray fields = vint(0x04) + vint(quint64(data.size())) + vint(0x20) + little(dataCrc, 4)
        + vint(method << 7) + vint(1) + vint(quint64(name.size())) + name;
    return {2, flags, fields, {}, data, {}};
}

// An empty archive-flags vint; the volume tests pass vint(1) to end blocks instead when another
// part follows.
const QByteArray mainBlock5 = Block5 {1, 0, vint(0), {}, {}, {}}.bytes();
const QByteArray endBlock5 = Block5 {5, 0, vint(0), {}, {}, {}}.bytes();
// An extra-area record marking the file's data encrypted.
const QByteArray encryptionRecord = vint(2) + vint(1) + vint(0);

// RAR 4 pieces.
const QByteArray rar4Signature("Rar!\x1A\x07\x00", 7);

// The stored header size counts seven fixed bytes (CRC, type, flags, size) plus the body. The
// stored CRC is only the low 16 bits of the CRC-32 over type through body, and the data after it
// is not counted.
QByteArray block4(quint8 type, quint16 flags, const QByteArray &body, const QByteArray &data = {})
{
    const QByteArray header = QByteArray(1, char(type)) + little(flags, 2) + little(quint64(7 + body.size()), 2) + body;
    return little(RarHeaderReader::crc32(header) & 0xffff, 2) + header + data;
}

// The packed size comes from data.size() and the body carries the data CRC. The tests treat method
// 0x30 as stored and 0x33 as packed.
QByteArray file4(quint8 type, const QByteArray &name, quint16 flags, const QByteArray &data, quint64 unpacked,
                 quint8 method = 0x30, quint32 dataCrc = 0)
{
    const QByteArray body = little(quint64(data.size()), 4) + little(unpacked, 4) + QByteArray(1, '\x03')
        + little(dataCrc, 4) + little(0, 4) + QByteArray(1, '\x1d') + QByteArray(1, char(method))
        + little(quint64(name.size()), 2) + little(0x20, 4) + name;
    // 0x8000 is always set, so the packed-size field tells the reader how many data bytes follow
    // the header.
    return block4(type, quint16(0x8000 | flags), body, data);
}

// Type 0x73 with six zero body bytes is the plain main header; flags 0x0080 on it mark the headers
// as encrypted.
const QByteArray mainBlock4 = block4(0x73, 0, QByteArray(6, '\0'));
const QByteArray endBlock4 = block4(0x7b, 0x4000, {});

// The summary as one line, entries as "name[/] e packed unpacked".
QString summary(const RarHeaders &headers)
{
    // A null name shows as "?", so a name the reader could not decode still counts as an entry.
    QStringList entries;
    for (const RarHeaderEntry &entry : headers.entries)
        entries.append((entry.name.isNull() ? QStringLiteral("?") : entry.name)
                       + (entry.isDirectory ? QStringLiteral("/") : QString())
                       + (entry.encrypted ? QStringLiteral(" e ") : QStringLiteral(" "))
                       + QString::number(entry.packedSize) + u' ' + QString::number(entry.unpackedSize));
    return QStringLiteral("v%1 enc%2%3%4 comment=%5 [%6]")
        .arg(headers.version)
        .arg(headers.encryption())
        .arg(headers.truncated ? QStringLiteral(" truncated") : QString())
        .arg(headers.continuesInMissingVolume ? QStringLiteral(" open") : QString())
        .arg(headers.comment.value_or(QStringLiteral("-")))
        .arg(entries.join(QStringLiteral(", ")));
}

// An open failure is not reported; the path is still returned, and the reader then finds no file
// there.
QString writeFile(const QTemporaryDir &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

} // namespace

class RarHeaderReaderTest : public QObject
{
    Q_OBJECT

private slots:
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    void crcIsTheZipChecksum() { QCOMPARE(RarHeaderReader::crc32("123456789"), 0xCBF43926u); }

    void readsHeaders_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        // The second file header sets file flag 1 and carries no data, so it reads as the folder
        // "docs/" with sizes 0 0.
        const QByteArray plain = mainBlock5 + file5("a.txt", "hello").bytes()
            + Block5 {2, 0, fileFields("docs", 0, 1), {}, {}, {}}.bytes();
        QTest::newRow("rar 5 plain") << rar5Signature + plain + endBlock5 << "v5 enc0 comment=- [a.txt 5 5, docs/ 0 0]";
        // A type 3 block named CMT holding stored UTF-8 text becomes the comment, and it is left
        // out of the entries.
        QTest::newRow("rar 5 stored comment") << rar5Signature + mainBlock5
                + Block5 {3, 0, fileFields("CMT", 4), {}, "Hi\xc3\xa9", {}}.bytes() + plain
                + endBlock5 << "v5 enc0 comment=Hié [a.txt 5 5, docs/ 0 0]";
        // Compression 1 << 7 marks the comment as packed, so no comment text comes out and the row
        // shows "-".
        QTest::newRow("rar 5 compressed comment") << rar5Signature + mainBlock5
                + Block5 {3, 0, fileFields("CMT", 9, 0, 1 << 7), {}, "packed", {}}.bytes()
                + endBlock5 << "v5 enc0 comment=- []";
        // The encryption record in the extra area sets the e mark; packed size 16 is the data
        // length and unpacked 3 is the declared size.
        QTest::newRow("rar 5 encrypted entry") << rar5Signature + mainBlock5
                + Block5 {2, 0, fileFields("s.txt", 3), encryptionRecord, "0123456789abcdef", {}}.bytes()
                + file5("p.txt", "abc").bytes()
                + endBlock5 << "v5 enc1 comment=- [s.txt e 16 3, p.txt 3 3]";
        // A type 4 block ahead of everything else means the rest cannot be read, giving encryption
        // level 2 and no entries.
        QTest::newRow("rar 5 encrypted headers") << rar5Signature
                + Block5 {4, 0, vint(0) + vint(0) + QByteArray(17, '\x0f'), {}, {}, {}}.bytes()
                + QByteArray(48, '\x5a') << "v5 enc2 comment=- []";
        QTest::newRow("rar 5 unknown unpacked size")
            << rar5Signature + Block5 {2, 0, fileFields("u", 0, 0x08), {}, "xy", {}}.bytes() + endBlock5
            << "v5 enc0 comment=- [u 2 -1]";
        // Chopping two data bytes keeps the complete header, so the entry is listed while the
        // archive is marked truncated.
        QTest::newRow("rar 5 data cut short") << rar5Signature + mainBlock5 + file5("a.txt", "hello").bytes().chopped(2)
                                              << "v5 enc0 truncated comment=- [a.txt 5 5]";
        QTest::newRow("rar 5 no end block") << rar5Signature + mainBlock5 + file5("a.txt", "hello").bytes()
                                            << "v5 enc0 truncated comment=- [a.txt 5 5]";
        QByteArray damaged = file5("b.txt", "b").bytes();
        // Byte 8 lies inside the CRC-covered header, so the stored CRC no longer matches; reading
        // stops there and keeps only a.txt.
        damaged[8] = char(damaged[8] ^ 0x01);
        QTest::newRow("rar 5 damaged header keeps what came before") << rar5Signature + file5("a.txt", "a").bytes()
                + damaged + endBlock5 << "v5 enc0 truncated comment=- [a.txt 1 1]";
        // The header size claims 3 MiB but only 16 bytes follow, so no block is read.
        QTest::newRow("rar 5 huge header size") << rar5Signature + little(0, 4) + vint(3 * 1024 * 1024)
                + QByteArray(16, '\0') << "v5 enc0 truncated comment=- []";
        // Twelve 0xff bytes never end a vint within 64 bits (12 × 7 = 84), so the size counts as
        // unreadable.
        QTest::newRow("rar 5 endless size field")
            << rar5Signature + little(0, 4) + QByteArray(12, '\xff') << "v5 enc0 truncated comment=- []";
        Block5 huge = file5("h", "");
        huge.dataSize = std::numeric_limits<quint64>::max();
        QTest::newRow("rar 5 data size past 64 bits")
            << rar5Signature + huge.bytes() << "v5 enc0 truncated comment=- []";
        // A size of exactly qint64's maximum still yields the entry, reported with that packed
        // size, while the one above it yields none.
        huge.dataSize = quint64(std::numeric_limits<qint64>::max());
        QTest::newRow("rar 5 data size past the end")
            << rar5Signature + huge.bytes() << "v5 enc0 truncated comment=- [h 9223372036854775807 0]";

        // 0x7a is a comment block and 0x74 a file. The backslash in "dir\\a.txt" comes out as "/",
        // flags 0xe0 make a folder and 0x04 an encrypted entry.
        QTest::newRow("rar 4 plain, comment, folder, encrypted entry")
            << rar4Signature + mainBlock4 + file4(0x7a, "CMT", 0, "note", 4) + file4(0x74, "dir\\a.txt", 0, "hello", 5)
                + file4(0x74, "dir", 0xe0, {}, 0) + file4(0x74, "s.txt", 0x04, QByteArray(16, 'x'), 3) + endBlock4
            << "v4 enc1 comment=note [dir/a.txt 5 5, dir/ 0 0, s.txt e 16 3]";
        // With flag 0x200, a name holding a NUL and the Latin-1 name both give "?", and only the
        // UTF-8 bytes decode, to "été".
        QTest::newRow("rar 4 compressed comment and coded names") << rar4Signature + mainBlock4
                + file4(0x7a, "CMT", 0, "xx", 9, 0x33) + file4(0x74, QByteArray("n\0\x01\x02", 4), 0x200, "a", 1)
                + file4(0x74, "caf\xe9", 0, "b", 1) + file4(0x74, "\xc3\xa9t\xc3\xa9", 0x200, "c", 1)
                + endBlock4 << "v4 enc0 comment=- [? 1 1, ? 1 1, été 1 1]";
        QTest::newRow("rar 4 encrypted headers") << rar4Signature + block4(0x73, 0x0080, QByteArray(6, '\0'))
                + QByteArray(40, '\x33') << "v4 enc2 comment=- []";
        // Unlike RAR 5, a missing end block is not counted as truncation here.
        QTest::newRow("rar 4 without end block")
            << rar4Signature + mainBlock4 + file4(0x74, "a", 0, "1", 1) << "v4 enc0 comment=- [a 1 1]";
        // Twenty bytes end inside the file header, so the entry is dropped and the archive is
        // truncated.
        QTest::newRow("rar 4 header cut short")
            << rar4Signature + mainBlock4 + file4(0x74, "a", 0, "1", 1).left(20) << "v4 enc0 truncated comment=- []";
        // A declared header size of 3 is below the seven fixed bytes, so the block is rejected.
        QTest::newRow("rar 4 header size below the minimum") << rar4Signature + little(0, 2) + QByteArray(1, '\x74')
                + little(0, 2) + little(3, 2) << "v4 enc0 truncated comment=- []";
        // Input without either signature gives version 0, marked truncated.
        QTest::newRow("not rar") << QByteArray("PK\x03\x04 and more") << "v0 enc0 truncated comment=- []";
    }

    void readsHeaders()
    {
        QFETCH(QByteArray, bytes);
        QTEST(summary(RarHeaderReader::read(bytes)), "expected");
    }

    void everyCutOfAnArchiveKeepsTheEntriesBeforeIt()
    {
        const QByteArray rar5 = rar5Signature + mainBlock5 + file5("a.txt", "hello").bytes()
            + file5("b.txt", "world").bytes() + endBlock5;
        const QByteArray rar4 = rar4Signature + mainBlock4 + file4(0x74, "a.txt", 0, "hello", 5)
            + file4(0x74, "b.txt", 0, "world", 5) + endBlock4;
        for (const QByteArray &whole : {rar5, rar4}) {
            const RarHeaders complete = RarHeaderReader::read(whole);
            QCOMPARE(complete.entries.size(), 2);
            QVERIFY(!complete.truncated);
            // Tries every proper prefix, from empty to one byte short, and each must list the full
            // archive's first names in order.
            for (qsizetype length = 0; length < whole.size(); ++length) {
                const RarHeaders cut = RarHeaderReader::read(QByteArrayView(whole).first(length));
                QVERIFY(cut.entries.size() <= 2);
                for (qsizetype i = 0; i < cut.entries.size(); ++i)
                    QCOMPARE(cut.entries.at(i).name, complete.entries.at(i).name);
                // RAR 4 archives of old writers end without an end block, so
                // only a cut inside a RAR 4 block shows.
                if (whole == rar5)
                    QVERIFY2(cut.truncated, qPrintable(QString::number(length)));
            }
        }
    }

    // Each entry's data CRC, as "name stored|packed crc" ("-" for none): the
    // last part's is the whole file's; an encrypted entry's is none.
    void readsDataChecks()
    {
        const auto checks = [](const RarHeaders &headers) {
            QStringList lines;
            for (const RarHeaderEntry &entry : headers.entries)
                lines.append(entry.name + (entry.stored ? QStringLiteral(" stored ") : QStringLiteral(" packed "))
                             + (entry.dataCrc ? QString::number(*entry.dataCrc, 16) : QStringLiteral("-")));
            return lines;
        };
        // Stored and packed files keep their header CRC; a file without flag 0x04 and an encrypted
        // one report none.
        QCOMPARE(checks(RarHeaderReader::read(
                     rar5Signature + mainBlock5 + checkedFile5("s", "abc", 0x352441c2).bytes()
                     + checkedFile5("p", "xyz", 0x12345678, 3).bytes() + file5("n", "no crc").bytes()
                     + Block5 {2, 0, fileFields("e", 3), encryptionRecord, "0123", {}}.bytes() + endBlock5)),
                 (QStringList {"s stored 352441c2", "p packed 12345678", "n stored -", "e stored -"}));
        QCOMPARE(
            checks(RarHeaderReader::read(rar4Signature + mainBlock4 + file4(0x74, "s", 0, "abc", 3, 0x30, 0x352441c2)
                                         + file4(0x74, "p", 0, "xyz", 9, 0x33, 0x12345678)
                                         + file4(0x74, "e", 0x04, "0123", 3, 0x30, 0x1) + endBlock4)),
            (QStringList {"s stored 352441c2", "p packed 12345678", "e stored -"}));

        QTemporaryDir folder;
        // Block flag 0x10 on the first part and 0x08 on the second mark data split across the
        // volumes, and the end block's vint(1) says a volume follows.
        const QStringList rar5 {
            writeFile(folder, QStringLiteral("v5.part1.rar"),
                      rar5Signature + mainBlock5 + checkedFile5("big", "12345", 0x1111, 0, 0x10).bytes()
                          + Block5 {5, 0, vint(1), {}, {}, {}}.bytes()),
            writeFile(folder, QStringLiteral("v5.part2.rar"),
                      rar5Signature + mainBlock5 + checkedFile5("big", "678", 0x2222, 0, 0x08).bytes() + endBlock5)};
        QCOMPARE(checks(RarHeaderReader::readVolumes(rar5)), QStringList {"big stored 2222"});
        // Reading only the first part gives no CRC, since the whole file's CRC is carried by the
        // last part.
        QCOMPARE(checks(RarHeaderReader::readVolumes(rar5.mid(0, 1))), QStringList {"big stored -"});
        const QStringList rar4 {
            writeFile(folder, QStringLiteral("v4.part1.rar"),
                      rar4Signature + mainBlock4 + file4(0x74, "big", 0x02, "1234", 7, 0x30, 0x1111) + endBlock4),
            writeFile(folder, QStringLiteral("v4.part2.rar"),
                      rar4Signature + mainBlock4 + file4(0x74, "big", 0x01, "567", 7, 0x30, 0x2222) + endBlock4)};
        QCOMPARE(checks(RarHeaderReader::readVolumes(rar4)), QStringList {"big stored 2222"});
    }

    void joinsEntriesSplitOverVolumes()
    {
        QTemporaryDir folder;
        const QStringList rar5 {writeFile(folder, QStringLiteral("v5.part1.rar"),
                                          rar5Signature + mainBlock5 + file5("big", "12345", 0x10).bytes()
                                              + Block5 {5, 0, vint(1), {}, {}, {}}.bytes()),
                                writeFile(folder, QStringLiteral("v5.part2.rar"),
                                          rar5Signature + mainBlock5 + file5("big", "678", 0x08).bytes()
                                              + file5("next", "n").bytes() + endBlock5)};
        // Packed sizes add up (5 + 3 = 8) while the unpacked size 5 comes from the first part's
        // header, and the entry after the split is still read.
        QCOMPARE(summary(RarHeaderReader::readVolumes(rar5)), QStringLiteral("v5 enc0 comment=- [big 8 5, next 1 1]"));
        // Without the second part the entry stays as first read and the result is marked open.
        QCOMPARE(summary(RarHeaderReader::readVolumes(rar5.mid(0, 1))),
                 QStringLiteral("v5 enc0 open comment=- [big 5 5]"));

        const QStringList rar4 {writeFile(folder, QStringLiteral("v4.part1.rar"),
                                          rar4Signature + mainBlock4 + file4(0x74, "big", 0x02, "1234", 7) + endBlock4),
                                writeFile(folder, QStringLiteral("v4.part2.rar"),
                                          rar4Signature + mainBlock4 + file4(0x74, "big", 0x01, "567", 7) + endBlock4)};
        // RAR 4 flags 0x02 and 0x01 play the same roles; packed 4 + 3 = 7 matches the declared
        // unpacked 7.
        QCOMPARE(summary(RarHeaderReader::readVolumes(rar4)), QStringLiteral("v4 enc0 comment=- [big 7 7]"));

        // A volume that cannot be read, or of the other format, ends the reading.
        QVERIFY(RarHeaderReader::readVolumes({rar5.at(0), folder.filePath(QStringLiteral("missing.rar"))}).truncated);
        // A RAR 4 volume after a RAR 5 one stops the reading the way a missing file does.
        QVERIFY(RarHeaderReader::readVolumes({rar5.at(0), rar4.at(1)}).truncated);
    }
};

// Runs the slots without a GUI application object, since nothing here draws.
QTEST_GUILESS_MAIN(RarHeaderReaderTest)
#include "RarHeaderReaderTest.moc"
