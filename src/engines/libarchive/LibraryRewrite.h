#pragma once

#include "Dispatch.h"
#include "FileReplacement.h"
#include "KLVArchive.h"
#include "ReaderProtocol.h"
#include "ZipRawCopy.h"

#include <QCoreApplication>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class KLVArchiveDefault;
struct CArchive;
struct CArchiveEntry;

// A rewrite of an archive the library reads, for the jobs that change one:
// Remove, Clean and Add. The archive is written anew next to itself (kept
// entries copied, then the additions) and swapped in. A ZIP whose members
// can be copied as stored is copied raw: nothing is decompressed, and
// encrypted members need no password; anything else is read through a
// reader and written by the library. On the archive's task queue.
class LibraryRewrite
{
    Q_DECLARE_TR_FUNCTIONS(KLVArchiveDefault)

public:
    static void remove(KLVArchiveDefault &archive, const QList<KLVArchiveNodeRef> &nodes,
                       const KLVCompletion &completion, const KLVProgressMonitorRef &monitor);
    static void clean(KLVArchiveDefault &archive, const QList<KLVArchive::CleanOption> &groups,
                      const KLVCompletion &completion, const KLVProgressMonitorRef &monitor);
    // Asks the presenter, file by file, whether an existing entry is overwritten.
    static void add(KLVArchiveDefault &archive, const std::optional<QString> &targetFolder, const QStringList &files,
                    const KLVCompletion &completion, const KLVProgressMonitorRef &monitor);

private:
    // An entry a raw rewrite kept, with the node nodesBefore holds for it.
    struct KeptEntry
    {
        const KLVArchiveNode *listed;
        bool isFolder;
        bool hasComment;
    };
    // The state of a copy through a reader, header by header.
    struct ReaderCopy;
    using Additions = std::function<bool(CArchive *writer, qint64 &done, qint64 total,
                                         KLVJob::ProgressReporter &progress, const KLVProgressMonitorRef &monitor)>;

    // What an Add adds and replaces, gathered from the files given.
    struct AddedFiles
    {
        QSet<QString> replaced;
        QStringList additions;
        // What an archive cannot hold, left out and named.
        QStringList leftOut;
    };

    explicit LibraryRewrite(KLVArchiveDefault &archive);
    static AddedFiles gatherAdditions(KLVArchiveDefault &archive, const std::optional<QString> &targetFolder,
                                      const QStringList &files, qint64 &total);
    // Asks whether the file at `path` overwrites the entry of the same
    // name; conflictState keeps an answer for all (0: ask).
    static bool askOverwrite(const KLVArchiveDefault &archive, const KLVArchiveNodeRef &node, const QString &path,
                             int &conflictState);
    // Writes the files into the writer; what each adds is kept in `added`.
    static Additions writeAdditions(const QStringList &additions, const QString &base, const QString &prefix,
                                    const std::shared_ptr<std::vector<CArchiveEntry>> &added);
    // Hands a job that only removes entries the tree it starts from.
    void giveTreeBefore();
    // Queues the rewrite; it ends the job.
    static void queue(const std::shared_ptr<LibraryRewrite> &job, const KLVCompletion &completion,
                      const KLVProgressMonitorRef &monitor);
    bool run(const KLVProgressMonitorRef &monitor);
    // nodesBefore holds every node from here on: `keeps` may ask it.
    void awaitIndex();

    // The rewrite through a reader and the library's writer.
    bool runWhole(const KLVProgressMonitorRef &monitor);
    // Hands every kept header with its data from a reader to the writer.
    bool copyThroughReader(CArchive *writer, ReaderCopy &state, const KLVProgressMonitorRef &monitor);
    bool takeHeader(CArchive *writer, ReaderCopy &state, const ReaderProtocol::CopiedHeader &copied);
    // Ends the writer and swaps the new archive in (or drops it).
    bool finishWhole(CArchive *writer, const QString &temporary, bool success, bool canceled,
                     const KLVProgressMonitorRef &monitor);

    // Puts the new archive at temporary in the old one's place unless the
    // job failed or was cancelled, and only while the archive is still the
    // file the job read (else the new one is kept beside it, and named).
    // False when it did not, the caller then dropping the new file, with the
    // job's `result`.
    bool swapIn(const QString &temporary, bool success, bool canceled, const KLVProgressMonitorRef &monitor,
                bool &result);

