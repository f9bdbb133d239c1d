#include "K7Listing.h"

#include <QStringDecoder>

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
    return char16_t(uchar(text.at(i)));
}

// The digits of text[start, start + count) as a number; -1 when any is not a digit.
int digitsAt(QByteArrayView text, qsizetype start, qsizetype count)
{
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

// Days from 1970-01-01 to a valid date of the Gregorian calendar.
qint64 daysSinceEpoch(int year, int month, int day)
{
    // Counted in years that start in March, so that the leap day ends one.
    const int shiftedYear = year - (month <= 2 ? 1 : 0);
    const int era = (shiftedYear >= 0 ? shiftedYear : shiftedYear - 399) / 400;
    const int yearOfEra = shiftedYear - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

bool isValidDate(int year, int month, int day)
{
    static constexpr int monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

// "2024-05-01 12:34:56" with an optional fraction of a second, in UTC. A
// listing has a date or two per entry: the time is worked out from the
// digits, without a calendar object.
std::optional<QDateTime> parseDate(QByteArrayView text)
{
    if (text.size() < 19 || text.at(4) != '-' || text.at(7) != '-' || text.at(10) != ' ' || text.at(13) != ':'
        || text.at(16) != ':')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    int milliseconds = 0;
    if (text.size() > 19) {
        if (text.at(19) != '.')
            return std::nullopt;
        const QByteArrayView fraction = text.sliced(20).first(std::min<qsizetype>(3, text.size() - 20));
        const int value = digitsAt(fraction, 0, fraction.size());
        if (value < 0)
            return std::nullopt;
        milliseconds = value * (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
    }
    if (!isValidDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return std::nullopt;
    const qint64 seconds = daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + milliseconds, Qt::UTC);
}

// The text into the string's own room where it has enough: a listing names
// hundreds of thousands of entries, one at a time.
void setFromUtf8(QString &text, QByteArrayView utf8)
{
    // A UTF-8 byte gives at most one UTF-16 unit. The text is read as
    // QString::fromUtf8 reads it (a leading byte order mark left out).
    text.resize(utf8.size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QChar *end = decoder.appendToBuffer(text.data(), utf8);
    text.truncate(end - text.constData());
}

std::optional<qint64> parseNumber(QByteArrayView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

bool isFlagSet(QByteArrayView value)
{
    return value == "+";
}

// One "Key = Value" line; the value keeps its spaces (names may end in one).
bool splitProperty(QByteArrayView line, QByteArrayView &key, QByteArrayView &value)
{
    const qsizetype at = line.indexOf(" = ");
    if (at > 0) {
        key = line.first(at);
        value = line.sliced(at + 3);
        return true;
    }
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
        entry.uncompressedSize = parseNumber(value).value_or(-1);
    } else if (key == "Packed Size") {
        entry.compressedSize = parseNumber(value).value_or(0);
    } else if (key == "Modified") {
        entry.modificationDate = parseDate(value);
    } else if (key == "Created") {
        entry.creationDate = parseDate(value);
    } else if (key == "Attributes") {
        const qsizetype space = value.indexOf(' ');
        const QByteArrayView letters = space < 0 ? value : value.first(space);
        if (letters.contains('D'))
            entry.isDirectory = true;
        entry.mode = unixModeOf(value);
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
    return unixModeOf(attributes);
}

void K7ListingParser::feed(QByteArrayView bytes)
{
    // Whole lines are read straight from the piece; only a line cut at its
    // end waits, joined with the start of the next piece.
    qsizetype start = 0;
    if (!m_pending.empty() || m_overlong) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0) {
            keepPending(bytes);
            return;
        }
        if (!m_overlong) {
            m_pending.append(bytes.data(), size_t(end));
            readLine(m_pending);
        }
        m_pending.clear();
        m_overlong = false;
        start = end + 1;
    }
    for (qsizetype end = bytes.indexOf('\n', start); end >= 0; end = bytes.indexOf('\n', start)) {
        readLine(bytes.sliced(start, end - start));
        start = end + 1;
    }
    keepPending(bytes.sliced(start));
}

void K7ListingParser::keepPending(QByteArrayView bytes)
{
    // No line of a listing is longer than its longest name and key: a
    // longer one is passed over, never held.
    constexpr size_t longestLine = (64u << 10) + 64;
    if (m_overlong)
        return;
    if (m_pending.size() + size_t(bytes.size()) > longestLine) {
        m_pending.clear();
        m_overlong = true;
        return;
    }
    m_pending.append(bytes.data(), size_t(bytes.size()));
}

K7Listing K7ListingParser::finish()
{
    if (!m_pending.empty())
        readLine(m_pending);
    m_pending.clear();
    flushEntry();
    return std::exchange(m_listing, K7Listing());
}

void K7ListingParser::flushEntry()
{
    if (!m_inEntry)
        return;
    if (m_onEntry)
        m_onEntry(m_entry, m_name);
    else
        m_listing.entries.append(m_entry);
    QString name = std::move(m_entry.name);
    m_entry = K7EntryRecord();
    m_entry.name = std::move(name);
    m_inEntry = false;
}

void K7ListingParser::readLine(QByteArrayView line)
{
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
        setFromUtf8(m_entry.name, value);
        m_name.assign(value.data(), size_t(value.size()));
    } else if (m_inEntry) {
        applyEntryProperty(m_entry, key, value);
    }
}

namespace {

// Entries per run: reading one entry reads at most this many.
constexpr qsizetype runLength = 32;
// Room of a block of the table; a larger entry gets a block of its own.
constexpr qsizetype blockSize = 64 * 1024;

enum EntryFlag : quint8 { directoryFlag = 1, encryptedFlag = 2, modifiedFlag = 4, createdFlag = 8 };

void putNumber(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(value | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Small numbers of either sign in few bytes.
void putSigned(QByteArray &out, qint64 value)
{
    putNumber(out, (quint64(value) << 1) ^ quint64(value >> 63));
}

quint64 takeNumber(const char *&at)
{
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = quint8(*at++);
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
}

qint64 takeSigned(const char *&at)
{
    const quint64 value = takeNumber(at);
    return qint64(value >> 1) ^ -qint64(value & 1);
}

std::optional<QDateTime> dateOf(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

} // namespace

// Reads the entries of one run in order.
class K7EntryTable::Reader
{
public:
    Reader(const K7EntryTable &table, qsizetype run)
        : m_at(table.m_blocks[table.m_runs[size_t(run)].block].constData() + table.m_runs[size_t(run)].offset)
    {
    }

    // The next entry into the record, all but its name, which nameBytes()
    // then holds.
    void next(K7EntryRecord &record)
    {
        const auto flags = quint8(*m_at++);
        record.isDirectory = flags & directoryFlag;
        record.encrypted = flags & encryptedFlag;
        record.mode = quint16(takeNumber(m_at));
        record.uncompressedSize = takeSigned(m_at);
        record.compressedSize = takeSigned(m_at);
        record.modificationDate.reset();
        record.creationDate.reset();
        if (flags & modifiedFlag) {
            m_state.modifiedMs += takeSigned(m_at);
            record.modificationDate = dateOf(m_state.modifiedMs);
        }
        if (flags & createdFlag) {
            m_state.createdMs += takeSigned(m_at);
            record.creationDate = dateOf(m_state.createdMs);
        }
        const auto shared = size_t(takeNumber(m_at));
        const auto rest = size_t(takeNumber(m_at));
        m_state.name.resize(shared);
        m_state.name.append(m_at, rest);
        m_at += rest;
    }

    QByteArrayView nameBytes() const { return m_state.name; }

private:
    const char *m_at;
    RunState m_state;
};

void K7EntryTable::encode(const K7EntryRecord &record, QByteArrayView name, RunState &state, QByteArray &out)
{
    const auto flags = quint8((record.isDirectory ? directoryFlag : 0) | (record.encrypted ? encryptedFlag : 0)
                              | (record.modificationDate ? modifiedFlag : 0) | (record.creationDate ? createdFlag : 0));
    out.append(char(flags));
    putNumber(out, record.mode);
    putSigned(out, record.uncompressedSize);
    putSigned(out, record.compressedSize);
    if (record.modificationDate) {
        const qint64 milliseconds = record.modificationDate->toMSecsSinceEpoch();
        putSigned(out, milliseconds - state.modifiedMs);
        state.modifiedMs = milliseconds;
    }
    if (record.creationDate) {
        const qint64 milliseconds = record.creationDate->toMSecsSinceEpoch();
        putSigned(out, milliseconds - state.createdMs);
        state.createdMs = milliseconds;
    }
    const qsizetype limit = std::min(name.size(), qsizetype(state.name.size()));
    qsizetype shared = 0;
    while (shared < limit && name.at(shared) == state.name[size_t(shared)])
        ++shared;
    putNumber(out, quint64(shared));
    putNumber(out, quint64(name.size() - shared));
    out.append(name.data() + shared, name.size() - shared);
    state.name.resize(size_t(shared));
    state.name.append(name.data() + shared, size_t(name.size() - shared));
}

void K7EntryTable::append(const K7EntryRecord &record, QByteArrayView utf8Name)
{
    // Written straight into the block, which must have room for the entry
    // at its longest: the flags, the mode, four numbers and the name's two.
    const qsizetype longest = 1 + 3 + 6 * 10 + utf8Name.size();
    const bool runFull = m_runs.empty() || m_size - m_runs.back().firstIndex >= runLength;
    const bool blockFull = m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < longest;
    if (runFull || blockFull) {
        // A new run, which must lie in one block.
        m_writing = RunState();
        if (blockFull) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(std::max(blockSize, longest));
        }
        m_runs.push_back(Run {m_size, quint32(m_blocks.size() - 1), quint32(m_blocks.back().size())});
    }
    encode(record, utf8Name, m_writing, m_blocks.back());

    if (!record.isDirectory) {
        if (record.encrypted && m_firstEncryptedFile < 0)
            m_firstEncryptedFile = m_size;
        ++m_files;
    }
    ++m_size;
}

qsizetype K7EntryTable::runOf(qsizetype index) const
{
    const auto after = std::upper_bound(m_runs.cbegin(), m_runs.cend(), index,
                                        [](qsizetype value, const Run &run) { return value < run.firstIndex; });
    return qsizetype(after - m_runs.cbegin()) - 1;
}

K7EntryRecord K7EntryTable::record(qsizetype index) const
{
    const qsizetype run = runOf(index);
    Reader reader(*this, run);
    K7EntryRecord record;
    for (qsizetype i = m_runs[size_t(run)].firstIndex; i <= index; ++i)
        reader.next(record);
    setFromUtf8(record.name, reader.nameBytes());
    return record;
}

void K7EntryTable::forEach(const std::function<void(const K7EntryRecord &record, qsizetype index)> &visit) const
{
    K7EntryRecord record;
    for (qsizetype run = 0; run < qsizetype(m_runs.size()); ++run) {
        Reader reader(*this, run);
        const qsizetype end = run + 1 < qsizetype(m_runs.size()) ? m_runs[size_t(run) + 1].firstIndex : m_size;
        for (qsizetype i = m_runs[size_t(run)].firstIndex; i < end; ++i) {
            reader.next(record);
            setFromUtf8(record.name, reader.nameBytes());
            visit(record, i);
        }
    }
}

K7Listing parseK7Listing(QByteArrayView text)
{
    K7ListingParser parser;
    parser.feed(text);
    return parser.finish();
}
