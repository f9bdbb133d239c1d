/*
 * Gives each entry's kind text and icon, computing them on the first request for the node's type
 * key and serving later requests from m_kinds. Icons have a second cache keyed by MIME name, so
 * different type keys of one MIME type share one theme lookup.
 */
#include "EntryKindCache.h"

#include "KLVArchiveNode.h"
#include "TypeIdentifiers.h"

#include <QMimeDatabase>

const EntryKindCache::Kind &EntryKindCache::kindOf(const KLVArchiveNode &node)
{
    const QString key = node.typeKey();
    auto found = m_kinds.constFind(key);
    if (found == m_kinds.cend()) {
        const QString identifier = node.fileUTI();
        found
            = m_kinds.insert(key, Kind {node.columnText(QStringLiteral("Kind")), iconFor(identifier, node.isFolder())});
    }
    return *found;
}

QIcon EntryKindCache::iconFor(const QString &identifier, bool isFolder)
{
    const QString mimeName = TypeIdentifiers::mimeTypeForIdentifier(identifier);
    // Types without a MIME name share one of two keys, "/" for folders and "*" for files, since
    // they all get the same bundled image.
    const QString cacheKey = mimeName.isEmpty() ? QString(isFolder ? u'/' : u'*') : mimeName;
    auto found = m_icons.constFind(cacheKey);
    if (found != m_icons.cend())
        return *found;

    const QIcon fallback(isFolder ? QStringLiteral(":/pelkor/icons/entry-folder.svg")
                                  : QStringLiteral(":/pelkor/icons/entry-file.svg"));
    QIcon icon = fallback;
    if (!mimeName.isEmpty()) {
        const QMimeType mime = QMimeDatabase().mimeTypeForName(mimeName);
        if (mime.isValid())
            icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
    }
    return *m_icons.insert(cacheKey, icon);
}
