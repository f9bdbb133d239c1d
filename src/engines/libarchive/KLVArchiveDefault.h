#pragma once

#include "KLVArchive.h"
#include "ReaderProcess.h"

#include <QByteArrayView>
#include <QSet>

#include <atomic>
#include <span>
#include <vector>

struct CArchive;
struct CArchiveEntry;
struct ZipStoredMember;
struct ZipStoredMembers;
class ZipRawWriter;

// The backend for every format the archive library reads (ZIP, tar and its
// compressed forms, ISO, CAB, LHA, cpio, single compressed streams, …), and
// for writing new ZIP archives. Every job runs on the archive's task queue.
class KLVArchiveDefault : public KLVArchive
{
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
    // One pass of the listing: the archive read and every entry placed.
    bool listEntries(KLVArchiveContents &contents, ReadBudget &budget);
    // Places the entries the reader holds; whether any is encrypted.
    bool placeListedEntries(KLVArchiveContents &contents);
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

    struct Rewrite;
    struct KeptEntry;
    // Hands a job that only removes entries the tree it starts from.
    void giveTreeBefore(Rewrite &job) const;
    // Writes the archive anew next to itself (kept entries copied, then the
    // additions) and swaps it in; on the task queue. Ends the job.
    void rewrite(const std::shared_ptr<Rewrite> &job, const KLVCompletion &completion,
                 const KLVProgressMonitorRef &monitor);
    bool runRewrite(Rewrite &job, const KLVProgressMonitorRef &monitor);
    // The contents after a rewrite that only removed entries, derived from
    // the tree the job started from; none when they must be listed anew.
    std::shared_ptr<KLVArchiveContents> contentsAfterRemoval(Rewrite &job) const;
    // Judges the members: whether each is kept (into `keeps`) and, while
    // keptKnown, the kept ones with their listed nodes (into `kept`) for
    // deriving the tree. Gives whether the tree can still be derived. Reads
    // only the job and the archive: halves are judged at once.
    bool judgeMembers(const Rewrite &job, std::span<const ZipStoredMember> members, char *keeps,
                      std::vector<KeptEntry> &kept, bool keptKnown) const;
    // The tree of the kept entries, finished; none when it must be listed
    // anew. Reads only the job and the listed nodes (which may be shown
    // meanwhile): it runs beside the copy.
    std::shared_ptr<KLVArchiveContents> deriveTree(const Rewrite &job) const;
    // The rewrite of a ZIP whose members can be copied as stored: nothing is
    // decompressed, and encrypted members need no password.
    bool runRawRewrite(Rewrite &job, const ZipStoredMembers &stored, const KLVProgressMonitorRef &monitor);
    // Writes the job's additions into the new ZIP, encrypted with the
    // archive's method; false on failure. A cancel stops it at the next block, with true.
    bool addRawMembers(Rewrite &job, const std::optional<std::string> &zipEncryption, ZipRawWriter &output,
                       qint64 &done, KLVJob::ProgressReporter &progress, const KLVProgressMonitorRef &monitor);
    // Runs an extraction into root (the plan's outputs relative to it) in a
    // reader, with the progress monitor's cancel. Where root does not exist
    // yet, the plan's outputs are made relative to its nearest folder that
    // does.
    int runExtraction(ReaderProcess::Extraction &extraction, const QString &root, const KLVProgressMonitorRef &monitor);
    // Visits every entry the listing read, in the archive's order; false
    // when a listing to be read again could not be.
    bool forEachListedEntry(const std::function<void(const CArchiveEntry &)> &visit);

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
