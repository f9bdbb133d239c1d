/*
 * Tests SettingsStore against real files in a temporary folder. Each case opens stores on a path
 * and changes values through setValue, update or removeValue. It writes them with flush or
 * flushAll, or by destroying the store, and reads them back through a fresh SettingsStore on the
 * same path, as a restart would. Other cases rewrite, rename or remove the file from outside and
 * poll with QTRY_* until the open store shows the change, and several run many std::threads
 * against one store to check that no change is lost. Malformed JSON, foreign entries and a named
 * pipe at the path must all read as no settings.
 */
#include "SettingsStore.h"
#include "NamedPipe.h"
#include "TypedValueCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <thread>
#include <vector>

class SettingsStoreTest : public QObject
{
    Q_OBJECT

private:
    // Holds every file the cases make, and is removed with the test object. Each case uses its own
    // file name, most often the data tag, so no case starts from a file that another case wrote.
    QTemporaryDir m_folder;
    QString path(const char *name) const { return m_folder.filePath(QString::fromLatin1(name)); }

private slots:
    // Each row is a type that a loose encoding could change: a bool that could come back as a
    // number, a 64-bit integer that a double would round, the largest unsigned value, which no
    // signed type holds, empty text, a list with an empty entry, bytes with a zero byte, and a map
    // with empty bytes as a value.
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
        // The data tag names the file, so each row starts with no file on disk.
        const QString file = path(QTest::currentDataTag());
        // This store is destroyed at the end of the statement, so the reread on the next line only
        // finds the value if destroying a store writes its pending changes.
        SettingsStore(file).setValue(QStringLiteral("key"), value);

