#include "KLVArchiveContents.h"

#include "EntryPaths.h"
#include "PathHelpers.h"
#include "SizesAndNames.h"

#include <QCoreApplication>
#include <QFileInfo>

KLVArchiveContents::KLVArchiveContents()
    : root(KLVArchiveNode::create(KLVArchiveNode::NodeType::folder))
{
}

KLVArchiveNodeRef KLVArchiveContents::nodeForPath(const QString &entryPath, bool isFolder)
{
    const QString path = EntryPaths::normalized(entryPath, isFolder);
    if (path.isEmpty())
        return root;
    const bool namesFolder = path.endsWith(u'/');
    const qsizetype end = namesFolder ? path.size() - 1 : path.size();

    // Every node made here is cached under its path (folders with their "/"),
    // so a child is found by one look-up instead of a walk along its
    // siblings: a folder of 100,000 files stays linear to build. A child of
    // the same name but the other kind answers too. `key` is the path up to
    // the child with its "/" when `withSlash`, without it otherwise.
    const auto existing = [this](const QString &key, bool withSlash) -> KLVArchiveNodeRef {
        if (const auto found = nodeCache.constFind(key); found != nodeCache.cend())
            return *found;
        const QString other = withSlash ? key.chopped(1) : key + u'/';
        if (const auto found = nodeCache.constFind(other); found != nodeCache.cend())
            return *found;
        return {};
    };

    // In a listing the parent folder nearly always exists already.
    const qsizetype nameStart = path.lastIndexOf(u'/', end - 1) + 1;
    KLVArchiveNodeRef current = root;
    qsizetype start = 0;
    if (nameStart > 0) {
        if (KLVArchiveNodeRef parent = existing(path.left(nameStart), true)) {
            current = parent;
            start = nameStart;
        }
    }
    for (qsizetype i = start; i < nameStart; ++i) {
        if (path.at(i) != u'/')
            continue;
        KLVArchiveNodeRef next = existing(path.left(i + 1), true);
        if (!next) {
            next = current->appendChild(QStringView(path).mid(start, i - start), true);
            nodeCache.insert(*next->path(), next);
        }
        current = next;
        start = i + 1;
    }

    if (KLVArchiveNodeRef node = existing(path, namesFolder))
        return node;
    KLVArchiveNodeRef node = current->appendChild(QStringView(path).mid(start, end - start), isFolder || namesFolder);
    // The key shares the node's own text.
    nodeCache.insert(*node->path(), node);
    return node;
}

void KLVArchiveContents::finishTree(const QString &displayName, const std::optional<QString> &firstVolume)
{
    root->summarize();

    if (isDataMode && !root->children().isEmpty() && firstVolume) {
        root->setSize(-1);
        const KLVArchiveNodeRef entry = root->children().constFirst();
        entry->setName(displayName);
        entry->setPath(displayName);
        entry->setSize(-1);
        const QFileInfo volume(*firstVolume);
        if (volume.exists()) {
            const QDateTime created = volume.birthTime();
            entry->setCreateDate(created.isValid() ? std::optional<QDateTime>(created) : std::nullopt);
            entry->setModifyDate(volume.lastModified());
        }
    }

    if (root->children().size() == 1) {
        const KLVArchiveNodeRef only = root->children().constFirst();
        if (const auto name = only->name())
            overlappedNameLength = characterCount(*name) + (only->isFolder() ? 1 : 0);
    }
}

void KLVArchiveContents::summary()
{
    if (root->size() == 0 || fileCount + folderCount == 0) {
        digest = QCoreApplication::translate("KLVArchive", "Archive (Empty)");
        return;
    }
    const QString packed = formatKnownFileSize(packedSize);
    const QString original = formatKnownFileSize(root->size());
    QString text;
    if (fileCount != 0 && folderCount != 0)
        text = QCoreApplication::translate("KLVArchive", "Archive %1 (Original %2) a total of %3 Files and %4 Folders")
                   .arg(packed, original)
                   .arg(fileCount)
                   .arg(folderCount);
    else if (folderCount == 0)
        text = QCoreApplication::translate("KLVArchive", "Archive %1 (Original %2) a total of %3 Files")
                   .arg(packed, original)
                   .arg(fileCount);
    else
        text = QCoreApplication::translate("KLVArchive", "Archive %1 (Original %2) a total of %3 Folders")
                   .arg(packed, original)
                   .arg(folderCount);
    digest = text;
}
