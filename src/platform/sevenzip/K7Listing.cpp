/*
 * Parses the technical listing that 7zz prints into the archive's properties and one record per
 * entry, and packs such records into a compact table. K7ListingParser::feed cuts incoming bytes
 * into lines and keeps an unfinished tail in m_pending. readLine treats lines as archive
 * properties until the dashed separator, then as entry properties: a "Path" line opens an entry,
 * and a blank line or the next "Path" closes it through flushEntry. finish must come last, since
 * it reads the unterminated final line and flushes the open entry. K7EntryTable stores names in
 * shared UTF-8 blocks and the other fields in one row per entry.
 */
#include "K7Listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace {

// A character of either kind of text, for the parts read from both.
char16_t charAt(QStringView text, qsizetype i)
{
    return text.at(i).unicode();
}

char16_t charAt(QByteArrayView text, qsizetype i)
{
    // The byte goes through uchar so that bytes above 127 become 128 to 255, not negative values.
    return char16_t(uchar(text.at(i)));
}

// The digits of text[start, start + count) as a number; -1 when any is not a digit.
int digitsAt(QByteArrayView text, qsizetype start, qsizetype count)
{
    // A range past the end gives -1 rather than a partial number.
    if (start < 0 || start + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = start; i < start + count; ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "2024-05-01 12:34:56" with an optional fraction of a second, in UTC.
std::optional<QDateTime> parseDate(QByteArrayView text)
{
    // The length check comes first so the fixed-position at() calls stay in range for the
    // "YYYY-MM-DD HH:MM:SS" layout.
    if (text.size() < 19 || text.at(4) != '-' || text.at(7) != '-' || text.at(10) != ' ' || text.at(13) != ':'
        || text.at(16) != ':')
        return std::nullopt;
    // A non-digit field gives -1, which makes the QDate invalid, and that is rejected below.
    const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
    int milliseconds = 0;
    if (text.size() > 19) {
        if (text.at(19) != '.')
            return std::nullopt;
        // Only the first three fraction digits count: ".1234567" is read as "123", so 123 ms.
        const QByteArrayView fraction = text.sliced(20).first(std::min<qsizetype>(3, text.size() - 20));
        const int value = digitsAt(fraction, 0, fraction.size());
        if (value < 0)
            return std::nullopt;
        // This scales to milliseconds: ".5" gives 5 × 100 = 500 and ".25" gives 25 × 10 = 250. A
        // bare "." reads zero digits as 0.
        milliseconds = value * (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
    }
    const QTime time(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

std::optional<qint64> parseNumber(QByteArrayView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Empty, non-numeric or negative text gives nullopt.
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

bool isFlagSet(QByteArrayView value)
{
    // Only "+" counts as set; "-" and anything else read as false.
    return value == "+";
}

// One "Key = Value" line; the value keeps its spaces (names may end in one).
bool splitProperty(QByteArrayView line, QByteArrayView &key, QByteArrayView &value)
{
    // Requiring at > 0 keeps the key non-empty. Splitting on " = " leaves any trailing spaces of
    // the value intact.
    const qsizetype at = line.indexOf(" = ");
    if (at > 0) {
        key = line.first(at);
        value = line.sliced(at + 3);
        return true;
    }
    // A line such as "Comment =" gives the key "Comment" and an empty value.
    if (line.endsWith(" =") && line.size() > 2) {
        key = line.first(line.size() - 2);
        value = QByteArrayView();
        return true;
    }
    return false;
}

void applyArchiveProperty(K7Listing &listing, QByteArrayView key, QByteArrayView value)
{
    if (key == "Type") {
        // A new archive level begins (volumes list "Split", then the archive).
        listing.type = QString::fromUtf8(value);
        // Clearing these stops an outer level's method, solid flag and block count from carrying
        // into the inner one. volumes is not reset, so the outer "Split" level's count stays.
        listing.method.clear();
        listing.solid.reset();
        listing.blocks.reset();
    } else if (key == "Method") {
        listing.method = QString::fromUtf8(value);
    } else if (key == "Solid") {
        listing.solid = isFlagSet(value);
    } else if (key == "Blocks") {
        listing.blocks = parseNumber(value);
    } else if (key == "Volumes") {
        listing.volumes = parseNumber(value);
    }
}

template<typename Text> quint16 unixModeOf(Text attributes)
{
    // Only the part after the last space is read: "A -rw-r--r--" gives "-rw-r--r--", which must be
    // exactly ten characters long.
    const qsizetype space = attributes.lastIndexOf(' ');
    const Text text = space < 0 ? attributes : attributes.sliced(space + 1);
    if (text.size() != 10)
        return 0;

    quint16 mode = 0;
    switch (charAt(text, 0)) {
    case '-':
        mode = S_IFREG;
        break;
    case 'd':
        mode = S_IFDIR;
        break;
    case 'l':
        mode = S_IFLNK;
        break;
    case 'c':
        mode = S_IFCHR;
        break;
    case 'b':
        mode = S_IFBLK;
        break;
    case 'p':
        mode = S_IFIFO;
        break;
    case 's':
        mode = S_IFSOCK;
        break;
    default:
        return 0;
    }

    // rwx for owner, group and others; the execute place also carries the
    // set-id and sticky bits (s/S, t/T).
    static constexpr quint16 readBits[3] = {S_IRUSR, S_IRGRP, S_IROTH};
    static constexpr quint16 writeBits[3] = {S_IWUSR, S_IWGRP, S_IWOTH};
    static constexpr quint16 executeBits[3] = {S_IXUSR, S_IXGRP, S_IXOTH};
    static constexpr quint16 specialBits[3] = {S_ISUID, S_ISGID, S_ISVTX};
    // Owner, group and others take characters 1–3, 4–6 and 7–9. For "-rwsr-xr-T", owner "rws"
    // gives 0700 | 04000, group "r-x" gives 050, and others "r-T" gives 04 | 01000. With S_IFREG
    // that makes 05754. Any unexpected character discards the whole mode as 0.
    for (int who = 0; who < 3; ++who) {
        const char16_t read = charAt(text, 1 + who * 3);
        const char16_t write = charAt(text, 2 + who * 3);
        const char16_t execute = charAt(text, 3 + who * 3);
        if (read == u'r')
            mode |= readBits[who];
        else if (read != u'-')
            return 0;
        if (write == u'w')
            mode |= writeBits[who];
        else if (write != u'-')
            return 0;
        // Only the others' execute place uses t/T; owner and group use s/S.
        const char16_t special = who == 2 ? u't' : u's';
        const char16_t specialNoExecute = who == 2 ? u'T' : u'S';
        if (execute == u'x') {
            mode |= executeBits[who];
        } else if (execute == special) {
            mode |= executeBits[who] | specialBits[who];
        } else if (execute == specialNoExecute) {
            mode |= specialBits[who];
        } else if (execute != u'-') {
            return 0;
        }
    }
    return mode;
}

void applyEntryProperty(K7EntryRecord &entry, QByteArrayView key, QByteArrayView value)
{
    if (key == "Size") {
        // A missing or unreadable size stays -1, meaning not listed.
        entry.uncompressedSize = parseNumber(value).value_or(-1);
    } else if (key == "Packed Size") {
        entry.compressedSize = parseNumber(value).value_or(0);
    } else if (key == "Modified") {
        entry.modificationDate = parseDate(value);
    } else if (key == "Created") {
        entry.creationDate = parseDate(value);
    } else if (key == "Attributes") {
        // Attribute letters come before the first space, and a 'D' there marks a directory even
        // without a Unix part. With no space, the whole value serves as both parts.
        const qsizetype space = value.indexOf(' ');
        const QByteArrayView letters = space < 0 ? value : value.first(space);
        if (letters.contains('D'))
            entry.isDirectory = true;
        entry.mode = unixModeOf(value);
        // isDirectory is only ever set here, never cleared, so the 'D' letter, a directory mode or
        // "Folder = +" each suffice.
        if (S_ISDIR(entry.mode))
            entry.isDirectory = true;
    } else if (key == "Folder") {
        if (isFlagSet(value))
            entry.isDirectory = true;
    } else if (key == "Encrypted") {
        entry.encrypted = isFlagSet(value);
    }
}

} // namespace

quint16 parseK7UnixMode(QStringView attributes)
{
    // This shares the byte-text rules so that already-decoded text is read the same way.
    return unixModeOf(attributes);
}

void K7ListingParser::feed(QByteArrayView bytes)
{
    // Whole lines are read straight from the piece; only a line cut at its
    // end waits, joined with the start of the next piece.
    qsizetype start = 0;
    if (!m_pending.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        // With no line break anywhere in the piece, the whole piece waits and nothing is read.
        if (end < 0) {
            m_pending += bytes;
            return;
        }
        m_pending += bytes.first(end);
        readLine(m_pending);
        m_pending.clear();
        start = end + 1;
    }
    // Each complete line is read as a view into the piece without copying.
    for (qsizetype end = bytes.indexOf('\n', start); end >= 0; end = bytes.indexOf('\n', start)) {
        readLine(bytes.sliced(start, end - start));
        start = end + 1;
    }
    // The rest after the last break, possibly empty, waits for the next piece or for finish.
    m_pending += bytes.sliced(start);
}

K7Listing K7ListingParser::finish()
{
    if (!m_pending.isEmpty())
        readLine(m_pending);
    m_pending.clear();
    // This flushes because the last entry may not be followed by a blank line.
    flushEntry();
    // The exchange leaves a fresh listing, so a second finish returns an empty one.
    return std::exchange(m_listing, K7Listing());
}

void K7ListingParser::flushEntry()
{
    // Without an open entry, such as on a second blank line in a row, no empty record is emitted.
    if (!m_inEntry)
        return;
    // m_entry is reset to defaults so the next entry starts clean.
    if (m_onEntry)
        m_onEntry(std::exchange(m_entry, K7EntryRecord()));
    else
        m_listing.entries.append(std::exchange(m_entry, K7EntryRecord()));
    m_inEntry = false;
}

void K7ListingParser::readLine(QByteArrayView line)
{
    // Password prompts are looked for only before the separator, anywhere in a line.
    if (!m_listing.hasEntrySection) {
        if (line == "----------") {
            m_listing.hasEntrySection = true;
            return;
        }
        if (line.contains("Enter password"))
            m_prompted = true;
        QByteArrayView key, value;
        if (splitProperty(line, key, value))
            applyArchiveProperty(m_listing, key, value);
        return;
    }

    // A blank line ends the current entry.
    if (line.isEmpty()) {
        flushEntry();
        return;
    }
    QByteArrayView key, value;
    if (!splitProperty(line, key, value))
        return;
    if (key == "Path") {
        flushEntry();
        m_inEntry = true;
        m_entry.name = QString::fromUtf8(value);
    } else if (m_inEntry) {
        applyEntryProperty(m_entry, key, value);
    }
}

void K7EntryTable::append(const K7EntryRecord &record)
{
    const QByteArray name = record.name.toUtf8();
    // A new block starts when the current one cannot take the name without growing. For example,
    // 65530 of 65536 bytes used plus a 10-byte name needs a new block. A name longer than
    // blockSize gets a block of its own size.
    if (m_nameBlocks.empty() || m_nameBlocks.back().capacity() - m_nameBlocks.back().size() < name.size()) {
        m_nameBlocks.emplace_back();
        m_nameBlocks.back().reserve(std::max(blockSize, name.size()));
    }
    QByteArray &block = m_nameBlocks.back();
    const auto millisecondsOf
        = [](const std::optional<QDateTime> &date) { return date ? date->toMSecsSinceEpoch() : noDate; };
    // The creation column starts with the first dated record and back-fills noDate for every
    // earlier row, so its indexes match m_rows.
    if (record.creationDate && m_createdMs.empty())
        m_createdMs.resize(m_rows.size(), noDate);
    // Once the column exists, every later row adds a value, noDate when there is none.
    if (record.creationDate || !m_createdMs.empty())
        m_createdMs.push_back(millisecondsOf(record.creationDate));
    // The offset is block.size() taken before the name is appended below, so that order matters.
    m_rows.push_back(Row {record.uncompressedSize, record.compressedSize, millisecondsOf(record.modificationDate),
                          quint32(m_nameBlocks.size() - 1), quint32(block.size()), quint32(name.size()), record.mode,
                          quint8((record.isDirectory ? directoryFlag : 0) | (record.encrypted ? encryptedFlag : 0))});
    block.append(name);
}

QString K7EntryTable::name(qsizetype index) const
{
    const Row &row = m_rows[size_t(index)];
    // Exactly nameLength bytes are read from the offset; the names are not terminated.
    return QString::fromUtf8(m_nameBlocks[row.nameBlock].constData() + row.nameOffset, row.nameLength);
}

K7EntryRecord K7EntryTable::record(qsizetype index) const
{
    const Row &row = m_rows[size_t(index)];
    const auto dateOf = [](qint64 milliseconds) -> std::optional<QDateTime> {
        if (milliseconds == noDate)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    };
    K7EntryRecord record;
    record.name = name(index);
    record.isDirectory = row.flags & directoryFlag;
    record.uncompressedSize = row.uncompressedSize;
    record.compressedSize = row.compressedSize;
    record.mode = row.mode;
    record.modificationDate = dateOf(row.modifiedMs);
    // An empty column means no appended entry had a creation date.
    record.creationDate = m_createdMs.empty() ? std::nullopt : dateOf(m_createdMs[size_t(index)]);
    record.encrypted = row.flags & encryptedFlag;
    return record;
}

K7Listing parseK7Listing(QByteArrayView text)
{
    // Without a handler, the entries collect in the returned listing.
    K7ListingParser parser;
    parser.feed(text);
    return parser.finish();
}