        const QVariant reread = SettingsStore(file).value(QStringLiteral("key"));
        // The meta types are compared first, so a value that reads back equal but under another
        // type fails, for example a qint64 that comes back as int or double.
        QCOMPARE(reread.metaType(), value.metaType());
        QCOMPARE(reread, value);
    }

    void fileIsPrivateAndHoldsNoTemporaryLeftovers()
    {
        // The sub folder does not exist yet, so the store has to make it before it writes.
        const QString file = m_folder.filePath(QStringLiteral("sub/settings.json"));
        SettingsStore store(file);
        store.setValue(QStringLiteral("a"), QVariant(true));
        store.setValue(QStringLiteral("b"), QVariant(false));
        store.flush();

        // Only reading and writing by the owner may be allowed; any execute, group or other bit
        // fails the comparison.
        QCOMPARE(QFileInfo(file).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // The folder was new, so any second entry here, such as a leftover temporary file from the
        // write, fails the comparison.
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files),
                 QStringList {QStringLiteral("settings.json")});
    }

    void absentAndRemovedKeysReadInvalid()
    {
        // An absent key gives an invalid QVariant, not a default of some type.
        SettingsStore store(path("removed.json"));
        QVERIFY(!store.value(QStringLiteral("missing")).isValid());
        store.setValue(QStringLiteral("k"), QVariant(qint64(3)));
        store.removeValue(QStringLiteral("k"));
        store.flush();
        // A fresh store checks that the removal reached the file and not only the open store's
        // memory.
        QVERIFY(!SettingsStore(path("removed.json")).value(QStringLiteral("k")).isValid());
    }

    // The rows are: a new file moved over the path, the same file truncated and rewritten, a write
    // by a second SettingsStore, and deletion.
    void seesAFileChangedByAnotherProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("replaced by a rename") << QStringLiteral("rename");
        QTest::newRow("rewritten in place") << QStringLiteral("in place");
        QTest::newRow("written by another store") << QStringLiteral("store");
        QTest::newRow("removed") << QStringLiteral("remove");
    }

    void seesAFileChangedByAnotherProgram()
    {
        QFETCH(QString, how);
        const QString file = path(QTest::currentDataTag());
        SettingsStore store(file);
        store.setValue(QStringLiteral("k"), QVariant(qint64(1)));
        store.flush();
        QTest::qWait(100); // the watcher's events for our own write are over

        // A removed file means no settings, so the open store must then read the key as invalid.
        const QVariant expected = how == QLatin1String("remove") ? QVariant() : QVariant(qint64(2));
        if (how == QLatin1String("store")) {
            SettingsStore(file).setValue(QStringLiteral("k"), expected);
        } else if (how == QLatin1String("remove")) {
            QVERIFY(QFile::remove(file));
        } else {
            // Each entry carries a type tag, and the int value is text; this layout must read back
            // as qint64(2).
            const QByteArray contents = R"({"k": {"type": "int", "value": "2"}})";
            const bool inPlace = how == QLatin1String("in place");
            QFile out(inPlace ? file : file + QStringLiteral(".new"));
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(contents);
            out.close();
            // In the rename row the text goes to a side file that is then moved over the path, so
            // a watch tied to the old file would miss the change.
            QVERIFY(inPlace || ::rename(QFile::encodeName(out.fileName()), QFile::encodeName(file)) == 0);
        }
        // QTRY_COMPARE runs the event loop and retries until the store has taken in the outside
        // change, or the default timeout runs out.
        QTRY_COMPARE(store.value(QStringLiteral("k")), expected);

        // Still watched after the file was replaced.
        SettingsStore(file).setValue(QStringLiteral("k"), QVariant(qint64(3)));
        QTRY_COMPARE(store.value(QStringLiteral("k")), QVariant(qint64(3)));
    }

    void changesNotWrittenYetSurviveAnotherProgramsChange()
    {
        const QString file = path("merge.json");
        SettingsStore store(file);
        // This change is still only in memory when a second store writes its own key and is
        // destroyed.
        store.setValue(QStringLiteral("mine"), QVariant(true));
        SettingsStore(file).setValue(QStringLiteral("theirs"), QVariant(true));

        // When the outside change arrives, the open store must merge it with its own unwritten
        // change and not replace its values with the file's.
        QTRY_COMPARE(store.value(QStringLiteral("theirs")), QVariant(true));
        QCOMPARE(store.value(QStringLiteral("mine")), QVariant(true));
        // The flush after the merge must write both keys; writing from a copy taken before the
        // merge would drop theirs.
        store.flush();
        SettingsStore reread(file);
        QCOMPARE(reread.value(QStringLiteral("mine")), QVariant(true));
        QCOMPARE(reread.value(QStringLiteral("theirs")), QVariant(true));
    }

    void everyChangeIsOnDiskAfterFlushAll()
    {
        // What the program's end does: several stores, changed from several
        // threads, all written by one call.
        const QStringList files {path("quit-a.json"), path("quit-b.json")};
        SettingsStore first(files[0]);
        SettingsStore second(files[1]);
        // Four threads each write 50 keys into both stores, the second store through update, so
        // 200 keys per store are waiting when flushAll runs.
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    const QString key = QStringLiteral("t%1-%2").arg(t).arg(i);
                    first.setValue(key, QVariant(qint64(i)));
                    second.update(key, [i](const QVariant &) { return QVariant(qint64(-i)); });
                }
            });
        }
        for (std::thread &writer : writers)
            writer.join();
        // Neither store is flushed by name, so flushAll has to reach every open store.
        SettingsStore::flushAll();

        SettingsStore rereadFirst(files[0]);
        SettingsStore rereadSecond(files[1]);
        for (int t = 0; t < 4; ++t) {
            for (int i = 0; i < 50; ++i) {
                const QString key = QStringLiteral("t%1-%2").arg(t).arg(i);
                QCOMPARE(rereadFirst.value(key), QVariant(qint64(i)));
                QCOMPARE(rereadSecond.value(key), QVariant(qint64(-i)));
            }
        }
    }

    void updatesFromManyThreadsLoseNone()
    {
        // Eight threads each add one 100 times. If an update's read and write are not done as one
        // step, counts are lost and the total falls short of 800.
        SettingsStore store(path("counter.json"));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&store] {
                // An absent count reads as invalid, and its toLongLong is 0, so the first update
                // stores 1.
                for (int i = 0; i < 100; ++i)
                    store.update(QStringLiteral("count"),
                                 [](const QVariant &count) { return QVariant(count.toLongLong() + 1); });
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        // 800 is 8 threads times 100 updates. The expected value is qint64 because toLongLong
        // returns qlonglong.
        QCOMPARE(store.value(QStringLiteral("count")), QVariant(qint64(800)));
    }

    void unreadableEntriesAreLeftOut()
    {
        const QString file = path("foreign.json");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Each entry after good breaks the format in its own way: a bool tag with a text value, an
        // int text with a trailing letter, a text list holding a number, and a bare value with no
        // type tag.
        out.write(R"({"good": {"type": "bool", "value": true},
                      "wrong tag": {"type": "bool", "value": "yes"},
                      "bad number": {"type": "int", "value": "12x"},
                      "mixed list": {"type": "texts", "value": ["a", 1]},
                      "plain": 5})");
        out.close();

        // The store must drop only the bad entries and still load the good one.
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
        // Malformed JSON must not make the store fail; it starts empty instead.
        out.write("{ not json");
        out.close();

        SettingsStore store(file);
        QVERIFY(!store.value(QStringLiteral("k")).isValid());
        store.setValue(QStringLiteral("k"), QVariant(true));
        // The write replaces the corrupt file outright, so a fresh store reads the new key.
        store.flush();
        QCOMPARE(SettingsStore(file).value(QStringLiteral("k")), QVariant(true));
    }

    // Another program, or a person, may leave anything at the path.
    void aNamedPipeInPlaceOfTheFileReadsAsNoSettings()
    {
        const QString file = path("pipe.json");
        // Opening a FIFO for reading blocks until a writer opens it. returnsWithoutWaiting checks
        // that making a store at that path and reading from it returns, and the value must still
        // be invalid.
        const NamedPipe pipe(file);
        QVERIFY(pipe.made());
        QVariant value;
        QVERIFY(pipe.returnsWithoutWaiting([&] { value = SettingsStore(file).value(QStringLiteral("k")); }));
        QVERIFY(!value.isValid());
    }

    void writesFromEightThreadsAtOnceLoseNothing()
    {
        const QString file = path("threads.json");
        SettingsStore store(file);
        // 8 threads times 25 writes gives 200 distinct keys, and each value t * 1000 + i is
        // unique. For example, thread 3's fifth write stores 3004 under t3-4.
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
        store.flush();

        SettingsStore reread(file);
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < writesPerThread; ++i)
                QCOMPARE(reread.value(QStringLiteral("t%1-%2").arg(t).arg(i)), QVariant(qint64(t * 1000 + i)));
    }

    // The worker's write reads the values without the lock; a change made
    // once it is done must not be a race with that read.
    void aChangeAfterTheWorkerWroteIsKept()
    {
        const QString file = path("after-write.json");
        SettingsStore store(file);
        store.setValue(QStringLiteral("first"), QVariant(qint64(1)));
        // Polls the file until the store's own background write has put the first key on disk,
        // with no flush called.
        const auto written = [&] {
            QFile saved(file);
            return saved.open(QIODevice::ReadOnly) && saved.readAll().contains("first");
        };
        QTRY_VERIFY(written());
        // This change comes after that write has finished, so it must be marked as pending again
        // and reach the file at the flush.
        store.setValue(QStringLiteral("second"), QVariant(qint64(2)));
        store.flush();

        SettingsStore reread(file);
        QCOMPARE(reread.value(QStringLiteral("first")), QVariant(qint64(1)));
        QCOMPARE(reread.value(QStringLiteral("second")), QVariant(qint64(2)));
    }

    void suitesLiveUnderTheConfigFolder()
    {
        // Both suites must sit in one folder under XDG_CONFIG_HOME, each with its own file name.
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pelkor");
        QCOMPARE(SettingsStore::standard().filePath(), folder + QStringLiteral("/settings.json"));
        QCOMPARE(SettingsStore::shared().filePath(), folder + QStringLiteral("/group.com.keldravine.norv.shared.json"));
    }
};

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "SettingsStoreTest.moc"
