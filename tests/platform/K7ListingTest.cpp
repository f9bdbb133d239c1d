/*
 * Checks how 7zz's technical listing becomes a K7Listing of archive facts and per-entry records,
 * read whole, in pieces, through a callback, cut short, or from text that is no listing at all.
 * The volumeListing text drives most cases: "--" and "----" blocks describe the split and 7z
 * levels, and the "----------" line starts the entries, each a run of "key = value" lines ended by
 * a blank line. Further slots cover K7EntryTable, which stores records and gives them back,
 * parseK7UnixMode for attribute strings, and K7Process::parseProgress for progress lines redrawn
 * with backspaces.
 */
#include "K7Listing.h"
#include "K7Process.h"

#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

namespace {

// The shape 7zz prints for a split 7z archive: the split level, then the 7z
// level, then the entries.
const char *const volumeListing = R"(
7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25
 64-bit locale=C.UTF-8 Threads:8 OPEN_MAX:20000

Scanning the drive for archives:
1 file, 20000 bytes (20 KiB)

Listing archive: vol.7z.001

--
Path = vol.7z.001
Type = Split
Physical Size = 20000
Volumes = 3
Total Physical Size = 50017
----
Path = vol.7z
Size = 50017
--
Path = vol.7z
Type = 7z
Physical Size = 50017
Headers Size = 229
Method = LZMA2:24m 7zAES
Solid = +
Blocks = 1

----------
Path = docs
Size = 0
Packed Size = 0
Modified = 2024-02-29 23:59:58.1234567
Attributes = D drwxr-x---
CRC = 
Encrypted = -
Method = 
Block = 

Path = docs/a = b.txt
Size = 6
Packed Size = 49788
Modified = 2024-03-01 00:00:01
Created = 2020-01-02 03:04:05.5
Attributes = A -rw-r--r--
CRC = 363A3020
Encrypted = +
Method = LZMA2:24m 7zAES:19
Block = 0

Path = docs/link
Size = 5
Packed Size = 
Modified = 2024-03-01 00:00:01.0000000
Attributes = A lrwxrwxrwx
CRC = C1EBF7BA
Encrypted = +
Method = LZMA2:24m 7zAES:19
Block = 0

Path =  spaced name 
Size = 
Packed Size = 
Modified = 
Attributes = A
CRC = 
Encrypted = -
Method = 
Block = 

)";

} // namespace

