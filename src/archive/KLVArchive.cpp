#include "KLVArchive.h"

#include "EntryPaths.h"
#include "MultiVolumeNames.h"
#include "PathHelpers.h"
#include "SizesAndNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

QString sizeOrUnknown(qint64 size)
{
    return size < 0 ? QStringLiteral("--") : formatFileSize(quint64(size));
}

} // namespace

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
    if (namesFolder) {
        if (const auto cached = nodeCache.constFind(path); cached != nodeCache.cend())
            return *cached;
    }

    // In a listing the parent folder nearly always exists already: one look-up
    // instead of one per folder on the way.
    const qsizetype lastStart = path.lastIndexOf(u'/', namesFolder ? path.size() - 2 : -1) + 1;
    KLVArchiveNodeRef current = root;
    qsizetype start = 0;
    if (lastStart > 0) {
        if (const auto parent = nodeCache.constFind(path.left(lastStart)); parent != nodeCache.cend()) {
            current = *parent;
            start = lastStart;
        }
    }
    for (qsizetype i = start; i < lastStart; ++i) {
        if (path.at(i) != u'/')
            continue;
        const QString key = path.left(i + 1);
        if (const auto cached = nodeCache.constFind(key); cached != nodeCache.cend()) {
            current = *cached;
        } else {
            current = current->child(QStringView(path).mid(start, i - start), true);
            nodeCache.insert(key, current);
        }
        start = i + 1;
    }

    const qsizetype nameLength = path.size() - start - (namesFolder ? 1 : 0);
    KLVArchiveNodeRef node = current->child(QStringView(path).mid(start, nameLength), isFolder || namesFolder);
    // The key shares the node's own text where they are equal.
    const std::optional<QString> nodePath = node->path();
    nodeCache.insert(nodePath == path ? *nodePath : path, node);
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
    const QString packed = sizeOrUnknown(packedSize);
    const QString original = sizeOrUnknown(root->size());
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
    const bool archiveSuffix = extension == QLatin1String("zip") || extension == QLatin1String("rar")
                               || extension == QLatin1String("7z");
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
    const qsizetype start = stringIndexAtOffset(entryPath, prefixLength);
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
