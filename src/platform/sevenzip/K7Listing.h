#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

// What 7zz's technical listing (`7zz l -slt`, run with TZ=UTC) says about one
// entry.
struct K7EntryRecord
{
    QString name;
    bool isDirectory = false;
    qint64 uncompressedSize = -1; // -1: not listed
    // Entries after the first of a solid block list no packed size: their data
    // is counted with the first one, so they count 0 here.
    qint64 compressedSize = 0;
    // The Unix file mode with its type bits; 0 when the archive stores none.
    quint16 mode = 0;
    std::optional<QDateTime> modificationDate; // UTC
    std::optional<QDateTime> creationDate; // UTC
    bool encrypted = false;
};

// The entries of a listing, kept for the jobs that follow it in a fraction
// of the room of their records: a listing holds hundreds of thousands. Names
// lie side by side in blocks of UTF-8, the rest in one small row per entry;
// neither is ever moved to grow, so the table needs no spare room.
class K7EntryTable
{
public:
    void append(const K7EntryRecord &record);
    qsizetype size() const { return qsizetype(m_rows.size()); }
    // The entry at the index (0 to size() - 1) as it was appended.
    K7EntryRecord record(qsizetype index) const;
    QString name(qsizetype index) const;
    bool isDirectory(qsizetype index) const { return m_rows[size_t(index)].flags & directoryFlag; }
    bool encrypted(qsizetype index) const { return m_rows[size_t(index)].flags & encryptedFlag; }
    quint16 mode(qsizetype index) const { return m_rows[size_t(index)].mode; }

private:
    enum Flag : quint8 { directoryFlag = 1, encryptedFlag = 2 };
    struct Row
    {
        qint64 uncompressedSize;
        qint64 compressedSize;
        qint64 modifiedMs; // noDate: none
        quint32 nameBlock;
        quint32 nameOffset;
        quint32 nameLength;
        quint16 mode;
        quint8 flags;
    };
    static constexpr qint64 noDate = std::numeric_limits<qint64>::min();
    static constexpr qsizetype blockSize = 64 * 1024;

    std::deque<Row> m_rows;
    std::vector<QByteArray> m_nameBlocks;
    // Creation dates by row; empty until an entry has one, which few
    // archives store.
    std::deque<qint64> m_createdMs;
};

struct K7Listing
{
    // The innermost archive's properties ("7z" inside "Split" for volumes).
    QString type;
    QString method;
    std::optional<bool> solid;
    std::optional<qint64> blocks;
    std::optional<qint64> volumes;
    // The line that starts the entries was seen: the archive was opened.
    bool hasEntrySection = false;
    QList<K7EntryRecord> entries;
};

// Reads the technical listing as 7zz prints it, in pieces of any size while
// it runs: each line is read from the bytes once it is complete, and only
// names and the archive's properties become text. Never fails: text that is
// not a listing gives an empty one; lines that make no sense are passed over.
class K7ListingParser
{
public:
    using EntryHandler = std::function<void(K7EntryRecord &&)>;
    // With a handler, each entry goes to it once complete instead of into
    // the listing's entries.
    explicit K7ListingParser(EntryHandler onEntry = {})
        : m_onEntry(std::move(onEntry))
    {
    }

    void feed(QByteArrayView bytes);
    // The output ended: its last line counts even without a line break.
    K7Listing finish();
    // 7zz asked for a password before the entries (or without any): it
    // cannot read the names of the archive without one.
    bool promptedBeforeEntries() const { return m_prompted; }

private:
    void readLine(QByteArrayView line);
    void flushEntry();

    EntryHandler m_onEntry;
    K7Listing m_listing;
    K7EntryRecord m_entry;
    bool m_inEntry = false;
    bool m_prompted = false;
    QByteArray m_pending; // a line not ended yet
};

// The whole listing at once.
K7Listing parseK7Listing(QByteArrayView text);

// The file mode that a listed attribute text such as "A -rw-r--r--" or
// "D drwxr-xr-x" carries; 0 when it carries none.
quint16 parseK7UnixMode(QStringView attributes);
