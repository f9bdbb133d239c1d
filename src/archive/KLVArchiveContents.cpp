/*
 * Builds an archive's entry tree from the paths a listing reports, then derives its totals and
 * summary text. nodeForPath normalises a path, finds its folder through folderForPath and makes
 * the entry with placeChild, while nodeCache answers paths already seen. lastParent, m_filling and
 * m_waitingChildren carry state from one call to the next. During unindexed placement, files skip
 * the index and their nodes wait to join their folder in one batch. appendWaitingChildren must
 * flush that batch before the tree is read, indexed or checked. finishTree runs after listing, and
 * summary after it.
 */
#include "KLVArchiveContents.h"

#include "EntryPaths.h"
#include "PathHelpers.h"
#include "SizesAndNames.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

KLVArchiveContents::KLVArchiveContents()
    : root(KLVArchiveNode::create(KLVArchiveNode::NodeType::folder))
{
}

void KLVArchiveContents::dropTree()
{
    m_filling.reset();
    m_waitingChildren.clear();
    root = KLVArchiveNode::create(KLVArchiveNode::NodeType::folder);
    nodeCache = KLVArchiveNodePathIndex();
    lastParent.reset();
    // A listing that restarts while still placing unindexed keeps its new tree marked unindexed,
    // so indexFiles later adds the files.
    m_filesUnindexed = m_placingUnindexed;
}

void KLVArchiveContents::placeFilesUnindexed()
{
    m_placingUnindexed = true;
    m_filesUnindexed = true;
}

void KLVArchiveContents::expectEntries(qsizetype entries)
{
    NodePool::expectNodes(size_t(std::max<qsizetype>(entries, 0)));
    // While files are placed unindexed only folders enter the index, so room for every entry would
    // go unused.
    if (!m_placingUnindexed)
        nodeCache.reserve(entries);
}

bool KLVArchiveContents::endUnindexedPlacement()
{
    appendWaitingChildren();
    m_placingUnindexed = false;
    // siblingsShareAPath compares hashes of sibling components, so two different names whose
    // hashes collide also make this false.
    return !KLVArchiveNodePathIndex::siblingsShareAPath(*root);
}

void KLVArchiveContents::indexFiles()
{
    if (!m_filesUnindexed)
        return;
    m_filesUnindexed = false;
    appendWaitingChildren();
    nodeCache.reserve(qsizetype(fileCount + folderCount));
    // insertTree keeps a path already present, so folders indexed during placement keep their
    // slots and only the files are added.
    nodeCache.insertTree(*root);
}

KLVArchiveNodeRef KLVArchiveContents::nodeForPath(const QString &entryPath, bool isFolder)
{
    QString path = EntryPaths::normalized(entryPath, isFolder);
    if (path.isEmpty())
        return root;
    // A path too deep to be written costs no more than one that can be.
    if (EntryPaths::isTooDeep(path)) {
        path = EntryPaths::tooDeepPlace(path);
        isFolder = false;
    }
    // Files placed unindexed must be in the index before any lookup, or a second node with their
    // path could be made.
    if (!m_placingUnindexed)
        indexFiles();
    const QStringView text(path);
    const bool namesFolder = path.endsWith(u'/');
    const qsizetype end = namesFolder ? path.size() - 1 : path.size();
    // For "a/b/c.txt", end is 9 and nameStart 4, giving folder "a/b/" and name "c.txt". For
    // "a/b/", end is 3, giving folder "a/" and name "b". A top-level name gets an empty folder
    // path, which is the root.
    const qsizetype nameStart = path.lastIndexOf(u'/', end - 1) + 1;
    const auto make = [&] {
        return placeChild(folderForPath(text.left(nameStart)), text.mid(nameStart, end - nameStart),
                          isFolder || namesFolder);
    };
    // An unindexed file is neither looked up nor indexed, so a repeated path gets a second node;
    // endUnindexedPlacement reports that.
    if (m_placingUnindexed && !isFolder && !namesFolder)
        return make();
    // Every node made here is indexed under its path, so a node is found by
    // one probe instead of a walk along its siblings: a folder of 100,000
    // files stays linear to build. A node of the same name but the other kind
    // answers too.
    return nodeCache.findOrAdd(path, make);
}

KLVArchiveNodeRef KLVArchiveContents::folderForPath(QStringView folderPath)
{
    if (folderPath.isEmpty())
        return root;
    // The entries of one folder mostly follow each other in a listing.
    if (lastParent && lastParent->pathIs(folderPath))
        return lastParent;
    KLVArchiveNodeRef current = nodeCache.find(folderPath);
    if (!current) {
        current = root;
        qsizetype start = 0;
        // Each "/" ends one level: for "a/b/" the walk looks up "a/" and then "a/b/". It creates
        // and indexes each missing folder, even while files are placed unindexed.
        for (qsizetype i = 0; i < folderPath.size(); ++i) {
            if (folderPath.at(i) != u'/')
                continue;
            KLVArchiveNodeRef next = nodeCache.find(folderPath.left(i + 1));
            if (!next) {
                next = placeChild(current, folderPath.mid(start, i - start), true);
                nodeCache.insert(next);
            }
            current = std::move(next);
            start = i + 1;
        }
    }
    lastParent = current;
    return current;
}

KLVArchiveNodeRef KLVArchiveContents::placeChild(const KLVArchiveNodeRef &folder, QStringView name, bool isFolder)
{
    // folderForPath may call here for a missing folder before the file's own call; that also
    // flushes the batch, so no batch ever mixes folders.
    if (folder != m_filling)
        appendWaitingChildren();
    if (!m_placingUnindexed || folder == root)
        return folder->appendChild(name, isFolder);
    m_filling = folder;
    // newChild gives the node its full path from the folder's prefix even though the folder does
    // not list it yet, so the node can be indexed and returned at once.
    m_waitingChildren.push_back(folder->newChild(name, isFolder));
    return m_waitingChildren.back();
}

void KLVArchiveContents::appendWaitingChildren()
{
    if (!m_filling)
        return;
    m_filling->appendChildren(m_waitingChildren);
    m_waitingChildren.clear();
    m_filling.reset();
}

void KLVArchiveContents::finishTree(const QString &displayName, const std::optional<QString> &firstVolume)
{
    appendWaitingChildren();
    root->summarize();
    root->releaseSpareRoom();
    lastParent.reset();

    // In data mode the archive's one file stands for the whole stream. Its name and path become
    // displayName, its size and the root's become unknown (-1), and its dates come from the first
    // volume when that file exists.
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
        // A folder adds 1 for the "/" that follows its name, so the length covers "docs/" for a
        // folder and just "a.txt" for a file.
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
