/*
 * Tests KLVSecurityScopedCache, which records grants given as URLs, drops older grants that lie
 * inside a newer one, and keeps the grants in SettingsStore under the cached-bookmarks key so a
 * later cache can restore them. init clears the store and builds a fresh tree holding
 * Docs/Reports, Documents, docs/x, DOCS and an empty Docs/a.zip. Some tests install a volume
 * source so containment can be judged with or without case sensitivity. Caches built with
 * nothingReadable can reach a path only through a grant they hold. cleanup removes the volume
 * source so the shared data center does not keep one a test set.
 */
#include "KLVConf.h"
#include "KLVDataCenter.h"
#include "KLVSecurityScopedCache.h"
#include "SettingsStore.h"
#include "TypedValueCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The temporary folder as a volume of its own, with the given case rule.
void useVolume(const QString &root, bool caseSensitive)
{
    // The source returns two volumes: the temporary root with the chosen case rule, and "/" as
    // case-sensitive. notifyVolumesChanged is called after the source is set so the change is
    // announced.
    KLVDataCenter::shared().setVolumeSource([root, caseSensitive] {
        KLVVolume::Report report;
        report.supportsCaseSensitiveNames = caseSensitive;
        KLVVolume::Report rootReport;
        rootReport.supportsCaseSensitiveNames = true;
        return QList<KLVVolume> {KLVVolume(root, report), KLVVolume("/", rootReport)};
    });
    KLVDataCenter::shared().notifyVolumesChanged();
}

// Refuses every path, so any true answer from a cache given this check comes from a stored grant.
bool nothingReadable(const QString &)
{
    return false;
}

// Joins each relative path to base with "/"; unlike paths, an empty entry here would leave a
// trailing slash.
QList<QUrl> urls(const QString &base, const QStringList &relativePaths)
{
    QList<QUrl> result;
    for (const QString &path : relativePaths)
        result << QUrl::fromLocalFile(base + '/' + path);
    return result;
}

// An empty entry yields base itself, with no trailing slash, matching how grant keys are stored.
QStringList paths(const QString &base, const QStringList &relativePaths)
{
    QStringList result;
    for (const QString &path : relativePaths)
        result << (path.isEmpty() ? base : base + '/' + path);
    return result;
}

// Keys of the returned map are the granted paths; a stored value that is not a ByteArrayMap gives
// an empty map.
ByteArrayMap storedBookmarks()
{
    return SettingsStore::standard().value(KLVConf::Keys::cachedBookmarks).value<ByteArrayMap>();
}

} // namespace

class SecurityScopedCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        SettingsStore::standard().clear();
        // A new directory per test, so no grant from an earlier test points into this tree.
        m_temporary = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temporary->isValid());
        // Docs and Documents share a beginning, and docs/x and DOCS differ only in case; the rows
        // below rely on both pairs.
        for (const char *folder : {"Docs/Reports", "Documents", "docs/x", "DOCS"})
            QVERIFY(QDir(m_temporary->path()).mkpath(folder));
        m_dir = QDir(QFileInfo(m_temporary->path()).canonicalFilePath());
        // Only the open is needed: the QFile closes when init returns, leaving an empty file that
        // can be granted like a folder.
        QFile zip(m_dir.filePath("Docs/a.zip"));
        QVERIFY(zip.open(QIODevice::WriteOnly));
    }

    void cleanup() { KLVDataCenter::shared().setVolumeSource({}); }

    // Each row grants first, then then, and lists the grants that must remain, in the order both
    // grantedPaths and the stored keys are compared in.
    void aGrantReplacesTheGrantsInsideIt_data()
    {
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("then");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("deeper entries go")
            << true << QStringList {"Docs/Reports", "Docs/a.zip"} << QStringList {"Docs"} << QStringList {"Docs"};
        // Documents starts with the text Docs but is not inside it, so containment goes by whole
        // path components.
        QTest::newRow("a sibling with a common beginning stays")
            << true << QStringList {"Documents"} << QStringList {"Docs"} << QStringList {"Docs", "Documents"};
        // Only older grants inside the new one are removed; a new grant inside an older one is
        // kept beside it.
        QTest::newRow("a child of a granted folder is added")
            << true << QStringList {"Docs"} << QStringList {"Docs/Reports"} << QStringList {"Docs", "Docs/Reports"};
        // With case ignored, docs/x lies inside DOCS and is dropped; the next row keeps both.
        QTest::newRow("case-insensitive volume")
            << false << QStringList {"docs/x"} << QStringList {"DOCS"} << QStringList {"DOCS"};
        QTest::newRow("case-sensitive volume")
            << true << QStringList {"docs/x"} << QStringList {"DOCS"} << QStringList {"DOCS", "docs/x"};
        // The missing item gone is skipped without stopping the grant of Docs/Reports that follows
        // it.
        QTest::newRow("a missing item is skipped")
            << true << QStringList {"Docs"} << QStringList {"gone", "Docs/Reports"}
            << QStringList {"Docs", "Docs/Reports"};
    }

    void aGrantReplacesTheGrantsInsideIt()
    {
        QFETCH(bool, caseSensitive);
        QFETCH(QStringList, first);
        QFETCH(QStringList, then);
        QFETCH(QStringList, expected);
        useVolume(m_dir.path(), caseSensitive);

        KLVSecurityScopedCache cache;
        cache.addURLs(urls(m_dir.path(), first));
        cache.addURLs(urls(m_dir.path(), then));
        // The persisted keys must match the in-memory list, so dropped grants are removed from the
        // store as well.
        QCOMPARE(cache.grantedPaths(), paths(m_dir.path(), expected));
        QCOMPARE(storedBookmarks().keys(), paths(m_dir.path(), expected));
    }

    void grantingTheRootReplacesEveryGrant()
    {
        KLVSecurityScopedCache cache;
        cache.addURLs(urls(m_dir.path(), {"Docs", "Documents"}));
        // Every earlier grant lies inside "/", so a single grant remains.
        cache.addURLs({QUrl::fromLocalFile("/")});
        QCOMPARE(cache.grantedPaths(), QStringList {"/"});
    }

    void grantsLastAcrossRunsKeyedWithoutTrailingSlash()
    {
        {
            KLVSecurityScopedCache cache;
            // The trailing slash is given only here; the inner scope ends this cache before the
            // later one reads the store, as a new run would.
            cache.addURLs({QUrl::fromLocalFile(m_dir.filePath("Docs") + '/')});
        }
        KLVSecurityScopedCache later(nothingReadable);
        QCOMPARE(later.grantedPaths(), QStringList {m_dir.filePath("Docs")});
        QCOMPARE(later.urlForPath(m_dir.filePath("Docs")), QUrl::fromLocalFile(m_dir.filePath("Docs")));
        QVERIFY(later.canAccess(m_dir.filePath("Docs")));
        // Access reaches any path below the grant, even one that does not exist.
        QVERIFY(later.canAccess(m_dir.filePath("Docs/Reports/deeper")));
        QVERIFY(!later.canAccess(m_dir.filePath("Documents")));
        // urlForPath answers only for a granted path itself, not for paths inside it; the empty
        // QUrl tests false.
        QVERIFY(!later.urlForPath(m_dir.filePath("Docs/Reports")));

        // Removing the only grant also empties the persisted map.
        later.removePaths({m_dir.filePath("Docs")});
        QVERIFY(!later.canAccess(m_dir.filePath("Docs")));
        QVERIFY(storedBookmarks().isEmpty());
    }

    void aRecreatedFolderIsNoLongerGranted()
    {
        const QString docs = m_dir.filePath("Docs");
        KLVSecurityScopedCache(nothingReadable).addURLs({QUrl::fromLocalFile(docs)});
        // Moved aside rather than deleted, so the new folder cannot reuse its inode.
        QVERIFY(QDir().rename(docs, m_dir.filePath("Docs old")));
        // The same path now names a different folder from the one that was granted.
        QVERIFY(QDir().mkdir(docs));

        KLVSecurityScopedCache later(nothingReadable);
        // The restored grant no longer matches what is at the path, so it is dropped from the list
        // and from the store.
        QVERIFY(!later.canAccess(docs));
        QVERIFY(later.grantedPaths().isEmpty());
        QVERIFY(storedBookmarks().isEmpty());
    }

    void readablePathsNeedNoGrant()
    {
        KLVSecurityScopedCache cache;
        // Without nothingReadable, a readable folder needs no grant, while a missing path is still
        // refused.
        QVERIFY(cache.canAccess(m_dir.filePath("Documents")));
        QVERIFY(!cache.canAccess(m_dir.filePath("missing")));
    }

    void unusableStoredValuesAreIgnored()
    {
        // A stored value of the wrong type yields no grants rather than a failure.
        SettingsStore::standard().setValue(KLVConf::Keys::cachedBookmarks, QStringLiteral("not a map"));
        QVERIFY(KLVSecurityScopedCache(nothingReadable).grantedPaths().isEmpty());

        // The key is a real folder, but its bookmark data cannot be used, so the entry is ignored.
        SettingsStore::standard().setValue(KLVConf::Keys::cachedBookmarks,
                                           QVariant::fromValue(ByteArrayMap {{m_dir.filePath("Docs"), "garbage"}}));
        KLVSecurityScopedCache cache(nothingReadable);
        QVERIFY(!cache.canAccess(m_dir.filePath("Docs")));
        QVERIFY(cache.grantedPaths().isEmpty());
    }

private:
    // Held by unique_ptr so init can replace it before each test, which deletes the previous
    // directory.
    std::unique_ptr<QTemporaryDir> m_temporary;
    // Resolved, so that the paths match what the cache keeps.
    QDir m_dir;
};

QTEST_MAIN(SecurityScopedCacheTest)
#include "SecurityScopedCacheTest.moc"
