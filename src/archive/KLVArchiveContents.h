#pragma once

#include "KLVArchiveNode.h"
#include "KLVArchiveTypes.h"

#include <QHash>
#include <QString>

#include <optional>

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
    // The folder of that path ("" for the root, else ending in "/"), made
    // with the folders above it when missing.
    KLVArchiveNodeRef folderForPath(QStringView folderPath);
    // Back to an empty tree, for a listing that starts over.
    void dropTree();
    // Folder totals, the data-mode entry (named displayName, dated like the
    // first volume) and overlappedNameLength, after listing.
    void finishTree(const QString &displayName, const std::optional<QString> &firstVolume);
    void summary();
};
