#pragma once

#include "ExtractionRun.h"
#include "KLVArchive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

class KLVArchiveDefault;
struct CArchive;
struct CArchiveEntry;

// Extract All of an archive the library reads: every entry planned once per
// stored name and kind (a name stored more than once once per form, by its
// places), the single top-level item becoming the target folder, one pass of
// a reader, and the failures named: why, then what is missing. On the
// archive's task queue.
class WholeArchiveExtraction
{
    Q_DECLARE_TR_FUNCTIONS(KLVArchiveDefault)

public:
    // Queues the job; read on the calling thread: the tree's size and top level.
    static void queue(KLVArchiveDefault &archive, const QString &destinationFolder, const KLVCompletion &completion,
                      const KLVProgressMonitorRef &monitor);

private:
    // What the job takes from the tree a window shows, read before it is queued.
    struct FromTree
    {
        qint64 total = 0;
        qsizetype sharedPrefix = 0;
        QString topLevel; // the single top-level item's path ("/" after a folder), or empty
    };

    WholeArchiveExtraction(std::shared_ptr<KLVArchiveDefault> archive, QString root, QString target,
                           const FromTree &tree, KLVProgressMonitorRef monitor);
    // The whole job; whether it succeeded.
    bool run();
    bool canceled() const { return m_canceled; }
    // The entry's output path, below the target.
    QString outputOf(const QString &name) const;
    // Plans what becomes of one listed entry.
    void planEntry(const CArchiveEntry &entry);
    // Whether the entry's stored name and kind (or form) has its item already;
    // a later entry of a form joins its item's places.
    bool decidedBefore(const CArchiveEntry &entry, QByteArrayView rawPath, bool isFolder);
    void planItem(const CArchiveEntry &entry, ReaderProtocol::PlanItem::Action action, const QString &name,
                  const QString &output = {});
    // Notes an entry that is not written, named as `failed`, and why.
    void fail(const QString &failed, const std::optional<QString> &reason = std::nullopt);
    // What the reader reports of each item.
    void itemDone(uint32_t item, const ReaderProtocol::EntryResult &result);
    void unplannedDone(const ReaderProtocol::EntryResult &result);
    // After the pass: the checks of what it wrote, and the failure told.
    void judgePass(bool passed, bool canceled);
    void tellFailures();
    void dateFolders() const;

    std::shared_ptr<KLVArchiveDefault> m_archive;
    CArchive *m_record;
    const QString m_target;
    const FromTree m_tree;
    const KLVProgressMonitorRef m_monitor;
    const QList<KLVArchive::CleanOption> m_junk;
    ExtractionRun m_run;
    bool m_success = true;
    bool m_canceled = false;

    // Planning: a stored name and kind is decided once (m_planned); a name
    // stored more than once once per form, by formKey, each form's item
    // applied to its entries' places among the name's.
    QSet<QByteArray> m_planned;
    QHash<QByteArray, uint32_t> m_formItems;
    QHash<QByteArray, uint32_t> m_entriesMet;
    std::optional<uint32_t> m_place; // the current entry's, for such a name
    QHash<QString, QDateTime> m_folderDates;

    // The entries that could not be written, named in the failure, and why.
    QStringList m_failedEntries;
    QString m_entryFailure;
    // The files asked for, and where they were written: two of them written
    // to one place leave a file missing.
    QSet<uint32_t> m_filesAsked;
    std::unordered_set<std::string_view> m_filesWritten;
    QStringList m_filesExtracted;
    QSet<QString> m_foldersMade;
    // Why the compressed stream around the archive failed its checks.
    QString m_streamDamage;
};

// The extraction of chosen entries (a drag out, a preview, Extract of a
// selection) to the output paths the window chose for them: each chosen file
// written once by its stored name, a hard link chosen without its target
// given the target's data. On the archive's task queue.
class ChosenEntriesExtraction
{
public:
    static void queue(KLVArchiveDefault &archive, const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes,
                      const QHash<QString, QString> &outputPaths, bool reveal, const KLVCompletion &completion,
                      const KLVProgressMonitorRef &monitor);

private:
    ChosenEntriesExtraction(std::shared_ptr<KLVArchiveDefault> archive, const QHash<QString, QString> &outputPaths,
                            KLVProgressMonitorRef monitor);
    // The whole job; whether it succeeded.
    bool run(const QList<KLVArchiveNodeRef> &nodes, qint64 totalBytes);
    // Where an entry's data goes, and the same checked to stay below the root.
    std::optional<QString> locate(const QString &entryPath) const;
    std::optional<QString> place(const QString &entryPath) const;
    // Sorts the chosen nodes into files and folders; folders are made here.
    void choose(const QList<KLVArchiveNodeRef> &nodes);
    // Hard links chosen without their targets.
    void findLinkTargets();
    std::optional<QString> placeTarget(const QString &target) const;
    // A symbolic link is known by its node: a listing that went straight
    // into the tree kept no entries but its hard links.
    void planItem(const QByteArray &rawName, const QString &title, const QString &output,
                  const std::optional<QString> &hardlinkOutput, bool symbolicLink, std::vector<uint32_t> places = {});
    void planChosenFile(const QString &path, const KLVArchiveNodeRef &node);
    // Of a name stored more than once, the places of the later entry of the
    // form shown; nothing when the archive no longer holds the name in it.
    std::optional<std::vector<uint32_t>> placesOf(const QByteArray &rawName, bool marked);
    void dateFolders() const;

    std::shared_ptr<KLVArchiveDefault> m_archive;
    const QHash<QString, QString> m_outputPaths;
    const KLVProgressMonitorRef m_monitor;
    ExtractionRun m_run;
    bool m_success = true;
    QHash<QString, KLVArchiveNodeRef> m_wanted;
    QList<KLVArchiveNodeRef> m_folders;
    // A hard link chosen without its target gets the target's data: the
    // first such link takes it as the target's entry goes by, the others
    // join that one.
    QHash<QString, QString> m_dataGoesTo; // target not chosen -> the link taking its data
    QHash<QString, QByteArray> m_targetNames; // target not chosen -> its stored name
    QHash<QString, QByteArray> m_linkTargets; // chosen link -> its target's stored name
    std::optional<QHash<QByteArray, std::vector<uint32_t>>> m_formPlaces;
};
