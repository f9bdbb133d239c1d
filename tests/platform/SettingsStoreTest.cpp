#include "SettingsStore.h"
#include "TypedValueCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>
#include <vector>

class SettingsStoreTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString path(const char *name) const { return m_folder.filePath(QString::fromLatin1(name)); }

private slots:
    void valuesKeepTheirTypeAcrossARestart_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("bool") << QVariant(true);
        QTest::newRow("int64 beyond double precision") << QVariant(qint64(-9007199254740993LL));
        QTest::newRow("uint64 maximum") << QVariant(quint64(18446744073709551615ULL));
        QTest::newRow("double") << QVariant(720.5);
        QTest::newRow("text") << QVariant(QStringLiteral("Ünïcode ✓"));
        QTest::newRow("empty text") << QVariant(QString());
        QTest::newRow("text list") << QVariant(QStringList {QStringLiteral("a"), QString(), QStringLiteral("c")});
        QTest::newRow("bytes") << QVariant(QByteArray("\x00\xff\x10", 3));
        QTest::newRow("text to bytes map")
            << QVariant::fromValue(ByteArrayMap {{QStringLiteral("/a"), QByteArray("x")}, {QStringLiteral("/b"), {}}});
    }

    void valuesKeepTheirTypeAcrossARestart()
    {
        QFETCH(QVariant, value);
        const QString file = path(QTest::currentDataTag());
        SettingsStore(file).setValue(QStringLiteral("key"), value);

        const QVariant reread = SettingsStore(file).value(QStringLiteral("key"));
        QCOMPARE(reread.metaType(), value.metaType());
        QCOMPARE(reread, value);
    }

    void fileIsPrivateAndHoldsNoTemporaryLeftovers()
    {
        const QString file = m_folder.filePath(QStringLiteral("sub/settings.json"));
        SettingsStore store(file);
        store.setValue(QStringLiteral("a"), QVariant(true));
        store.setValue(QStringLiteral("b"), QVariant(false));

        QCOMPARE(QFileInfo(file).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files),
                 QStringList {QStringLiteral("settings.json")});
    }

    void absentAndRemovedKeysReadInvalid()
    {
        SettingsStore store(path("removed.json"));
        QVERIFY(!store.value(QStringLiteral("missing")).isValid());
        store.setValue(QStringLiteral("k"), QVariant(qint64(3)));
        store.removeValue(QStringLiteral("k"));
        QVERIFY(!SettingsStore(path("removed.json")).value(QStringLiteral("k")).isValid());
    }

    void picksUpAFileWrittenByAnotherProcess()
    {
        const QString file = path("external.json");
        SettingsStore store(file);
        store.setValue(QStringLiteral("k"), QVariant(qint64(1)));
        QCOMPARE(store.value(QStringLiteral("k")), QVariant(qint64(1)));

        SettingsStore other(file);
        other.setValue(QStringLiteral("k"), QVariant(qint64(2)));
        QCOMPARE(store.value(QStringLiteral("k")), QVariant(qint64(2)));
    }

    void unreadableEntriesAreLeftOut()
    {
        const QString file = path("foreign.json");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(R"({"good": {"type": "bool", "value": true},
                      "wrong tag": {"type": "bool", "value": "yes"},
                      "bad number": {"type": "int", "value": "12x"},
                      "mixed list": {"type": "texts", "value": ["a", 1]},
                      "plain": 5})");
        out.close();

        SettingsStore store(file);
        QCOMPARE(store.value(QStringLiteral("good")), QVariant(true));
        for (const char *key : {"wrong tag", "bad number", "mixed list", "plain"})
            QVERIFY2(!store.value(QString::fromLatin1(key)).isValid(), key);
    }

    void corruptFileStartsEmptyAndIsReplacedOnWrite()
    {
        const QString file = path("corrupt.json");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("{ not json");
        out.close();

        SettingsStore store(file);
        QVERIFY(!store.value(QStringLiteral("k")).isValid());
        store.setValue(QStringLiteral("k"), QVariant(true));
        QCOMPARE(SettingsStore(file).value(QStringLiteral("k")), QVariant(true));
    }

    void writesFromEightThreadsAtOnceLoseNothing()
    {
        const QString file = path("threads.json");
        SettingsStore store(file);
        constexpr int threads = 8;
        constexpr int writesPerThread = 25;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&store, t] {
                for (int i = 0; i < writesPerThread; ++i)
                    store.setValue(QStringLiteral("t%1-%2").arg(t).arg(i), QVariant(qint64(t * 1000 + i)));
            });
        }
        for (std::thread &writer : writers)
            writer.join();

        SettingsStore reread(file);
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < writesPerThread; ++i)
                QCOMPARE(reread.value(QStringLiteral("t%1-%2").arg(t).arg(i)), QVariant(qint64(t * 1000 + i)));
    }

    void suitesLiveUnderTheConfigFolder()
    {
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pelkor");
        QCOMPARE(SettingsStore::standard().filePath(), folder + QStringLiteral("/settings.json"));
        QCOMPARE(SettingsStore::shared().filePath(), folder + QStringLiteral("/group.com.keldravine.norv.shared.json"));
    }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "SettingsStoreTest.moc"
