/*
 * Tests the settings layer against the standard settings store, which init empties before each
 * test. One group reads every option's default and checks that a value of the wrong type reads as
 * that default; another flushes writes and opens a second store on the same file to see what
 * reached disk. The rest covers the recent-files list and its keep switch, parsing and saving the
 * start window frame, how few file replacements a burst of frame saves costs, the appearance
 * switch, locale query strings, the shared store, and fixed tables.
 */
#include "KLVConf.h"
#include "NotificationCenter.h"
#include "SettingsStore.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Returns the standard store, the one the KLVConf options below read and write.
SettingsStore &store()
{
    return SettingsStore::standard();
}

// Counts the times a file is replaced by a rename into its folder: each
// atomic write of the settings is one.
class FileReplacementCounter
{
public:
    // Watches the file's folder, not the file: an atomic save renames a new file over the old one,
    // which shows up as IN_MOVED_TO on the folder carrying the file's name. IN_NONBLOCK lets
    // count() drain pending events without waiting.
    explicit FileReplacementCounter(const QString &file)
        : m_name(QFile::encodeName(QFileInfo(file).fileName()))
        , m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(m_inotify, QFile::encodeName(QFileInfo(file).absolutePath()).constData(), IN_MOVED_TO);
    }
    // Closing the inotify descriptor also drops its watch.
    ~FileReplacementCounter() { ::close(m_inotify); }

    // Drains every queued event and adds matching ones to a running total, so a later call counts
    // on from an earlier one.
    int count()
    {
        // Aligned for inotify_event so the casts below read whole headers; one read can return
        // many events.
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        // The nonblocking read returns -1 once the queue is empty, which ends the loop.
        while ((length = ::read(m_inotify, buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                // len is 0 for events without a name. The name is nul-padded, and comparing a
                // QByteArray with a char pointer stops at the first nul.
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                // Each event is its fixed header followed by len name bytes, so this steps to the
                // next event.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

private:
    const QByteArray m_name;
    const int m_inotify;
    int m_count = 0;
};

} // namespace

class KLVConfTest : public QObject
{
    Q_OBJECT

private slots:
    // Every test starts from an empty store, which the default checks rely on.
    void init() { store().clear(); }

    // An empty store holds no key, so each option returns its built-in default; unsigned, floating
    // and optional options are compared in their own types. The frame text defaults to an empty
    // string and the news cache to no value.
    void everyOptionReadsItsDefaultOnAnEmptyStore()
    {
        using namespace KLVConf;
        QCOMPARE(settings_auto_update.value(), true);
        QCOMPARE(settings_file_keep_recents.value(), true);
        QCOMPARE(settings_select_in_finder_after_archived.value(), false);
        QCOMPARE(settings_open_after_extracted.value(), false);
        QCOMPARE(settings_exit_after_extracted_all.value(), true);
        QCOMPARE(settings_remove_files_after_compressed.value(), false);
        QCOMPARE(settings_remove_archive_after_decompressed.value(), false);
        QCOMPARE(settings_file_size_1k.value(), 1000);
        QCOMPARE(settings_ignore_temp_files.value(), true);
        QCOMPARE(settings_ignore_git_svn_files.value(), false);
        QCOMPARE(settings_ignore_hidden_files.value(), false);
        QCOMPARE(settings_compress_format.value(), 327680);
        QCOMPARE(settings_compress_level.value(), 3);
        QCOMPARE(settings_compress_solid_mode.value(), false);
        QCOMPARE(settings_compress_volume_size.value(), 0u);
        QCOMPARE(settings_compress_oneclick_mode.value(), false);
        QCOMPARE(settings_compress_ignore_root_folder.value(), false);
        QCOMPARE(settings_compress_separately.value(), false);
        QCOMPARE(settings_compress_trim_single_file_original_extension.value(), true);
        QCOMPARE(settings_compress_encrypt_name.value(), false);
        QCOMPARE(settings_auto_preview_documents.value(), true);
        QCOMPARE(settings_auto_preview_images.value(), true);
        QCOMPARE(settings_auto_preview_max_file_size.value(), 10000000u);
        QCOMPARE(settings_show_toolbar.value(), true);
        QCOMPARE(settings_default_window_width.value(), 720.0);
        QCOMPARE(settings_default_window_height.value(), 580.0);
        QCOMPARE(settings_start_window_expanded.value(), true);
        QCOMPARE(settings_start_window_pintop.value(), false);
        QCOMPARE(settings_start_window_frame_str.value(), QString());
        QCOMPARE(settings_side_preview.value(), true);
        QCOMPARE(settings_bottom_actions.value(), true);
        QCOMPARE(settings_extract_ignore_tempfiles.value(), true);
        QCOMPARE(settings_extract_ignore_git_svn_files.value(), false);
        QCOMPARE(settings_extract_ignore_hide_files.value(), false);
        QCOMPARE(settings_autosave_entered_archive_passwords.value(), false);
        QCOMPARE(settings_auto_try_archive_passwords.value(), false);
        QCOMPARE(cached_selected_apps.value(), QStringList());
        QCOMPARE(cached_brimoth_news.value(), std::nullopt);
        QCOMPARE(cached_brimoth_read_news.value(), QStringList());
    }

    // Values written straight into the store with the wrong type are not converted: the text
    // "false" does not turn the bool off, a bool is no number, -1 does not wrap into an unsigned
    // volume size, "800" is not read as a width, one text is not split into an app list, and a
    // list is no byte array for the news cache. Each reads as its default.
    void wronglyTypedValuesReadAsTheDefault()
    {
        store().setValue(KLVConf::settings_auto_update.key, QStringLiteral("false"));
        store().setValue(KLVConf::settings_file_size_1k.key, true);
        store().setValue(KLVConf::settings_compress_volume_size.key, qint64(-1));
        store().setValue(KLVConf::settings_default_window_width.key, QStringLiteral("800"));
        store().setValue(KLVConf::cached_selected_apps.key, QStringLiteral("one app"));
        store().setValue(KLVConf::cached_brimoth_news.key, QStringList());

        QCOMPARE(KLVConf::settings_auto_update.value(), true);
        QCOMPARE(KLVConf::settings_file_size_1k.value(), 1000);
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), 0u);
        QCOMPARE(KLVConf::settings_default_window_width.value(), 720.0);
        QCOMPARE(KLVConf::cached_selected_apps.value(), QStringList());
        QCOMPARE(KLVConf::cached_brimoth_news.value(), std::nullopt);
    }

    // Whole numbers reach disk as qint64, and an unsigned value beyond 32 bits keeps both its type
    // and its size: 5000000000 needs 33 bits. A second store opened on the flushed file sees what
    // was written. Setting an optional option to nothing removes its key instead of storing an
    // empty value.
    void valuesSurviveARestartOfTheStore()
    {
        KLVConf::settings_file_size_1k.setValue(1024);
        KLVConf::settings_compress_volume_size.setValue(5000000000ULL);
        KLVConf::settings_default_window_height.setValue(612.5);
        KLVConf::cached_brimoth_news.setValue(QByteArray("[1]"));

        store().flush();
        SettingsStore restarted(store().filePath());
        QCOMPARE(restarted.value(QStringLiteral("settings_file_size_1k")), QVariant(qint64(1024)));
        QCOMPARE(restarted.value(QStringLiteral("settings_compress_volume_size")), QVariant(quint64(5000000000ULL)));
        QCOMPARE(restarted.value(QStringLiteral("settings_default_window_height")), QVariant(612.5));
        QCOMPARE(restarted.value(QStringLiteral("cached_brimoth_news")), QVariant(QByteArray("[1]")));

        KLVConf::cached_brimoth_news.setValue(std::nullopt);
        store().flush();
        QVERIFY(!SettingsStore(store().filePath()).value(QStringLiteral("cached_brimoth_news")).isValid());
    }

    // Adding 1 to 11 in turn keeps the newest ten: 11 first, 2 last, 1 pushed out. Adding 5 again
    // moves it to the front without a second copy, and the list returned is the one stored.
    void recentFilesAreNewestFirstUniqueAndAtMostTen()
    {
        for (int i = 1; i <= 11; ++i)
            KLVConf::addRecentFile(QStringLiteral("/a/%1.zip").arg(i));
        QStringList recents = KLVConf::recentFiles();
        QCOMPARE(recents.size(), 10);
        QCOMPARE(recents.first(), QStringLiteral("/a/11.zip"));
        QCOMPARE(recents.last(), QStringLiteral("/a/2.zip"));

        recents = KLVConf::addRecentFile(QStringLiteral("/a/5.zip"));
        QCOMPARE(recents.size(), 10);
        QCOMPARE(recents.first(), QStringLiteral("/a/5.zip"));
        QCOMPARE(recents.count(QStringLiteral("/a/5.zip")), 1);
        QCOMPARE(KLVConf::recentFiles(), recents);

        // Paths are compared exactly.
        QCOMPARE(KLVConf::addRecentFile(QStringLiteral("/A/5.zip")).count(), 10);
    }

    // A list of text reads back as it is; any other type, here a whole number, reads as an empty
    // list.
    void recentFilesHoldingANonTextReadEmpty()
    {
        store().setValue(KLVConf::Keys::recentFiles, QStringList {QStringLiteral("/a.zip")});
        QCOMPARE(KLVConf::recentFiles(), QStringList {QStringLiteral("/a.zip")});
        store().setValue(KLVConf::Keys::recentFiles, qint64(4));
        QCOMPARE(KLVConf::recentFiles(), QStringList());
    }

    // Turning the keep switch off fires recentFilesCleared once and stores an empty list. While it
    // is off, addRecentFile still stores and returns the list, but recentFiles reads empty.
    // Turning it back on fires nothing more.
    void turningOffKeepRecentsClearsTheListForGood()
    {
        KLVConf::addRecentFile(QStringLiteral("/a.zip"));
        KLVConf::addRecentFile(QStringLiteral("/b.zip"));
        // receiver is passed as the context of the observation; the lambda counts the
        // notifications.
        QObject receiver;
        int cleared = 0;
        NotificationCenter::instance().observe(Notifications::recentFilesCleared, &receiver,
                                               [&](const QVariant &) { ++cleared; });

        KLVConf::settings_file_keep_recents.setValue(false);
        QCOMPARE(cleared, 1);
        QCOMPARE(KLVConf::recentFiles(), QStringList());
        QCOMPARE(store().value(KLVConf::Keys::recentFiles), QVariant(QStringList()));
        // Adding still stores, but reading honours the switch.
        QCOMPARE(KLVConf::addRecentFile(QStringLiteral("/c.zip")), QStringList {QStringLiteral("/c.zip")});
        QCOMPARE(KLVConf::recentFiles(), QStringList());

        // Emptying the store first keeps /c.zip, added while the switch was off, from showing
        // again once it is back on.
        store().setValue(KLVConf::Keys::recentFiles, QStringList());
        KLVConf::settings_file_keep_recents.setValue(true);
        QCOMPARE(cleared, 1);
        QCOMPARE(KLVConf::recentFiles(), QStringList());
    }

    // The frame text is x;y;width;height. Empty pieces are dropped before counting, exactly four
    // pieces must parse fully as numbers, and zero width or negative height is rejected. A valid
    // frame is moved onto the 1440 by 900 screen: x 5000 with width 400 becomes 1440 - 400 = 1040,
    // y 5000 with height 300 becomes 900 - 300 = 600, and negative origins become 0.
    void startWindowFrame_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRectF>("expected"); // null: nothing
        QTest::newRow("zero width") << "10;20;0;300" << QRectF();
        QTest::newRow("three pieces") << "10;20;300" << QRectF();
        QTest::newRow("five pieces") << "1;2;3;4;5" << QRectF();
        QTest::newRow("not a number") << "a;1;2;3" << QRectF();
        QTest::newRow("leading space") << "10; 20;300;200" << QRectF();
        QTest::newRow("trailing letters") << "10;20px;300;200" << QRectF();
        QTest::newRow("negative height") << "10;20;300;-1" << QRectF();
        QTest::newRow("kept on screen") << "5000;5000;400;300" << QRectF(1040, 600, 400, 300);
        QTest::newRow("not below zero") << "-50;-60;400;300" << QRectF(0, 0, 400, 300);
        QTest::newRow("empty pieces dropped") << ";10;;20;300;200;" << QRectF(10, 20, 300, 200);
        // Numbers pass through single precision: 0.1 comes back as the float nearest to 0.1,
        // widened to double.
        QTest::newRow("single precision") << "0.1;20;300;200" << QRectF(double(0.1f), 20, 300, 200);
    }

    void startWindowFrame()
    {
        QFETCH(QString, text);
        QFETCH(QRectF, expected);
        KLVConf::settings_start_window_frame_str.setValue(text);
        const auto frame = KLVConf::startWindowFrame(QSizeF(1440, 900));
        if (expected.isNull())
            QCOMPARE(frame, std::nullopt);
        else
            QCOMPARE(frame, std::optional<QRectF>(expected));
    }

    // Saved text writes each number with a decimal, as in 412.0, and reading it back gives the
    // same rect on a screen large enough to hold it; saving nothing stores empty text, which reads
    // as no frame.
    void frameTextRoundTrips()
    {
        KLVConf::saveStartWindowFrame(QRectF(412, 180.5, 560, 360));
        QCOMPARE(KLVConf::settings_start_window_frame_str.value(), QStringLiteral("412.0;180.5;560.0;360.0"));
        QCOMPARE(KLVConf::startWindowFrame(QSizeF(1440, 900)), std::optional<QRectF>(QRectF(412, 180.5, 560, 360)));
        KLVConf::saveStartWindowFrame(std::nullopt);
        QCOMPARE(KLVConf::settings_start_window_frame_str.value(), QString());
        QCOMPARE(KLVConf::startWindowFrame(QSizeF(1440, 900)), std::nullopt);
    }

    // A thousand saves in a row must reach disk on their own within five seconds and cost at most
    // five file replacements, so the saves must be coalesced.
    void aWindowDraggedAcrossTheScreenCostsAFewWrites()
    {
        // The start window saves its frame on every move.
        store().flush();
        // The flush just before the counter starts keeps earlier pending writes out of the count.
        FileReplacementCounter writes(store().filePath());
        QRectF frame(0, 0, 560, 360);
        for (int i = 0; i < 1000; ++i) {
            // Each step moves the frame, so every save changes the stored text.
            frame.moveTo(i, i / 2.0);
            KLVConf::saveStartWindowFrame(frame);
        }

        // On disk within a fraction of a second, with no flush.
        const QString saved = KLVConf::frameText(frame);
        // A fresh store reads the file on each try, so the check sees only what is on disk; QTRY
        // repeats it until the last frame's text shows or 5000 ms pass.
        QTRY_COMPARE_WITH_TIMEOUT(SettingsStore(store().filePath()).value(KLVConf::settings_start_window_frame_str.key),
                                  QVariant(saved), 5000);
        QVERIFY2(writes.count() <= 5, qPrintable(QString::number(writes.count())));
    }

    // Applying 2 stores it and gives a dark window palette, 1 stores it and gives a light one, and
    // 3 removes the stored key. 128 is the middle of the 0 to 255 lightness range.
    void appearanceIsStoredOnlyForLightAndDark()
    {
        KLVConf::applyAppearance(2);
        QCOMPARE(store().value(KLVConf::Keys::appearanceId), QVariant(qint64(2)));
        QVERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
        KLVConf::applyAppearance(1);
        QCOMPARE(store().value(KLVConf::Keys::appearanceId), QVariant(qint64(1)));
        QVERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() > 128);
        KLVConf::applyAppearance(3);
        QVERIFY(!store().value(KLVConf::Keys::appearanceId).isValid());
    }

    // The locale goes into a locale query: zh-Hans becomes zh-CN, de passes through unchanged, and
    // "(not set)" adds no query.
    void localizedURL()
    {
        const QString page = QStringLiteral("https://example.org/help");
        QCOMPARE(KLVConf::localizedURL(page, QStringLiteral("zh-Hans")), QUrl(page + QStringLiteral("?locale=zh-CN")));
        QCOMPARE(KLVConf::localizedURL(page, QStringLiteral("de")), QUrl(page + QStringLiteral("?locale=de")));
        QCOMPARE(KLVConf::localizedURL(page, QStringLiteral("(not set)")), QUrl(page));
    }

    // An option of KLVSharedConf is written to the shared store's file and not to the standard
    // store.
    void sharedSwitchesGoToTheSharedSuite()
    {
        KLVSharedConf::settings_finder_ex_context_menu_show_encrypt.setValue(false);
        SettingsStore::shared().flush();
        QCOMPARE(SettingsStore(SettingsStore::shared().filePath())
                     .value(QStringLiteral("settings_finder_ex_context_menu_show_encrypt")),
                 QVariant(false));
        QVERIFY(!store().value(QStringLiteral("settings_finder_ex_context_menu_show_encrypt")).isValid());
    }

    // Fixed tables are checked by size and by their first or last entries; the support path sits
    // under XDG_DATA_HOME.
    void staticTables()
    {
        QCOMPARE(KLVConf::packageExtensions().size(), 10);
        QCOMPARE(KLVConf::packageExtensions().first(), QStringLiteral("app"));
        QCOMPARE(KLVConf::packageExtensions().last(), QStringLiteral("graffle"));
        QCOMPARE(KLVConf::utiGroups().value(QStringLiteral("public.image")).size(), 9);
        QCOMPARE(KLVConf::utiGroups().value(QStringLiteral("public.audio")).last(),
                 QStringLiteral("com.soundblaster.soundfont"));
        QCOMPARE(KLVConf::applicationSupportPath(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pelkor"));
        QVERIFY(!KLVConf::realHomeDirectory().isEmpty());
        QVERIFY(KLVConf::realHomeDirectory() != qEnvironmentVariable("HOME")); // the test runs with a scratch HOME
    }
};

// QTEST_MAIN, unlike the guiless variant, makes a GUI application object, which the palette checks
// need.
QTEST_MAIN(KLVConfTest)
#include "KLVConfTest.moc"
