#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The folders and files the person has granted the program, kept across runs
// under the "cached_bookmarks" setting, keyed by path (no trailing "/"). A
// grant records the item's device and inode: when the path comes to name
// another item (deleted and made again, replaced), the grant is stale and is
// dropped on first use. Safe to use from any thread.
class KLVSecurityScopedCache
{
public:
    using ReadableCheck = std::function<bool(const QString &path)>;

    static KLVSecurityScopedCache &shared();

    // Loads the stored grants. Without a check, readability is the system's
    // own answer for the running user.
    explicit KLVSecurityScopedCache(ReadableCheck isReadable = {});
    KLVSecurityScopedCache(const KLVSecurityScopedCache &) = delete;
    KLVSecurityScopedCache &operator=(const KLVSecurityScopedCache &) = delete;

    // Records grants for the items the person chose, opened or dropped. A
    // grant replaces the stored grants inside it; items that do not exist are
    // skipped.
    void addURLs(const QList<QUrl> &urls);
    void removePaths(const QStringList &paths);
    // Whether the program may work on the path: it is readable, or a grant for
    // it or a folder above it still holds.
    bool canAccess(const QString &path);
    // The address of exactly this granted path while its grant holds.
    std::optional<QUrl> urlForPath(const QString &path);

    // The granted paths in text order, for listing them to the person.
    QStringList grantedPaths() const;

    // The stored form of a grant for an existing item; nothing when the item
    // cannot be examined.
    static std::optional<QByteArray> bookmarkData(const QString &path);
    // The path a grant names while it still names the same item; nothing when
    // the data does not parse, the item is gone or the path names another one.
    static std::optional<QString> resolveBookmark(const QByteArray &data);

private:
    std::optional<QUrl> urlForPathLocked(const QString &path);
    void store();

    const ReadableCheck m_isReadable;
    mutable QMutex m_mutex;
    QHash<QString, QByteArray> cachedbookmarks;
    QHash<QString, QUrl> cachedurls;
};
