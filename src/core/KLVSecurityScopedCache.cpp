/*
 * Keeps the person's grants as small JSON records of path, device and inode, in a hash keyed by
 * path, and rewrites them to settings after each change. addURLs records grants and drops those
 * nested inside a new one. canAccess and urlForPath go through urlForPathLocked, which resolves a
 * stored record once, remembers the address in cachedurls and discards records whose item has
 * changed identity. Every instance method but canAccess's readability check runs under m_mutex;
 * the static bookmark helpers touch no shared state.
 */
#include "KLVSecurityScopedCache.h"

#include "KLVConf.h"
#include "KLVDataCenter.h"
#include "LocalNames.h"
#include "PathHelpers.h"
#include "SettingsStore.h"
#include "TypedValueCodec.h"
#include "VolumePaths.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both numbers are widened to quint64 so the comparison and the JSON text do not depend on the
// platform's stat field types.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
};

std::optional<Identity> identityOf(const QString &path)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so a link's identity is that of the item it points to.
    if (::stat(LocalNames::encode(path).constData(), &info) != 0)
        return std::nullopt;
    return Identity {quint64(info.st_dev), quint64(info.st_ino)};
}

// Whether a grant for folder covers the stored key, with the case rule of the
// key's volume.
bool covers(const QString &folderWithSlash, const QString &key, const QList<KLVVolume> &volumes)
{
    // The folder must end in "/": "/a/b/" covers "/a/b/c" but not "/a/bc". Case is matched by the
    // rule of the key's volume.
    return key.startsWith(folderWithSlash, pathCaseSensitivity(volumes, key));
}

} // namespace

KLVSecurityScopedCache &KLVSecurityScopedCache::shared()
{
    static KLVSecurityScopedCache cache;
    return cache;
}

KLVSecurityScopedCache::KLVSecurityScopedCache(ReadableCheck isReadable)
    : m_isReadable(isReadable ? std::move(isReadable) : [](const QString &path) {
        // access checks readability against the process's real user and group.
        return ::access(LocalNames::encode(path).constData(), R_OK) == 0;
    })
{
    const QVariant stored = SettingsStore::standard().value(KLVConf::Keys::cachedBookmarks);
    // Only a value of exactly the ByteArrayMap type is loaded; anything else leaves the cache
    // empty until the next store() overwrites the setting.
    if (stored.metaType() != QMetaType::fromType<ByteArrayMap>())
        return;
    const ByteArrayMap bookmarks = stored.value<ByteArrayMap>();
    for (auto it = bookmarks.cbegin(); it != bookmarks.cend(); ++it)
        cachedbookmarks.insert(it.key(), it.value());
}

void KLVSecurityScopedCache::addURLs(const QList<QUrl> &urls)
{
    QMutexLocker locker(&m_mutex);
    const QList<KLVVolume> volumes = KLVDataCenter::shared().fileVolumes();
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // Trailing slashes are stripped so "/a/b/" and "/a/b" share one key.
        const QString path = withoutTrailingSlashes(url.toLocalFile());
        const std::optional<QByteArray> bookmark = bookmarkData(path);
        if (!bookmark)
            continue;

        const QString folder = withTrailingSlash(path);
        const QStringList keys = cachedbookmarks.keys();
        for (const QString &key : keys) {
            // Adding "/home/u" removes "/home/u/Docs" and "/home/u/a.txt" but keeps "/home/user2",
            // which lacks the slash after "u".
            if (covers(folder, key, volumes) && (folder.size() < key.size() || folder == u"/"))
                cachedbookmarks.remove(key);
        }
        cachedbookmarks.insert(path, *bookmark);
        // The item was just examined, so its address is recorded as resolved without reading the
        // record back.
        cachedurls.insert(path, QUrl::fromLocalFile(path));
    }
    // store() rewrites the whole set each time; it runs once per call, not once per URL.
    store();
}