class K7ListingTest : public QObject
{
    Q_OBJECT

private slots:
    // The type comes out as 7z, not Split, while the volume count comes from the split block, so
    // facts from both archive levels end up in one listing.
    void readsEveryFactOfEachEntry()
    {
        const K7Listing listing = parseK7Listing(volumeListing);
        QCOMPARE(listing.type, QStringLiteral("7z"));
        QCOMPARE(listing.method, QStringLiteral("LZMA2:24m 7zAES"));
        QCOMPARE(listing.solid, std::optional<bool>(true));
        QCOMPARE(listing.blocks, std::optional<qint64>(1));
        QCOMPARE(listing.volumes, std::optional<qint64>(3));
        QVERIFY(listing.hasEntrySection);
        QCOMPARE(listing.entries.size(), 4);

        const K7EntryRecord &folder = listing.entries.at(0);
        QCOMPARE(folder.name, QStringLiteral("docs"));
        QVERIFY(folder.isDirectory);
        // The D letter and the leading d give the folder bit, and rwxr-x--- gives 0750.
        QCOMPARE(folder.mode, quint16(S_IFDIR | 0750));
        // The seven-digit fraction .1234567 is kept as 123 ms, and the date is read as UTC.
        QCOMPARE(folder.modificationDate,
                 std::optional<QDateTime>(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 123), QTimeZone::utc())));

        const K7EntryRecord &file = listing.entries.at(1);
        // The name is split at its first " = " only, so the " = " inside the name survives.
        QCOMPARE(file.name, QStringLiteral("docs/a = b.txt"));
        QVERIFY(!file.isDirectory);
        QCOMPARE(file.uncompressedSize, 6);
        QCOMPARE(file.compressedSize, 49788);
        QCOMPARE(file.mode, quint16(S_IFREG | 0644));
        QVERIFY(file.encrypted);
        QCOMPARE(file.creationDate,
                 std::optional<QDateTime>(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 500), QTimeZone::utc())));

        // Later entries of a solid block carry no packed size of their own.
        const K7EntryRecord &link = listing.entries.at(2);
        QVERIFY(S_ISLNK(link.mode));
        // An empty Packed Size gives 0, while an empty Size gives -1 (see the last entry), so the
        // two empty fields do not default alike.
        QCOMPARE(link.compressedSize, 0);

        // Names keep their spaces; missing facts stay unknown.
        const K7EntryRecord &odd = listing.entries.at(3);
        QCOMPARE(odd.name, QStringLiteral(" spaced name "));
        QCOMPARE(odd.uncompressedSize, -1);
        // An attribute string with no Unix part gives mode 0, and with no d the entry is not a
        // folder.
        QCOMPARE(odd.mode, quint16(0));
        QVERIFY(!odd.modificationDate);
        QVERIFY(!odd.isDirectory);
    }

    void readsTheSameInPiecesOfAnySize()
    {
        // 7zz's output arrives in pieces that cut lines and UTF-8 sequences.
        const QByteArray text = QByteArray(volumeListing).replace("docs/link", "docs/l\xC3\xAFnk");
        const K7Listing whole = parseK7Listing(text);
        // Sizes 1 and 2 cut every line and sequence; 7 and 64 cut at uneven places.
        for (const qsizetype pieceSize : {1, 2, 7, 64}) {
            K7ListingParser parser;
            for (qsizetype at = 0; at < text.size(); at += pieceSize)
                parser.feed(QByteArrayView(text).sliced(at, std::min(pieceSize, text.size() - at)));
            const K7Listing pieces = parser.finish();
            QCOMPARE(pieces.entries.size(), whole.entries.size());
            QCOMPARE(pieces.entries.at(2).name, QStringLiteral("docs/l\u00EFnk"));
            QCOMPARE(pieces.entries.at(3).name, whole.entries.at(3).name);
            QCOMPARE(pieces.entries.at(1).creationDate, whole.entries.at(1).creationDate);
            QCOMPARE(pieces.method, whole.method);
        }

        // Handed over one by one instead, in the same order.
        QStringList handed;
        // With a callback, each entry is handed over together with its name's UTF-8 bytes and is
        // not kept, so finish returns no entries while the callback saw them all.
        K7ListingParser parser([&](const K7EntryRecord &entry, QByteArrayView utf8Name) {
            QCOMPARE(utf8Name, entry.name.toUtf8());
            handed << entry.name;
        });
        parser.feed(text);
        QVERIFY(parser.finish().entries.isEmpty());
        QCOMPARE(handed.size(), whole.entries.size());
        QCOMPARE(handed.constLast(), whole.entries.constLast().name);
    }

    void namesAreReadAsQStringFromUtf8ReadsThem()
    {
        // A byte order mark, bytes that are no UTF-8, and a short name after
        // a long one, whose room it takes over.
        const QList<QByteArray> names {"\xEF\xBB\xBF"
                                       "bom",
                                       "bad\xFF\xC3name", "a much longer name/than the next", "x", ""};
        // A "----------" line alone is enough to start the entries; no archive header is needed.
        QByteArray text = "----------\n";
        for (const QByteArray &name : names)
            text += "Path = " + name + "\nSize = 1\n\n";
        const K7Listing listing = parseK7Listing(text);
        QCOMPARE(listing.entries.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(listing.entries.at(i).name, QString::fromUtf8(names.at(i)));
    }

    // A prompt counts only when it comes before the "----------" line; the same words inside a
    // Path value after that line are a name.
    void passwordPromptBeforeTheEntries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("prompted");
        QTest::newRow("prompt, no entries")
            << QByteArray("Listing archive: x.7z\n\nEnter password (will not be echoed):") << true;
        QTest::newRow("prompt before entries")
            << QByteArray("Enter password (will not be echoed):\n----------\n") << true;
        QTest::newRow("a name after the entries start")
            << QByteArray("----------\nPath = Enter password.txt\n") << false;
    }

    void passwordPromptBeforeTheEntries()
    {
        QFETCH(QByteArray, text);
        K7ListingParser parser;
        parser.feed(text);
        parser.finish();
        // QTEST compares the result with the row's prompted column.
        QTEST(parser.promptedBeforeEntries(), "prompted");
    }

    // The properties row has Path lines but no "----------" line, so they are archive facts, not
    // entries; the noise row has that line only at its very end, with nothing after it.
    void textThatIsNoListingGivesNoEntries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("password prompt only")
            << QByteArray("Listing archive: x.7z\n\n\nEnter password (will not be echoed):\n");
        QTest::newRow("properties without entry section")
            << QByteArray("--\nPath = x\nType = 7z\nPath = y\nSize = 9\n");
        QTest::newRow("binary noise") << QByteArray("\x01\x02 = \n = = \n\n----------");
    }

    void textThatIsNoListingGivesNoEntries()
    {
        QFETCH(QByteArray, text);
        QVERIFY(parseK7Listing(text).entries.isEmpty());
    }

    void truncatedListingKeepsTheEntriesSoFar()
    {
        const QByteArrayView text(volumeListing);
        // The text ends before the Size line of the third entry, and finish still keeps that entry
        // with its size unknown (-1).
        const K7Listing listing = parseK7Listing(text.first(text.indexOf("Size = 5\n")));
        QCOMPARE(listing.entries.size(), 3);
        QCOMPARE(listing.entries.at(2).name, QStringLiteral("docs/link"));
        QCOMPARE(listing.entries.at(2).uncompressedSize, -1);
    }

    void entryTableGivesBackEveryRecord()
    {
        // The listing's own entries (dates with and without fractions, no
        // sizes, a link, a folder), then names that end a block of names,
        // fill one alone and start the next.
        QList<K7EntryRecord> records = parseK7Listing(volumeListing).entries;
        // One record is reused, so every field not set again keeps its value from the previous
        // append; uncompressedSize grows with i.
        K7EntryRecord named;
        // The name holds a two-byte character and one outside the BMP, which QString stores as a
        // surrogate pair.
        named.name = QStringLiteral("caf\u00E9/\U0001F600.txt");
        records << named;
        named.name = QString(70000, u'n');
        records << named;
        for (int i = 0; i < 3000; ++i) {
            // The text is repeated three times, so i = 5 gives "d/5d/5d/5".
            named.name = QStringLiteral("d/%1").arg(i).repeated(3);
            named.uncompressedSize = i;
            records << named;
        }

        K7EntryTable table;
        for (const K7EntryRecord &record : std::as_const(records))
            table.append(record, record.name.toUtf8());
        QCOMPARE(table.size(), records.size());
        const auto compare = [](const K7EntryRecord &stored, const K7EntryRecord &expected) {
            QCOMPARE(stored.name, expected.name);
            QCOMPARE(stored.isDirectory, expected.isDirectory);
            QCOMPARE(stored.uncompressedSize, expected.uncompressedSize);
            QCOMPARE(stored.compressedSize, expected.compressedSize);
            QCOMPARE(stored.mode, expected.mode);
            QCOMPARE(stored.modificationDate, expected.modificationDate);
            QCOMPARE(stored.creationDate, expected.creationDate);
            QCOMPARE(stored.encrypted, expected.encrypted);
        };
        // Read one by one, from the end so that no reading state carries over.
        for (qsizetype i = records.size() - 1; i >= 0; --i)
            compare(table.record(i), records.at(i));
        qsizetype visited = 0;
        table.forEach([&](const K7EntryRecord &record, qsizetype index) {
            QCOMPARE(index, visited++);
            compare(record, records.at(index));
        });
        QCOMPARE(visited, records.size());
        // The 123 ms fraction of the first entry survives storage.
        QCOMPARE(table.record(0).modificationDate->time().msec(), 123);
        // Record 3 is the spaced name, whose Modified field was empty.
        QVERIFY(!table.record(3).modificationDate);
        // Only the docs entry is a folder, so every other record, the link and the added names
        // included, counts as a file.
        QCOMPARE(table.fileCount(), records.size() - 1);
        // Entry 0 is a folder marked not encrypted, and entry 1 is the first file marked
        // "Encrypted = +".
        QCOMPARE(table.firstEncryptedFile(), 1);
    }

    // In the set-id row, s is set-user-id with x, S is set-group-id without x, and t is sticky
    // with x, so the bits are rwx, r-- and r-x, giving 0745; an unknown letter or a string that is
    // too short gives 0 for the whole mode.
    void unixModes_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<int>("mode");
        QTest::newRow("file") << "A -rw-r--r--" << int(S_IFREG | 0644);
        QTest::newRow("folder") << "D drwxr-xr-x" << int(S_IFDIR | 0755);
        QTest::newRow("set-id and sticky") << "A -rwsr-Sr-t" << int(S_IFREG | S_ISUID | S_ISGID | S_ISVTX | 0745);
        QTest::newRow("link") << "A lrwxrwxrwx" << int(S_IFLNK | 0777);
        QTest::newRow("windows attributes only") << "RHA" << 0;
        QTest::newRow("unknown letter") << "A -rwxq-----" << 0;
        QTest::newRow("too short") << "A -rw" << 0;
    }

    void unixModes()
    {
        QFETCH(QString, attributes);
        QTEST(int(parseK7UnixMode(attributes)), "mode");
    }

    // A step is reported only once a backspace or newline ends it: the "0%" that ends the first
    // chunk comes out with the second, and the Scan text, which has no percent, gives no step.
    void progressStepsAcrossChunks()
    {
        // 7zz redraws its progress line with backspaces; a read may end mid-step.
        QByteArray pending;
        QList<K7Process::Progress> steps
            = K7Process::parseProgress("  0M Scan\b\b\b\b\b\b\b\b\b         \b\b\b\b\b  0%", pending);
        QVERIFY(steps.isEmpty());
        steps = K7Process::parseProgress("\b\b\b\b    \b\b\b\b 22% 3 + docs/a b.txt\b\b\b", pending);
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps.at(0).percent, 0);
        QCOMPARE(steps.at(1).percent, 22);
        // The name follows the count and its sign ("3 +"); in "57% - 12 monkeys" the dash stands
        // where a count would be, so 12 stays part of the name.
        QCOMPARE(steps.at(1).name, QStringLiteral("docs/a b.txt"));
        steps = K7Process::parseProgress(" 57% - 12 monkeys\n100%\n", pending);
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps.at(0).name, QStringLiteral("12 monkeys"));
        QCOMPARE(steps.at(1).percent, 100);
        QVERIFY(steps.at(1).name.isEmpty());
        // Since the last chunk ends with a newline, nothing is held back for the next read.
        QVERIFY(pending.isEmpty());
    }
};

QTEST_GUILESS_MAIN(K7ListingTest)
#include "K7ListingTest.moc"
