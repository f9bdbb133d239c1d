/*
 * Tests the JSON form of the application index cache. A sample with one fully filled app and one
 * bare app is encoded, checked key by key, and decoded back field by field. Variant files are made
 * by parsing the sample, editing one key and re-encoding it. They show which changes still load,
 * and which make decoded return no value and load return an empty index. Further tests cover
 * saving into a newly made private folder, loading a missing file or a named pipe, path-keyed
 * replacement and how a service picks its menu title.
 */
#include "KLVAppIndexDataCache.h"
#include "NamedPipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A service with every optional field set and every collection non-empty, so each service key
// appears in the encoded JSON.
KLVAppIndexServiceItem fullService()
{
    KLVAppIndexServiceItem service("Viewer/Open in New Window", QString("N"), QString("In neuem Fenster"),
                                   QString("new-window"), QString("/apps/viewer.desktop"));
    service.keyEquivalents = {{"default", "N"}};
    service.requiredContext = {{"NSTextContent", "FilePath"}};
    service.sendFileTypes = {"public.png", "public.plain-text"};
    service.sendTypes = {"NSFilenamesPboardType"};
    return service;
}

// The version is left at its default, which the round-trip test expects to be 4 both in the root
// "v" key and after decoding.
KLVAppIndexDataCache sampleCache()
{
    KLVAppIndexDataCache cache;
    cache.updateTime = 1700000000;
    cache.locale = QString("de_DE");
    auto full = std::make_shared<KLVAppIndexData>(
        "/apps/viewer.desktop", 1699999999, "viewer.desktop", "Viewer", "viewer.desktop", "", QString("2.1"),
        QString("viewer %F"), QString("viewer"), QSet<QString> {"txt", "TXT"}, QSet<QString> {"public.png"},
        QList<KLVAppIndexServiceItem> {fullService()}, QStringList {"iCloud.viewer"});
    full->localName = QString("Betrachter");
    full->terminal = true;
    // The bare app below also has a negative modification time, -5, which compareApps requires to
    // survive the round trip.
    cache.apps << full;
    // Every optional field absent, every collection empty.
    cache.apps << std::make_shared<const KLVAppIndexData>(
        "/apps/bare.desktop", -5, "bare.desktop", "Bare", "bare.desktop", "", std::nullopt, std::nullopt, std::nullopt,
        QSet<QString>(), QSet<QString>(),
        QList<KLVAppIndexServiceItem> {
            KLVAppIndexServiceItem("Bare/Run", std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
        QStringList());
    return cache;
}

// Builds a variant file by encoding the sample, parsing it as an object, applying change and
// writing compact JSON, so the variant differs from a valid file only in the edited keys.
QByteArray withChange(const std::function<void(QJsonObject &root)> &change)
{
    QJsonObject root = QJsonDocument::fromJson(sampleCache().encoded()).object();
    change(root);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Applies a change to the first application object of the root.
std::function<void(QJsonObject &)> inFirstApp(const std::function<void(QJsonObject &)> &change)
{
    // Qt JSON values are copies: the edited app must be stored back into the array and the array
    // back into root, or root would stay unchanged.
    return [change](QJsonObject &root) {
        QJsonArray apps = root["apps"].toArray();
        QJsonObject app = apps[0].toObject();
        change(app);
        apps[0] = app;
        root["apps"] = apps;
    };
}

std::function<void(QJsonObject &)> inFirstService(const std::function<void(QJsonObject &)> &change)
{
    return inFirstApp([change](QJsonObject &app) {
        QJsonArray services = app["servs"].toArray();
        QJsonObject service = services[0].toObject();
        change(service);
        services[0] = service;
        app["servs"] = services;
    });
}

// QCOMPARE returns only from this helper on a mismatch, so the caller's loop still compares the
// remaining apps while the test is marked failed.
void compareApps(const KLVAppIndexData &a, const KLVAppIndexData &b)
{
    QCOMPARE(a.filename, b.filename);
    QCOMPARE(a.name, b.name);
    QCOMPARE(a.localName, b.localName);
    QCOMPARE(a.identifier, b.identifier);
    QCOMPARE(a.version, b.version);
    QCOMPARE(a.versionShort, b.versionShort);
    QCOMPARE(a.exec, b.exec);
    QCOMPARE(a.icon, b.icon);
    QCOMPARE(a.exts, b.exts);
    QCOMPARE(a.utis, b.utis);
    QCOMPARE(a.ubiContainerIds, b.ubiContainerIds);
    QCOMPARE(a.path, b.path);
    QCOMPARE(a.metaModifiedTime, b.metaModifiedTime);
    QCOMPARE(a.terminal, b.terminal);
    QCOMPARE(a.services.size(), b.services.size());
    for (qsizetype i = 0; i < a.services.size(); ++i) {
        const KLVAppIndexServiceItem &x = a.services[i];
        const KLVAppIndexServiceItem &y = b.services[i];
        QCOMPARE(x.id, y.id);
        QCOMPARE(x.keyEquivalent, y.keyEquivalent);
        QCOMPARE(x.keyEquivalents, y.keyEquivalents);
        QCOMPARE(x.localName, y.localName);
        QCOMPARE(x.message, y.message);
        QCOMPARE(x.portName, y.portName);
        QCOMPARE(x.requiredContext, y.requiredContext);
        QCOMPARE(x.sendFileTypes, y.sendFileTypes);
        QCOMPARE(x.sendTypes, y.sendTypes);
        // Services on the decoded side must not reach a living app through their weak app link.
        QVERIFY(x.app.expired());
    }
}

} // namespace

class AppIndexRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void cacheRoundTripsAndLeavesAbsentKeysOut()
    {
        // Checks the raw output before decoding: no newlines, format version 4, update time under
        // "utm", and which bare-app and bare-service keys are dropped or kept.
        const KLVAppIndexDataCache cache = sampleCache();
        const QByteArray bytes = cache.encoded();
        QVERIFY2(!bytes.contains('\n'), "compact JSON");

        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(root["v"].toInteger(), 4);
        QCOMPARE(root["utm"].toInteger(), 1700000000);
        const QJsonObject bare = root["apps"].toArray()[1].toObject();
        // Absent optional values are left out, not written as null.
        for (const char *key : {"lcnm", "vs", "exe", "ico", "term"})
            QVERIFY2(!bare.contains(key), key);
        // These keys are written even when their strings or collections are empty; the app-level
        // "v" is a separate key from the root's format version.
        for (const char *key : {"fnm", "nm", "id", "v", "exts", "utis", "servs", "ubiids", "path", "mmtm"})
            QVERIFY2(bare.contains(key), key);
        const QJsonObject bareService = bare["servs"].toArray()[0].toObject();
        for (const char *key : {"ke", "lnm", "msg", "pnm"})
            QVERIFY2(!bareService.contains(key), key);
        // An empty key-equivalent map and an empty file-type list are still written, and
        // oneBadRecordSpoilsTheFile shows that the decoder rejects a service that lacks either of
        // them.
        QCOMPARE(bareService["kes"], QJsonObject());
        QCOMPARE(bareService["sfts"], QJsonArray());

        const std::optional<KLVAppIndexDataCache> decoded = KLVAppIndexDataCache::decoded(bytes);
        QVERIFY(decoded);
        QCOMPARE(decoded->version, quint64(4));
        QCOMPARE(decoded->updateTime, cache.updateTime);
        QCOMPARE(decoded->locale, cache.locale);
        QCOMPARE(decoded->apps.size(), 2);
        for (int i = 0; i < 2; ++i)
            compareApps(*decoded->apps[i], *cache.apps[i]);
    }

    void filesThatLoad_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("apps");
        QTest::newRow("as written") << sampleCache().encoded() << 2;
        // A lower format version, a missing or different locale, and an unknown key are all
        // accepted with both apps loaded.
        QTest::newRow("older version") << withChange([](QJsonObject &root) { root["v"] = 3; }) << 2;
        QTest::newRow("no locale") << withChange([](QJsonObject &root) { root.remove("lc"); }) << 2;
        QTest::newRow("other locale") << withChange([](QJsonObject &root) { root["lc"] = "fr"; }) << 2;
        QTest::newRow("unknown key") << withChange([](QJsonObject &root) { root["extra"] = true; }) << 2;
    }

    void filesThatLoad()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, apps);
        const std::optional<KLVAppIndexDataCache> decoded = KLVAppIndexDataCache::decoded(bytes);
        QVERIFY(decoded);
        QCOMPARE(decoded->apps.size(), apps);
    }

    void oneBadRecordSpoilsTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Each row breaks the file in one place, at root, app or service level, and that single
        // fault rejects the whole file rather than one record.
        QTest::newRow("not JSON") << QByteArray("{\"v\":4,");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("no apps") << withChange([](QJsonObject &root) { root.remove("apps"); });
        QTest::newRow("version as text") << withChange([](QJsonObject &root) { root["v"] = "4"; });
        QTest::newRow("fractional time") << withChange([](QJsonObject &root) { root["utm"] = 1.5; });
        // A null locale is refused even though a missing "lc" loads, so null and absence are
        // treated differently.
        QTest::newRow("locale null") << withChange([](QJsonObject &root) { root["lc"] = QJsonValue::Null; });
        QTest::newRow("app without path") << withChange(inFirstApp([](QJsonObject &app) { app.remove("path"); }));
        // Types are checked strictly, so a boolean or a number written as text is not converted.
        QTest::newRow("terminal as text") << withChange(inFirstApp([](QJsonObject &app) { app["term"] = "true"; }));
        QTest::newRow("app time as text")
            << withChange(inFirstApp([](QJsonObject &app) { app["mmtm"] = "1699999999"; }));
        QTest::newRow("number in exts") << withChange(inFirstApp([](QJsonObject &app) {
            app["exts"] = QJsonArray {"txt", 3};
        }));
        QTest::newRow("app not an object") << withChange([](QJsonObject &root) { root["apps"] = QJsonArray {1}; });
        QTest::newRow("service without sfts")
            << withChange(inFirstService([](QJsonObject &service) { service.remove("sfts"); }));
        QTest::newRow("service without kes")
            << withChange(inFirstService([](QJsonObject &service) { service.remove("kes"); }));
        QTest::newRow("service context value not text") << withChange(inFirstService([](QJsonObject &service) {
            service["rctx"] = QJsonObject {{"NSTextContent", 1}};
        }));
    }

    void oneBadRecordSpoilsTheFile()
    {
        QFETCH(QByteArray, bytes);
        // Both entry points must refuse the bytes: decoded gives no value, and load of the same
        // bytes on disk falls back to an empty index, never a partial one.
        QVERIFY(!KLVAppIndexDataCache::decoded(bytes));

        QTemporaryDir dir;
        const QString path = dir.filePath("appindexes.cache");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QVERIFY(KLVAppIndexDataCache::load(path).apps.isEmpty());
    }

    void savingReplacesTheWholeFileInAPrivateFolder()
    {
        // Neither "data" nor the folder under it exists yet, so save must create them; the st_mode
        // check shows the cache folder gets owner-only permissions 0700.
        QTemporaryDir dir;
        const QString folder = dir.filePath("data/Pelkor");
        const QString path = folder + "/appindexes.cache";
        QVERIFY(sampleCache().save(path));
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(KLVAppIndexDataCache::load(path).apps.size(), 2);

        // An empty cache overwrites the two-app file completely, and listing hidden files too
        // shows that no temporary file remains beside it.
        KLVAppIndexDataCache smaller;
        QVERIFY(smaller.save(path));
        QVERIFY(KLVAppIndexDataCache::load(path).apps.isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {"appindexes.cache"});

        // A file where the folder should be: the write fails, nothing is left behind.
        const QString blocked = dir.filePath("blocked");
        QVERIFY(QFile(blocked).open(QIODevice::WriteOnly));
        QVERIFY(!sampleCache().save(blocked + "/appindexes.cache"));
    }

    void missingFileGivesAnEmptyIndex()
    {
        // A missing file gives a fresh index: version 4, no locale, and an update time within a
        // minute of now, so it is stamped at load rather than left at zero.
        const KLVAppIndexDataCache index = KLVAppIndexDataCache::load("/nonexistent/appindexes.cache");
        QVERIFY(index.apps.isEmpty());
        QCOMPARE(index.version, quint64(4));
        QVERIFY(!index.locale);
        QVERIFY(qAbs(index.updateTime - QDateTime::currentSecsSinceEpoch()) < 60);
    }

    void aNamedPipeInPlaceOfTheCacheGivesAnEmptyIndex()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("appindexes.cache");
        // A FIFO takes the cache path; load has to come back without blocking on it, apps starts
        // at -1 to prove the lambda ran, and the result is empty.
        const NamedPipe pipe(path);
        QVERIFY(pipe.made());
        qsizetype apps = -1;
        QVERIFY(pipe.returnsWithoutWaiting([&] { apps = KLVAppIndexDataCache::load(path).apps.size(); }));
        QCOMPARE(apps, 0);
    }

    void addOrReplaceKeepsPathsUniqueAndTheOrder()
    {
        KLVAppIndexDataCache index;
        const auto app = [](const QString &path, const QString &name) {
            return std::make_shared<const KLVAppIndexData>(path, 0, "", name, "", "", std::nullopt, std::nullopt,
                                                           std::nullopt, QSet<QString>(), QSet<QString>(),
                                                           QList<KLVAppIndexServiceItem>(), QStringList());
        };
        // After four adds, "/c" is replaced where it stands instead of moving to the end; paths
        // compare case-sensitively, so "/C" is appended as a new entry.
        for (const char *path : {"/a", "/b", "/c", "/d"})
            index.addOrReplace(app(path, "old"));
        index.addOrReplace(app("/c", "new"));
        index.addOrReplace(app("/C", "other case"));
        QStringList seen;
        for (const KLVAppIndexDataRef &entry : std::as_const(index.apps))
            seen << entry->path + u'=' + entry->name;
        QCOMPARE(seen, QStringList({"/a=old", "/b=old", "/c=new", "/d=old", "/C=other case"}));
    }

    void menuTitles_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<QString>>("localName");
        QTest::addColumn<QString>("title");
        // The title is the last non-empty piece of the local name split at '/', else the last
        // piece of the id: "Betrachter/Öffnen/" gives "Öffnen", while "" and "//" fall back to
        // "Open".
        QTest::newRow("last piece of the id") << "Orvane Pro/Reveal" << std::optional<QString>() << "Reveal";
        QTest::newRow("local name of one piece") << "Viewer/Open" << std::optional<QString>("Öffnen") << "Öffnen";
        QTest::newRow("local name path") << "Viewer/Open" << std::optional<QString>("Betrachter/Öffnen/") << "Öffnen";
        QTest::newRow("empty local name") << "Viewer/Open" << std::optional<QString>("") << "Open";
        QTest::newRow("local name of slashes") << "Viewer/Open" << std::optional<QString>("//") << "Open";
        QTest::newRow("one-piece id") << "Open" << std::optional<QString>() << "Open";
    }

    void menuTitles()
    {
        QFETCH(QString, id);
        QFETCH(std::optional<QString>, localName);
        QFETCH(QString, title);
        QCOMPARE(KLVAppIndexServiceItem(id, std::nullopt, localName, std::nullopt, std::nullopt).menuTitle(), title);
    }
};

QTEST_GUILESS_MAIN(AppIndexRecordsTest)
#include "AppIndexRecordsTest.moc"
