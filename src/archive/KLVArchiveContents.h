#pragma once

#include "KLVArchiveNode.h"
#include "KLVArchiveTypes.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// What a listing finds out about an archive: its entry tree and everything
// computed from it. A listing or a rewrite builds a new one aside on the
// archive's task queue; KLVArchive installs it on the main thread in one step,
// so a window never sees a tree that is being built or changed.
struct KLVArchiveContents
{
    KLVArchiveContents();

    KLVArchiveNodeRef root;
    qint64 packedSize = 0; // negative: unknown
    quint32 fileCount = 0;
    quint32 folderCount = 0;
    // The summary line, written by summary().
    std::optional<QString> digest;
    // Leading characters every entry path shares when the archive holds one
    // top-level item.
    qsizetype overlappedNameLength = 0;
    KLVArchiveEncryptMode encrypted = KLVArchiveEncryptMode::unencrypt;
    std::optional<QString> comment;
    // A single compressed stream without a directory: the tree holds one file.
    bool isDataMode = false;
    // The nodes nodeForPath made or answered, by entry path; it belongs to
    // this tree and is replaced with it.
    KLVArchiveNodePathIndex nodeCache;
    // The folder nodeForPath last placed an entry in, tried before the index.
    KLVArchiveNodeRef lastParent;
    // The format code the backend detected (a KLVArchiveFormat raw value).
    qint64 formatCode = qint64(KLVArchiveFormat::empty);
    // Adding, removing and cleaning entries can be offered.
    bool writable = false;

    // The node for an entry path, created with its implied folders if needed.
    KLVArchiveNodeRef nodeForPath(const QString &entryPath, bool isFolder);
    // A listing may place its files without indexing them: few archives
    // name a path twice, and indexing a million files took a fifth of their
    // listing. Folders stay indexed, as every entry looks up its folder.
    // Each file then gets a node of its own until endUnindexedPlacement().
    void placeFilesUnindexed();
    // False when two of the nodes placed since may have one path (the
    // listing must then place its entries again, after dropTree(), with
    // every node indexed).
    bool endUnindexedPlacement();
    // The index holds every node: callers that look files up ask first.
    // Files placed unindexed are added now.
    void indexFiles();
    bool filesIndexed() const { return !m_filesUnindexed; }
    // Room for a listing of that many entries in the index; while files are
    // placed unindexed, it holds only folders.
    void expectEntries(qsizetype entries);
    // The folder of that path ("" for the root, else ending in "/"), made
    // with the folders above it when missing.
    KLVArchiveNodeRef folderForPath(QStringView folderPath);
    // Back to an empty tree, for a listing that starts over.
    void dropTree();
    // Folder totals, the data-mode entry (named displayName, dated like the
    // first volume) and overlappedNameLength, after listing.
    void finishTree(const QString &displayName, const std::optional<QString> &firstVolume);
    void summary();

private:
    // A new child of the folder, appended now or, while files are placed
    // unindexed, once the listing moves on to another folder.
    KLVArchiveNodeRef placeChild(const KLVArchiveNodeRef &folder, QStringView name, bool isFolder);
    // Appends the children waiting for the folder being filled.
    void appendWaitingChildren();

    bool m_filesUnindexed = false;
    bool m_placingUnindexed = false;
    // A listing places a folder's entries one after another mostly: they
    // wait here and join their folder at once, so that its list is made to
    // size instead of copied to every size on the way. The root takes its
    // children at once: they are read before a listing ends.
    KLVArchiveNodeRef m_filling;
    std::vector<KLVArchiveNodeRef> m_waitingChildren;
};
