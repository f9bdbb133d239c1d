#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <string>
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
// of the room of their records: a listing holds hundreds of thousands.
class K7EntryTable
{
public:
    // The record with its name as UTF-8, the form it is kept in.
    void append(const K7EntryRecord &record, QByteArrayView utf8Name);
    qsizetype size() const { return m_size; }
    // The entry at the index (0 to size() - 1) as it was appended.
    K7EntryRecord record(qsizetype index) const;
    // Every entry in order, far cheaper than a record() per index: one
    // record is filled again for each (its name too, unless the visitor
    // keeps a copy of it).
    void forEach(const std::function<void(const K7EntryRecord &record, qsizetype index)> &visit) const;
    // Entries that are not folders.
    qsizetype fileCount() const { return m_files; }
    // The first file whose data is encrypted; -1 for none.
    qsizetype firstEncryptedFile() const { return m_firstEncryptedFile; }

private:
    // Entries are written in runs of a few dozen, each as its difference
    // from the entry before it in the run: the name as the bytes it shares
    // with the previous name and the rest, numbers as variable-length
    // integers. A run starts afresh, so an entry is read from its run's
    // start, and a run lies in one block, which is never moved to grow.
    struct Run
    {
        qsizetype firstIndex;
        quint32 block;
        quint32 offset;
    };
    // What the next entry of a run is written or read against.
    struct RunState
    {
        std::string name;
        qint64 modifiedMs = 0;
        qint64 createdMs = 0;
    };
    class Reader;

    static void encode(const K7EntryRecord &record, QByteArrayView name, RunState &state, QByteArray &out);
    qsizetype runOf(qsizetype index) const;

    std::vector<QByteArray> m_blocks;
    std::vector<Run> m_runs;
    RunState m_writing;
    qsizetype m_size = 0;
    qsizetype m_files = 0;
    qsizetype m_firstEncryptedFile = -1;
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
    // The record, and its name as 7zz gave it in UTF-8. Both are the
    // parser's own: the record's name keeps its room for the next entry
    // unless the handler keeps a copy of it.
    using EntryHandler = std::function<void(const K7EntryRecord &record, QByteArrayView utf8Name)>;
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
    // Keeps the start of a line not ended yet.
    void keepPending(QByteArrayView bytes);

    EntryHandler m_onEntry;
    K7Listing m_listing;
    K7EntryRecord m_entry;
    bool m_inEntry = false;
    bool m_prompted = false;
    // Kept for the listing's length, so that no entry and no line needs
    // memory of its own.
    std::string m_name;
    std::string m_pending; // a line not ended yet
    bool m_overlong = false; // the line not ended yet is passed over
};

// The whole listing at once.
K7Listing parseK7Listing(QByteArrayView text);

// The file mode that a listed attribute text such as "A -rw-r--r--" or
// "D drwxr-xr-x" carries; 0 when it carries none.
quint16 parseK7UnixMode(QStringView attributes);
