/*
 * Tests the news centre: fetching news from a local server, keeping the cached copy when a reply
 * does not decode, choosing which items unreadNews offers, and storing the read list. init clears
 * the settings and points the news address at m_server. loadFromCache instead writes the cache and
 * empties the address, so fetch has only cached items. Items are JSON objects with nm, ico, url
 * and an optional bid. draws samples unreadNews many times to show which items are offered and how
 * often, while read entries are stored as name:url strings with the newest first.
 */
#include "KLVBrimothNewsCenter.h"
#include "KLVConf.h"
#include "LocalHttpServer.h"
#include "OnlineServices.h"
#include "SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// bid is added only when a bundle is given, so Undefined leaves the key out rather than setting it
// to null.
QJsonObject item(const QString &name, const QString &url = QStringLiteral("https://example.org/news"),
                 const QJsonValue &bundle = QJsonValue::Undefined)
{
    QJsonObject object {{"nm", name}, {"ico", "https://example.org/icon.png"}, {"url", url}};
    if (!bundle.isUndefined())
        object.insert("bid", bundle);
    return object;
}

// Compact JSON array text, the same shape for a server reply and for the cached value.
QByteArray feed(const QJsonArray &items)
{
    return QJsonDocument(items).toJson(QJsonDocument::Compact);
}

// Item names in the order the centre holds them, for comparison with the expected lists.
QStringList names(const QList<KLVBrimothNews> &news)
{
    QStringList list;
    for (const KLVBrimothNews &item : news)
        list << item.name;
    return list;
}

} // namespace

class NewsCenterTest : public QObject
{
    Q_OBJECT

    LocalHttpServer m_server;

    // A centre holding the items, taken from the cache as at a start
    // without a news service.
    static void loadFromCache(KLVBrimothNewsCenter &center, const QJsonArray &items)
    {
        // The cache is written before the address is emptied and fetch is called, so the centre
        // loads only these items and sends nothing.
        KLVConf::cached_brimoth_news.setValue(feed(items));
        qputenv("PELKOR_NEWS_URL", "");
        center.fetch();
    }

    // What unreadNews() offers in many draws.
    static QMap<QString, int> draws(const KLVBrimothNewsCenter &center, int count = 300)
    {
        // Empty draws are counted under (none); with the default of 300 draws and two items
        // offered, the test below expects each item more than 100 times.
        QMap<QString, int> seen;
        for (int i = 0; i < count; ++i) {
            const std::optional<KLVBrimothNews> news = center.unreadNews();
            seen[news ? news->name : QStringLiteral("(none)")] += 1;
        }
        return seen;
    }

private slots:
    void init()
    {
        SettingsStore::standard().clear();
        m_server.requests.clear();
        qputenv("PELKOR_NEWS_URL", m_server.address().toUtf8());
    }

