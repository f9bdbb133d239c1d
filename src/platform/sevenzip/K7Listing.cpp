#include "K7Listing.h"

#include <sys/stat.h>

namespace {

// The digits of text[start, start + count) as a number; -1 when any is not a digit.
int digitsAt(QStringView text, qsizetype start, qsizetype count)
{
    if (start < 0 || start + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = start; i < start + count; ++i) {
        const QChar c = text.at(i);
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// "2024-05-01 12:34:56" with an optional fraction of a second, in UTC.
std::optional<QDateTime> parseDate(QStringView text)
{
    if (text.size() < 19 || text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u' ' || text.at(13) != u':'
        || text.at(16) != u':')
        return std::nullopt;
    const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
    int milliseconds = 0;
    if (text.size() > 19) {
        if (text.at(19) != u'.')
            return std::nullopt;
        const QStringView fraction = text.mid(20, 3);
        const int value = digitsAt(fraction, 0, fraction.size());
        if (value < 0)
            return std::nullopt;
        milliseconds = value * (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
    }
    const QTime time(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

std::optional<qint64> parseNumber(QStringView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

bool isFlagSet(QStringView value)
{
    return value == u"+";
}

// One "Key = Value" line; the value keeps its spaces (names may end in one).
bool splitProperty(QStringView line, QStringView &key, QStringView &value)
{
    const qsizetype at = line.indexOf(u" = ");
    if (at > 0) {
        key = line.left(at);
        value = line.mid(at + 3);
        return true;
    }
    if (line.endsWith(u" =") && line.size() > 2) {
        key = line.left(line.size() - 2);
        value = QStringView();
        return true;
    }
    return false;
}

void applyArchiveProperty(K7Listing &listing, QStringView key, QStringView value)
{
    if (key == u"Type") {
        // A new archive level begins (volumes list "Split", then the archive).
        listing.type = value.toString();
        listing.method.clear();
        listing.solid.reset();
        listing.blocks.reset();
    } else if (key == u"Method") {
        listing.method = value.toString();
    } else if (key == u"Solid") {
        listing.solid = isFlagSet(value);
    } else if (key == u"Blocks") {
        listing.blocks = parseNumber(value);
    } else if (key == u"Volumes") {
        listing.volumes = parseNumber(value);
    }
}

void applyEntryProperty(K7EntryRecord &entry, QStringView key, QStringView value)
{
    if (key == u"Size") {
        entry.uncompressedSize = parseNumber(value).value_or(-1);
    } else if (key == u"Packed Size") {
        entry.compressedSize = parseNumber(value).value_or(0);
    } else if (key == u"Modified") {
        entry.modificationDate = parseDate(value);
    } else if (key == u"Created") {
        entry.creationDate = parseDate(value);
    } else if (key == u"Attributes") {
        const qsizetype space = value.indexOf(u' ');
        const QStringView letters = space < 0 ? value : value.left(space);
        if (letters.contains(u'D'))
            entry.isDirectory = true;
        entry.mode = parseK7UnixMode(value);
        if (S_ISDIR(entry.mode))
            entry.isDirectory = true;
    } else if (key == u"Folder") {
        if (isFlagSet(value))
            entry.isDirectory = true;
    } else if (key == u"Encrypted") {
        entry.encrypted = isFlagSet(value);
    }
}

} // namespace

quint16 parseK7UnixMode(QStringView attributes)
{
    const qsizetype space = attributes.lastIndexOf(u' ');
    const QStringView text = space < 0 ? attributes : attributes.mid(space + 1);
    if (text.size() != 10)
        return 0;

    quint16 mode = 0;
    switch (text.at(0).unicode()) {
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
        const QChar read = text.at(1 + who * 3);
        const QChar write = text.at(2 + who * 3);
        const QChar execute = text.at(3 + who * 3);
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

K7Listing parseK7Listing(QStringView text)
{
    K7Listing listing;
    K7EntryRecord entry;
    bool inEntry = false;
    const auto flush = [&] {
        if (inEntry) {
            listing.entries.append(std::move(entry));
            entry = K7EntryRecord();
            inEntry = false;
        }
    };

    for (const QStringView line : text.tokenize(u'\n')) {
        if (!listing.hasEntrySection) {
            if (line == u"----------") {
                listing.hasEntrySection = true;
                continue;
            }
            QStringView key, value;
            if (splitProperty(line, key, value))
                applyArchiveProperty(listing, key, value);
            continue;
        }

        if (line.isEmpty()) {
            flush();
            continue;
        }
        QStringView key, value;
        if (!splitProperty(line, key, value))
            continue;
        if (key == u"Path") {
            flush();
            inEntry = true;
            entry.name = value.toString();
        } else if (inEntry) {
            applyEntryProperty(entry, key, value);
        }
    }
    flush();
    return listing;
}
