#pragma once

#include "KLVArchive.h"
#include "ReaderProcess.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QDateTime>
#include <QSet>

#include <atomic>
#include <functional>
#include <vector>

struct CArchive;
struct CArchiveEntry;

// The backend for every format the archive library reads (ZIP, tar and its
// compressed forms, ISO, CAB, LHA, cpio, single compressed streams, …), and
// for writing new ZIP archives. Every job runs on the archive's task queue.
// This class holds the bridge record, the password and what the listing
// found of the entries' names; each job is a class of its own.
class KLVArchiveDefault : public KLVArchive
{
    Q_DECLARE_TR_FUNCTIONS(KLVArchiveDefault)

public:
    // Reading an existing archive, or writing a new one at the single path
    // (whatever lies there now is replaced only once the new one is complete).
    enum class Role { reading, writing };
    explicit KLVArchiveDefault(const QStringList &paths, Role role = Role::reading);
    ~KLVArchiveDefault() override;

    // The bridge record: a reader for an existing archive, a writer for a new
    // one. Used on the task queue.
    CArchive *carchive = nullptr;
    // True until a password has been accepted.
    std::atomic<bool> passwordIncorrect {true};

    bool needsPassword() const override;
    void setPassword(const QString &password) override;
    void extractEntries(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                        const QHash<QString, QString> &outputPaths, bool reveal, KLVCompletion completion,
                        KLVProgressMonitorRef monitor = {}) override;
    void extractAll(const QString &destinationFolder, KLVCompletion completion,
                    KLVProgressMonitorRef monitor = {}) override;
    void removeNodes(const QList<KLVArchiveNodeRef> &nodes, KLVCompletion completion,
                     KLVProgressMonitorRef monitor = {}) override;
    // Asks the presenter, file by file, whether an existing entry is overwritten.
    void addFiles(const std::optional<QString> &targetFolder, const QStringList &files, KLVCompletion completion,
                  KLVProgressMonitorRef monitor = {}) override;
    // Only archives that can be written back as they are: same format,
    // compression filter and encryption method, one volume (known after a
    // listing).
    bool editable() const override { return writable; }
    void compress(const CompressOptions &options, KLVCompletion completion,
                  KLVProgressMonitorRef monitor = {}) override;
    void clean(const QList<CleanOption> &groups, KLVCompletion completion, KLVProgressMonitorRef monitor = {}) override;

    // The cancellation check of a compression: when cancelled, every output
    // is deleted, the job ends with success and the caller stops (true).
    bool finishWriting(const KLVCompletion &completion, const KLVProgressMonitorRef &monitor);

    // The node of one listed entry, placed in the tree.
    KLVArchiveNodeRef makeNode(KLVArchiveContents &contents, const CArchiveEntry &entry);
    // An entry path as a node path, which is also the path written: decoded
    // with the chosen encoding (or detected), escaped where it cannot be
    // (EntryPaths::escapedName), normalised like the tree's paths, numbered
    // as the listing numbered it when it reads as another entry's. The
    // tree's nodes are named the same way, so every job finds them.
    // `markedUtf8`: the entry's CArchiveEntry::nameMarkedUtf8.
    QString decodeName(QByteArrayView rawPath, bool isFolder, bool markedUtf8) const;

protected:
    bool listContents(KLVArchiveContents &contents, ReadBudget &budget) override;

private:
    // Each job is a class of its own (LibraryListing, LibraryExtraction,
    // LibraryRewrite, LibraryCompression); they read and set the archive's
    // listing state through it.
    friend class LibraryListing;
    friend class WholeArchiveExtraction;
    friend class ChosenEntriesExtraction;
    friend class LibraryRewrite;
    friend class LibraryCompression;

    // The stored path, decoded; escaped when it cannot be.
    QString storedName(QByteArrayView rawPath) const;
    // The numbered path the listing gave the entries of a stored name, if any.
    std::optional<QString> renamedPath(QByteArrayView rawPath, bool markedUtf8) const;
    // Where m_renamedEntries keeps a stored name: under the name itself, and
    // with a NUL after it (which no stored name holds) for the marked form of
    // a name held in both forms.
    QByteArray renameKey(QByteArrayView rawPath, bool markedUtf8) const;
    // Notes that the archive holds the stored name in both forms, the entries
    // listed before in the form `earlierMarked`.
    void holdInBothForms(QByteArrayView rawPath, bool earlierMarked);
    bool heldInBothForms(QByteArrayView rawPath) const;
    // Forgets what a listing found of the names.
    void forgetNames();
    // The entry's place among the entries of its stored name and kind, in the
    // archive's order, for a name stored more than once (counted in `met`, by
    // entryKey); nothing for any other name. What an extraction plan tells
    // such entries apart by (PlanItem::places).
    std::optional<uint32_t> placeAmongName(QHash<QByteArray, uint32_t> &met, QByteArrayView rawPath,
                                           bool isFolder) const;
    // The places of the entries of the names stored more than once, by
    // formKey: read from the listing again.
    QHash<QByteArray, std::vector<uint32_t>> placesOfNamesStoredTwice();
    // The stored path decoded, with "/" between its folders; nothing when it
    // cannot be decoded.
    std::optional<QString> decodedName(QByteArrayView rawPath) const;
    // Whether the listed archive can be written back as it is; on the queue.
    bool computeWritable() const;
    // Keeps the bridge's last failure as the job's reason, for the person.
    void noteRecordFailure();
    // Why an extraction failed whose compressed stream turned out damaged:
    // the lone file it holds (empty: an archive), or the files it wrote
    // before it found out.
    QString damagedStreamText(const QString &reason, const QString &loneFile, const QStringList &extracted) const;
    // Visits every entry the listing read, in the archive's order; false
    // when a listing to be read again could not be.
    bool forEachListedEntry(const std::function<void(const CArchiveEntry &)> &visit);
    // Whether the library writes an archive of these filters back as it was.
    static bool writableFilters(const std::vector<int> &filters);
    // A comment as text, its encoding detected.
    static std::optional<QString> commentText(const std::string &bytes);
    static std::optional<QDateTime> dateFromSeconds(time_t seconds);
    // Whether the entry's name is marked UTF-8 (the library backend tags such nodes).
    static bool isMarkedUtf8(const KLVArchiveNode &node);
    // An entry's stored name and kind, as an extraction keys them (see
    // ReaderProtocol::planKey); with its form after it for a name held in both.
    static QByteArray entryKey(QByteArrayView rawPath, bool isFolder);
    static QByteArray formKey(QByteArrayView rawPath, bool isFolder, bool markedUtf8);

    // Set by a listing, on the task queue: whether the archive is a single
    // stream (its one entry named after the archive).
    bool m_dataMode = false;
    // The character set the listing's legacy names were detected in.
    std::optional<QByteArray> m_namesCharset;
    // The paths the listing gave entries whose names read as another entry's,
    // by stored name (renameKey); set by a listing, on the task queue.
    QHash<QByteArray, QString> m_renamedEntries;
    // The stored names of a ZIP held both marked UTF-8 and not
    // (CArchiveEntry::nameMarkedUtf8): each is two names, whose entries the
    // listing told apart by their mark; set by a listing, on the task queue.
    QSet<QByteArray> m_namesInBothForms;
    // The stored names the archive holds more than once (in one form or
    // both), whose entries are told apart by their places; set by a listing,
    // on the task queue.
    QSet<QByteArray> m_namesStoredTwice;
};