    // A status of 500 with a valid array still replaces the news, so the status is not checked. An
    // empty array replaces the news with nothing. An object, an item without ico, a numeric bid,
    // an empty body and a body padded past OnlineServices::replySizeLimit all keep the cached
    // item.
    void repliesReplaceTheNewsOnlyWhenTheyDecode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("news");
        const QJsonArray fresh {item("one"), item("two")};
        QTest::newRow("a valid array with status 500") << 500 << feed(fresh) << QStringList {"one", "two"};
        QTest::newRow("an empty array") << 200 << QByteArray("[]") << QStringList();
        QTest::newRow("an object") << 200 << QByteArray(R"({"nm": "x"})") << QStringList {"cached"};
        QTest::newRow("an item without ico")
            << 200 << QByteArray(R"([{"nm": "a", "ico": "i", "url": "u"}, {"nm": "b", "url": "u"}])")
            << QStringList {"cached"};
        QTest::newRow("bid of the wrong type")
            << 200 << feed({item("a", "https://e.org", 7)}) << QStringList {"cached"};
        QTest::newRow("an empty body") << 200 << QByteArray() << QStringList {"cached"};
        QTest::newRow("a valid array padded past the reply limit")
            << 200 << feed(fresh) + QByteArray(OnlineServices::replySizeLimit, ' ') << QStringList {"cached"};
    }

    void repliesReplaceTheNewsOnlyWhenTheyDecode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, news);
        const QByteArray cached = feed({item("cached")});
        KLVConf::cached_brimoth_news.setValue(cached);
        m_server.route("/api/v1/apps/news", {status, body, {}, false});

        KLVBrimothNewsCenter center;
        center.fetch();
        // Straight after fetch, before any reply arrives, the cached items are already shown.
        QCOMPARE(names(center.news()), QStringList {"cached"});
        QTRY_COMPARE(m_server.requests.size(), 1);
        // When the news is expected to stay the same, QTRY_COMPARE would pass at once, so waiting
        // 150 ms first gives a rejected reply time to land.
        if (news == QStringList {"cached"})
            QTest::qWait(150);
        QTRY_COMPARE(names(center.news()), news);
        // The cache holds the raw reply body only when the reply was accepted; otherwise it keeps
        // the earlier bytes. An unset value compares as empty.
        QCOMPARE(KLVConf::cached_brimoth_news.value().value_or(QByteArray()),
                 news == QStringList {"cached"} ? cached : body);
    }

    void theRequestTellsAboutTheProgram()
    {
        KLVBrimothNewsCenter center;
        center.fetch();
        QTRY_COMPARE(m_server.requests.size(), 1);
        const LocalHttpServer::Request request = m_server.requests.constFirst();
        QCOMPARE(request.path, "/api/v1/apps/news");
        // Every key is checked, and the failing key's name is printed.
        for (const char *key : {"v", "b", "vid", "slan", "sver", "bid"})
            QVERIFY2(request.query.hasQueryItem(QString::fromLatin1(key)), key);
    }

    void withoutAnAddressNothingIsSent()
    {
        KLVBrimothNewsCenter center;
        loadFromCache(center, {item("cached")});
        // The short wait shows that no request follows later either.
        QTest::qWait(100);
        QVERIFY(m_server.requests.isEmpty());
        QCOMPARE(names(center.news()), QStringList {"cached"});
    }

    // The installed bundle, the javascript and file URLs, the text that is not a URL, and the item
    // whose name:url entry is already read are all excluded. That leaves missing and no bundle,
    // the latter with a plain http URL.
    void onlyUnreadWebNewsAboutMissingApplicationsIsOffered()
    {
        KLVBrimothNewsCenter center;
        // Replacing the lookup of installed identifiers makes org.example.Installed the only
        // installed bundle, whatever this machine has.
        center.installedApplicationIdentifiers = [] { return QSet<QString> {"org.example.Installed"}; };
        loadFromCache(center,
                      {item("installed", "https://e.org/a", "org.example.Installed"),
                       item("missing", "https://e.org/b", "org.example.Missing"), item("no bundle", "http://e.org/c"),
                       item("script", "javascript:alert(1)"), item("file", "file:///etc/passwd"),
                       item("no url", "not a url"), item("read", "https://e.org/d")});
        KLVConf::cached_brimoth_read_news.setValue({"read:https://e.org/d"});
        // Both are offered, about equally often.
        const QMap<QString, int> seen = draws(center);
        QCOMPARE(seen.keys(), (QStringList {"missing", "no bundle"}));
        // Both items appearing more than 100 times in 300 draws shows they are offered about
        // equally.
        for (const int count : seen)
            QVERIFY2(count > 100, qPrintable(QString::number(count)));
    }

    void readNewsIsNeverOfferedAgain()
    {
        {
            KLVBrimothNewsCenter center;
            loadFromCache(center, {item("one"), item("two", "https://e.org/2")});
            // The one drawn item is marked read, which stores exactly one entry.
            center.markRead(*center.unreadNews());
            const QStringList read = KLVConf::cached_brimoth_read_news.value();
            QCOMPARE(read.size(), 1);
        }
        // Flushing between the two centres lets the second one read the list that the first one
        // wrote.
        SettingsStore::flushAll();
        // The next run offers only the other item.
        KLVBrimothNewsCenter nextRun;
        loadFromCache(nextRun, {item("one"), item("two", "https://e.org/2")});
        // Fifty draws that give only one distinct name show the read item is never offered again.
        QCOMPARE(draws(nextRun, 50).size(), 1);
        nextRun.markRead(*nextRun.unreadNews());
        QVERIFY(!nextRun.unreadNews());
    }

    // New item with 150 stored: new:u goes first and the list is cut to 101. Item already at index
    // 5, within the first hundred: the order stays and the list is cut to 100. Item at index 120:
    // k120:u moves to the front, giving 101. With 3 stored, a new item makes 4.
    void theReadListKeepsTheNewestHundredAndOne_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("readIndex"); // -1: a new item
        QTest::addColumn<QStringList>("expectedFirst");
        QTest::addColumn<int>("expectedSize");
        QTest::newRow("150 and a new one") << 150 << -1 << QStringList {"new:u", "k0", "k1"} << 101;
        QTest::newRow("one of the first hundred") << 150 << 5 << QStringList {"k0", "k1", "k2"} << 100;
        QTest::newRow("one beyond the first hundred") << 150 << 120 << QStringList {"k120:u", "k0", "k1"} << 101;
        QTest::newRow("a short list") << 3 << -1 << QStringList {"new:u", "k0", "k1"} << 4;
    }

    void theReadListKeepsTheNewestHundredAndOne()
    {
        QFETCH(int, stored);
        QFETCH(int, readIndex);
        QFETCH(QStringList, expectedFirst);
        QFETCH(int, expectedSize);
        QStringList read;
        for (int i = 0; i < stored; ++i)
            read << (i == readIndex ? QStringLiteral("k%1:u").arg(i) : QStringLiteral("k%1").arg(i));
        KLVConf::cached_brimoth_read_news.setValue(read);
        KLVBrimothNews news;
        news.name = readIndex < 0 ? QStringLiteral("new") : QStringLiteral("k%1").arg(readIndex);
        news.url = QStringLiteral("u");
        // A temporary centre marks the item, and the result is read back from the stored setting.
        KLVBrimothNewsCenter().markRead(news);
        const QStringList after = KLVConf::cached_brimoth_read_news.value();
        QCOMPARE(after.size(), expectedSize);
        QCOMPARE(after.first(3), expectedFirst);
    }
};

QTEST_MAIN(NewsCenterTest)
#include "NewsCenterTest.moc"
