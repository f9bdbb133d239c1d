/*
 * Holds the in-memory index and turns it into and out of the cache file's bytes. encoded writes
 * the version, the update time, the optional locale and every application through toJson. decoded
 * is its strict inverse and gives up on the whole file at the first bad value. load and save wrap
 * these around reading the file and replacing it atomically through FileWrites.
 */
#include "KLVAppIndexDataCache.h"

#include "FileWrites.h"
#include "IndexJson.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

// decoded overwrites this stamp with the stored one.
KLVAppIndexDataCache::KLVAppIndexDataCache()
    : updateTime(QDateTime::currentSecsSinceEpoch())
{
}

void KLVAppIndexDataCache::addOrReplace(KLVAppIndexDataRef app)
{
    // A linear search by path. As long as every addition comes through here, there is at most one
    // record per path.
    const auto existing = std::find_if(apps.begin(), apps.end(),
                                       [&](const KLVAppIndexDataRef &entry) { return entry->path == app->path; });
    if (existing != apps.end())
        *existing = std::move(app);
    else
        apps << std::move(app);
}

QByteArray KLVAppIndexDataCache::encoded() const
{
    QJsonArray encodedApps;
    for (const KLVAppIndexDataRef &app : apps)
        encodedApps.append(app->toJson());
    QJsonObject root {
        {QStringLiteral("v"), qint64(version)},
        {QStringLiteral("utm"), updateTime},
        {QStringLiteral("apps"), encodedApps},
    };
    IndexJson::insertOptional(root, QStringLiteral("lc"), locale);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<KLVAppIndexDataCache> KLVAppIndexDataCache::decoded(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const std::optional<qint64> version = IndexJson::requiredInteger(root, QStringLiteral("v"));
    const std::optional<qint64> updateTime = IndexJson::requiredInteger(root, QStringLiteral("utm"));
    const std::optional<std::optional<QString>> locale = IndexJson::optionalText(root, QStringLiteral("lc"));
    const QJsonValue encodedApps = root.value(QStringLiteral("apps"));
    // The version is kept as read and not compared with currentVersion, so a file of another
    // version still loads.
    if (!version || *version < 0 || !updateTime || !locale || !encodedApps.isArray())
        return std::nullopt;

    // The default construction stamps the current time, and the next lines replace it with the
    // file's values.
    KLVAppIndexDataCache cache;
    cache.version = quint64(*version);
    cache.updateTime = *updateTime;
    cache.locale = *locale;
    for (const QJsonValue encodedApp : encodedApps.toArray()) {
        std::optional<KLVAppIndexData> app
            = encodedApp.isObject() ? KLVAppIndexData::fromJson(encodedApp.toObject()) : std::nullopt;
        if (!app)
            return std::nullopt;
        // Each record becomes a shared immutable snapshot that readers can hold past later scans.
        cache.apps << std::make_shared<const KLVAppIndexData>(std::move(*app));
    }
    return cache;
}

KLVAppIndexDataCache KLVAppIndexDataCache::load(const QString &path)
{
    const std::optional<QByteArray> bytes = FileWrites::readRegularFile(path);
    // An unreadable or unusable file gives a fresh index: the current version, the current time,
    // no locale and no applications.
    if (!bytes)
        return {};
    return decoded(*bytes).value_or(KLVAppIndexDataCache());
}

bool KLVAppIndexDataCache::save(const QString &path) const
{
    // If the folder cannot be made, no write is tried and the result is false.
    return FileWrites::makePrivateFolder(QFileInfo(path).absolutePath())
        && FileWrites::replaceFileAtomically(path, encoded());
}
