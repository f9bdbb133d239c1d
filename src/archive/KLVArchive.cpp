#include "KLVArchive.h"

#include "EntryPaths.h"
#include "MultiVolumeNames.h"
#include "OperationPaths.h"
#include "PathHelpers.h"
#include "SizesAndNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

KLVArchive::KLVArchive(const QStringList &paths)
    : taskQueue(DispatchQueue::createSerial(QStringLiteral("archive")))
    , paths(paths)
    , root(KLVArchiveNode::create(KLVArchiveNode::NodeType::folder))
    , previewRoot(QDir::tempPath() + QLatin1Char('/') + KLVUtils::uniqueID() + QLatin1Char('/'))
    , m_owner(QCoreApplication::instance())
{
}

KLVArchive::~KLVArchive()
{
    if (previewRoot)
        QDir(*previewRoot).removeRecursively();
}

void KLVArchive::createPreviewFolder() const
{
    if (!previewRoot)
        return;
    // Private: previews may hold decrypted content.
    QDir().mkpath(*previewRoot);
    ::chmod(QFile::encodeName(*previewRoot).constData(), 0700);
}

KLVArchiveNodeRef KLVArchive::nodeForPath(const QString &entryPath, bool isFolder)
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

void KLVArchive::finishTree()
{
    root->summarize();

    if (isDataMode && !root->children().isEmpty() && paths && !paths->isEmpty()) {
        root->setSize(-1);
        const KLVArchiveNodeRef entry = root->children().constFirst();
        const QString name = displayName();
        entry->setName(name);
        entry->setPath(name);
        entry->setSize(-1);
        const QFileInfo volume(paths->constFirst());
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

void KLVArchive::summary()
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

QString KLVArchive::displayName() const
{
    if (!paths || paths->isEmpty())
        return {};
    const bool multiVolume = paths->size() > 1;
    QString name = lastComponent(QLatin1Char('/'), paths->constFirst());
    if (multiVolume)
        name = stripVolumeSuffix(name);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return name;
    const QString stem = name.left(dot);
    const QString extension = lowercasedExtension(stem);
    const bool archiveSuffix
        = extension == QLatin1String("zip") || extension == QLatin1String("rar") || extension == QLatin1String("7z");
    if (extension == QLatin1String("tar") || (multiVolume && archiveSuffix))
        return stem.left(stem.size() - extension.size() - 1);
    return stem;
}

std::optional<QString> KLVArchive::extractFolder(const QString &destinationFolder) const
{
    if (!paths || paths->isEmpty())
        return std::nullopt;
    QString name = displayName();
    if (root->children().size() == 1)
        name = root->children().constFirst()->name().value_or(name);
    return KLVUtils::uniquePath(joinPath(destinationFolder, name));
}

QString KLVArchive::outputPath(const QString &entryPath, const QString &folder, bool keepFullPath) const
{
    if (keepFullPath)
        return entryPath.isEmpty() ? folder : folder + QLatin1Char('/') + entryPath;
    return outputPathDroppingPrefix(entryPath, folder, overlappedNameLength);
}

QString KLVArchive::outputPathDroppingPrefix(const QString &entryPath, const QString &folder, qsizetype prefixLength)
{
    // Counted in characters; a plain ASCII prefix needs no boundary search.
    const bool asciiPrefix = prefixLength >= 0 && prefixLength < entryPath.size()
        && std::all_of(entryPath.cbegin(), entryPath.cbegin() + prefixLength + 1,
                       [](QChar c) { return c.unicode() < 0x80; });
    const qsizetype start = asciiPrefix ? prefixLength : stringIndexAtOffset(entryPath, prefixLength);
    if (prefixLength < 0 || start >= entryPath.size())
        return folder;
    return folder + QLatin1Char('/') + entryPath.mid(start);
}

void KLVArchive::loadAsync(std::function<void(bool loaded)> completion)
{
    taskQueue->async([self = shared_from_this(), completion = std::move(completion)] {
        const bool loaded = self->load();
        Dispatch::toMain(self->owner(), [completion, loaded] {
            if (completion)
                completion(loaded);
        });
    });
}

void KLVArchive::setEncoding(const std::optional<KLVEncoding> &encoding, std::function<void()> completion)
{
    taskQueue->async([self = shared_from_this(), encoding, completion = std::move(completion)] {
        self->_encoding = encoding;
        self->decodeNamesAgain();
        Dispatch::toMain(self->owner(), [completion] {
            if (completion)
                completion();
        });
    });
}

namespace {

// Adds a node and everything below it to an extraction: the node lands at
// base, each descendant at base followed by its path below the node.
void addSubtree(const KLVArchiveNodeRef &node, const QString &base, QList<KLVArchiveNodeRef> &list,
                QHash<QString, QString> &outputs, qint64 &total)
{
    const QString nodePath = node->path().value_or(QString());
    for (const KLVArchiveNodeRef &descendant : node->flatten(false)) {
        const QString path = descendant->path().value_or(QString());
        // Clean: the paths are joined with "/" and may hold a doubled one.
        outputs.insert(path, QDir::cleanPath(path.size() <= nodePath.size() ? base : base + path.mid(nodePath.size())));
        list.append(descendant);
        if (descendant->size() > 0)
            total = addSizes(total, descendant->size());
    }
}

} // namespace

void KLVArchive::extractNodes(const QList<KLVArchiveNodeRef> &nodes, const QString &folder, bool keepFullPath,
                              KLVCompletion completion, KLVProgressMonitorRef monitor)
{
    // Outputs are built on the folder's real path, so that no link on the way
    // can be mistaken for a planted one.
    const std::optional<QString> resolved = EntryPaths::prepareTarget(folder);
    const std::optional<QString> target = !resolved ? std::nullopt : keepFullPath ? resolved : extractFolder(*resolved);
    if (!target) {
        KLVJob::end(owner(), monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
        return;
    }

    qsizetype prefixLength = 0;
    if (!keepFullPath && nodes.size() == 1) {
        const QString path = nodes.constFirst()->path().value_or(QString());
        const qsizetype slash = path.lastIndexOf(u'/');
        prefixLength = slash < 0 ? 0 : characterCount(path.left(slash));
    } else if (!keepFullPath && nodes.size() > 1) {
        QStringList paths;
        for (const KLVArchiveNodeRef &node : nodes)
            paths << node->path().value_or(QString());
        prefixLength = characterCount(KLVUtils::commonParentPath(paths));
    }

    QList<KLVArchiveNodeRef> list;
    QHash<QString, QString> outputs;
    qint64 total = 0;
    for (const KLVArchiveNodeRef &node : nodes)
        addSubtree(node, outputPathDroppingPrefix(node->path().value_or(QString()), *target, prefixLength), list,
                   outputs, total);
    extractEntries(list, total, outputs, !keepFullPath, std::move(completion), std::move(monitor));
}

void KLVArchive::extractDropItems(const QList<KLVDropItem> &items, KLVCompletion completion,
                                  KLVProgressMonitorRef monitor)
{
    QList<KLVArchiveNodeRef> list;
    QHash<QString, QString> outputs;
    qint64 total = 0;
    for (const KLVDropItem &item : items) {
        // The drop folder chosen by the file manager, on its real path.
        const QFileInfo destination(item.url.toLocalFile());
        const std::optional<QString> folder = EntryPaths::prepareTarget(destination.absolutePath());
        if (!folder || destination.fileName().isEmpty()) {
            KLVJob::end(owner(), monitor, completion, false, KLVJob::EndOrder::finishThenCompletion);
            return;
        }
        QString base = *folder + u'/' + destination.fileName();
        if (item.node->isFolder())
            base += u'/';
        addSubtree(item.node, base, list, outputs, total);
    }
    extractEntries(list, total, outputs, false, std::move(completion), std::move(monitor));
}

QString KLVArchive::previewPath(const KLVArchiveNodeRef &node) const
{
    return outputPath(node->path().value_or(QString()), previewRoot.value_or(QString()), true);
}

void KLVArchive::preview(const QList<KLVArchiveNodeRef> &nodes, std::function<void(bool success)> continuation)
{
    const bool allPresent = std::all_of(nodes.cbegin(), nodes.cend(), [this](const KLVArchiveNodeRef &node) {
        return QFileInfo::exists(previewPath(node));
    });
    if (allPresent || !previewRoot) {
        continuation(allPresent);
        return;
    }
    if (previewing)
        std::puts("Start preivew during previewing!");
    previewing = true;
    auto self = shared_from_this();
    extractNodes(nodes, *previewRoot, true, [self, nodes, continuation](bool success) {
        // A copy left half-written must not pass for a finished one later.
        if (!success) {
            for (const KLVArchiveNodeRef &node : nodes)
                if (!node->isFolder())
                    self->removePreviewFile(node);
        }
        continuation(success);
        self->previewing = false;
    });
}

void KLVArchive::removePreviewFile(const KLVArchiveNodeRef &node) const
{
    if (previewRoot)
        QFile::remove(previewPath(node));
}