    // The raw rewrite of a ZIP.
    bool runRaw(const ZipStoredMembers &stored, const KLVProgressMonitorRef &monitor);
    // Judges every member (into keeps), the second half of many beside the first.
    void judgeAll(std::span<const ZipStoredMember> members, std::vector<char> &keeps);
    // Judges the members: whether each is kept (into `keeps`) and, while
    // keptKnown, the kept ones with their listed nodes (into `kept`) for
    // deriving the tree. Gives whether the tree can still be derived. Reads
    // only the job and the archive: halves are judged at once.
    bool judgeMembers(std::span<const ZipStoredMember> members, char *keeps, std::vector<KeptEntry> &kept,
                      bool keptKnown) const;
    // Copies the members kept one after another together; false when
    // writing failed (a cancel stops it with true, noted in `canceled`).
    bool copyKept(int source, ZipRawWriter &output, std::span<const ZipStoredMember> kept, qint64 &done,
                  KLVJob::ProgressReporter &progress, bool &canceled, const KLVProgressMonitorRef &monitor) const;
    // Writes the job's additions into the new ZIP, encrypted with the
    // archive's method; false on failure. A cancel stops it at the next block, with true.
    bool addRawMembers(const std::optional<std::string> &zipEncryption, ZipRawWriter &output, qint64 &done,
                       KLVJob::ProgressReporter &progress, const KLVProgressMonitorRef &monitor);
    // Ends the new ZIP and swaps it in (or drops it).
    bool finishRaw(ZipRawWriter &output, const ZipStoredMembers &stored, const QString &temporary, bool success,
                   bool canceled, const KLVProgressMonitorRef &monitor);

    // The tree of the kept entries, finished; none when it must be listed
    // anew. Reads only the job and the listed nodes (which may be shown
    // meanwhile): it runs beside the copy.
    std::shared_ptr<KLVArchiveContents> deriveTree() const;
    // The contents after a rewrite that only removed entries, derived from
    // the tree the job started from; none when they must be listed anew.
    std::shared_ptr<KLVArchiveContents> contentsAfterRemoval();

    KLVArchiveDefault &m_archive;
    // Whether the entry of this (decoded) name is copied; asked from two
    // threads at once, so it only reads.
    std::function<bool(const QString &name)> m_keeps;
    // The material a job adds after the copied entries; false on failure.
    // A cancel stops it at the next block, with true: the caller sees the
    // cancel and discards the new archive.
    Additions m_additions;
    // What else follows once the new archive is in place (the tree is listed
    // anew and handed over with the job's end).
    std::function<void(CArchive *writer)> m_afterSwap;
    qint64 m_total = 0;

    // A job that only removes entries gives the nodes of the tree it started
    // from by path (the index its listing made) and the archive's comment:
    // the tree after it is derived from them instead of listing the new
    // archive.
    std::optional<KLVArchiveNodePathIndex> m_nodesBefore;
    // The tree whose files nodesBefore still lacks (the listing placed them
    // unindexed): they are added on the task queue, not on the main thread,
    // while the archive is read.
    KLVArchiveNodeRef m_unindexedTree;
    std::optional<SideTask> m_indexing;
    std::optional<QString> m_commentBefore;
    // The entries a raw rewrite kept, in the new archive's order, while
    // keptKnown says the tree can be derived from them.
    std::vector<KeptEntry> m_kept;
    bool m_keptKnown = false;
    // The tree derived from them, built while the copy runs; what only the
    // new file can tell is added once it is in place.
    std::shared_ptr<KLVArchiveContents> m_derived;
    // What a raw rewrite read of the archive. Let go with the job, after its
    // end was posted: freeing a large directory is no part of waiting for it.
    std::optional<ZipStoredMembers> m_stored;
    // What a raw rewrite adds, read from the side archive it was made in.
    std::optional<ZipStoredMembers> m_added;
    // The archive as the rewrite began to read it.
    std::optional<FileState> m_archiveRead;
    // The new archive has replaced the old one.
    bool m_placed = false;
};