void KLVSecurityScopedCache::removePaths(const QStringList &paths)
{
    QMutexLocker locker(&m_mutex);
    // Only exact keys are removed; grants inside a removed folder stay.
    for (const QString &path : paths) {
        cachedurls.remove(path);
        cachedbookmarks.remove(path);
    }
    store();
}

bool KLVSecurityScopedCache::canAccess(const QString &path)
{
    // Checked before taking the lock, so readable paths never wait on other threads.
    if (m_isReadable(path))
        return true;
    QMutexLocker locker(&m_mutex);
    // The loop runs over a copy of the keys because urlForPathLocked may remove stale entries from
    // cachedbookmarks while it runs.
    const QStringList keys = cachedbookmarks.keys();
    for (const QString &key : keys) {
        if ((isSamePath(key, path) || pathContains(key, true, path)) && urlForPathLocked(key))
            return true;
    }
    return false;
}

std::optional<QUrl> KLVSecurityScopedCache::urlForPath(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    return urlForPathLocked(path);
}

std::optional<QUrl> KLVSecurityScopedCache::urlForPathLocked(const QString &path)
{
    // Once resolved, a path is not checked again for the rest of the run unless removePaths drops
    // it.
    if (const auto open = cachedurls.constFind(path); open != cachedurls.cend())
        return *open;
    const auto bookmark = cachedbookmarks.constFind(path);
    if (bookmark == cachedbookmarks.cend())
        return std::nullopt;
    const std::optional<QString> resolved = resolveBookmark(*bookmark);
    if (!resolved) {
        // A stale record is removed and the settings are rewritten at once, so it is not tried
        // again on the next run.
        cachedbookmarks.remove(path);
        store();
        return std::nullopt;
    }
    const QUrl url = QUrl::fromLocalFile(*resolved);
    cachedurls.insert(path, url);
    return url;
}

QStringList KLVSecurityScopedCache::grantedPaths() const
{
    QMutexLocker locker(&m_mutex);
    QStringList paths = cachedbookmarks.keys();
    paths.sort();
    return paths;
}

std::optional<QByteArray> KLVSecurityScopedCache::bookmarkData(const QString &path)
{
    const std::optional<Identity> identity = identityOf(path);
    if (!identity)
        return std::nullopt;
    // Device and inode numbers travel as text: JSON numbers cannot hold all
    // 64-bit values.
    const QJsonObject bookmark {{QStringLiteral("path"), path},
                                {QStringLiteral("device"), QString::number(identity->device)},
                                {QStringLiteral("inode"), QString::number(identity->inode)}};
    // Compact output with sorted keys, for example
    // {"device":"2049","inode":"131","path":"/home/u"}.
    return QJsonDocument(bookmark).toJson(QJsonDocument::Compact);
}

std::optional<QString> KLVSecurityScopedCache::resolveBookmark(const QByteArray &data)
{
    // Data that does not parse gives an empty object, hence an empty path, and fails the check
    // below.
    const QJsonObject bookmark = QJsonDocument::fromJson(data).object();
    const QString path = bookmark.value(QStringLiteral("path")).toString();
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = bookmark.value(QStringLiteral("device")).toString().toULongLong(&deviceOk);
    const quint64 inode = bookmark.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    if (path.isEmpty() || !deviceOk || !inodeOk)
        return std::nullopt;
    const std::optional<Identity> current = identityOf(path);
    // The path must still exist and name the same device and inode; a file deleted and made again
    // gets a new inode.
    if (!current || current->device != device || current->inode != inode)
        return std::nullopt;
    return path;
}

// Callers hold m_mutex. The QHash is copied into a ByteArrayMap, the type the constructor expects
// when loading.
void KLVSecurityScopedCache::store()
{
    ByteArrayMap bookmarks;
    for (auto it = cachedbookmarks.cbegin(); it != cachedbookmarks.cend(); ++it)
        bookmarks.insert(it.key(), it.value());
    SettingsStore::standard().setValue(KLVConf::Keys::cachedBookmarks, QVariant::fromValue(bookmarks));
}
