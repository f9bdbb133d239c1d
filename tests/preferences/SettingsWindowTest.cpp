/*
 * Drives the settings window through its real widgets. Each case finds controls by object name,
 * clicks them on their own page as a person would, and checks what was written to the standard or
 * shared SettingsStore, the analytics hits and the notifications posted. initTestCase connects
 * once to the reporter's hitSent and to NotificationCenter, collecting this window's hits into
 * m_hits and notification names into m_notifications. Before each case, init closes any window,
 * clears both stores and the cached passwords, waits for the secret store to settle and shows a
 * fresh window, then clears both lists so each case sees only its own reports. The password cases
 * go through SecretStore and check that no secret reaches a settings file.
 */
#include "KLVSettingsWindowController.h"

#include "KLVAnalytics.h"
#include "KLVConf.h"
#include "KLVGoogleReporter.h"
#include "KLVGratitudeWindowController.h"
#include "KLVSecurityScopedCache.h"
#include "NotificationCenter.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"
#include "SecretStore.h"
#include "SecretToolChecks.h"
#include "SettingsStore.h"
#include "ShownWindows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

using namespace SecretToolChecks;

namespace {

// Events are only counted when their category is this class name, and showing the window must
// report a screenview with this name.
const QString windowClass = QStringLiteral("KLVSettingsWindowController");

} // namespace

class SettingsWindowTest : public QObject
{
    Q_OBJECT

private:
    // What the window reported to analytics: "event: <action>" and
    // "screenview: <name>", in order.
    QStringList m_hits;
    // Names of the notifications posted since init, in order.
    QStringList m_notifications;
    // Context object for the whenSettled callbacks; it lives as long as the test object.
    QObject m_receiver;

    // shared() is null while no window is open, so the helpers below only work after a show.
    KLVSettingsWindowController *window() { return KLVSettingsWindowController::shared(); }

    template<typename T> T *find(const QString &name)
    {
        T *found = window()->findChild<T *>(name);
        // qFatal ends the run at once instead of handing a null pointer to the caller.
        if (!found)
            qFatal("no %s", qPrintable(name));
        return found;
    }

    // Screenviews are left out, because the cases that check events do not count the one that
    // showing the window adds.
    QStringList events() const { return m_hits.filter(QRegularExpression(QStringLiteral("^event: "))); }

    // Clicks the control as a person would: on its page, shown.
    void click(const QString &name)
    {
        auto *button = find<QAbstractButton>(name);
        // Selects the page whose view contains the button. A control on a hidden page is not
        // visible, and the click must land where a person could click.
        for (const KLVSettingsItem &item : window()->items()) {
            if (window()->findChild<QWidget *>(pageName(item.id))->isAncestorOf(button))
                window()->selectPage(item.id);
        }
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    static QString pageName(const QString &identifier)
    {
        // Maps a toolbar identifier to the object name of its page view; an unknown identifier
        // gives empty text.
        static const QHash<QString, QString> pages {
            {QStringLiteral("general"), QStringLiteral("generalPageView")},
            {QStringLiteral("compression"), QStringLiteral("compressionPageView")},
            {QStringLiteral("extraction"), QStringLiteral("extractionPageView")},
            {QStringLiteral("openwith"), QStringLiteral("openWithPageView")},
            {QStringLiteral("passwords"), QStringLiteral("passwordPageView")},
            {QStringLiteral("finder"), QStringLiteral("finderPageView")},
            {QStringLiteral("permissions"), QStringLiteral("permissionPageView")},
        };
        return pages.value(identifier);
    }

    // The same report with the other answer: "yes" for "no", "false" for "true".
    static QString otherAnswer(const QString &event)
    {
        static const QList<std::pair<QString, QString>> answers {
            {"yes", "no"}, {"no", "yes"}, {"true", "false"}, {"false", "true"}};
        // The pairs are tried in order and the first matching suffix wins. For example, "auto
        // update: no" becomes "auto update: yes" and "compression oneclick true" becomes
        // "compression oneclick false"; an event with none of these endings gives empty text.
        for (const auto &[answer, other] : answers) {
            if (event.endsWith(answer))
                return event.chopped(answer.size()) + other;
        }
        return {};
    }

    void settle()
    {
        bool settled = false;
        // Waits up to 20 seconds for the callback that whenSettled runs. The flag is set while
        // QTRY_VERIFY_WITH_TIMEOUT spins the event loop.
        SecretStore::instance().whenSettled(&m_receiver, [&settled] { settled = true; });
        QTRY_VERIFY_WITH_TIMEOUT(settled, 20000);
    }

    // Shows the window and waits until the saved passwords are on the page.
    void showAndLoad()
    {
        KLVSettingsWindowController::show();
        // The text view stays read-only until the saved passwords are loaded into it, so a
        // writable view means the load is done.
        QTRY_VERIFY(!find<QPlainTextEdit>(QStringLiteral("passwordTextView"))->isReadOnly());
    }

    void closeWindow()
    {
        // The QPointer turns null when the window is deleted, so the wait ends only once closing
        // has destroyed the window, not merely hidden it.
        if (QPointer<KLVSettingsWindowController> open = window()) {
            open->close();
            QTRY_VERIFY(!open);
        }
    }

private slots:
    void initTestCase()
    {
        // Analytics are configured and switched on for the whole run, so the window's reports can
        // be seen through hitSent.
        KLVGoogleReporter::shared().configure(QStringLiteral("UA-test"));
        KLVAnalytics::shared().on = true;
        connect(&KLVGoogleReporter::shared(), &KLVGoogleReporter::hitSent, this,
                [this](const QString &type, const KLVGoogleReporter::Parameters &hit) {
                    // Events are kept only when their category is this window, taking the action
                    // from the ea parameter. Screenviews are kept from any source, taking the name
                    // from cd.
                    if (type == u"event" && hit.value(QStringLiteral("ec")) == windowClass)
                        m_hits << QStringLiteral("event: ") + hit.value(QStringLiteral("ea"));
                    else if (type == u"screenview")
                        m_hits << QStringLiteral("screenview: ") + hit.value(QStringLiteral("cd"));
                });
        connect(&NotificationCenter::instance(), &NotificationCenter::posted, this,
                [this](const QString &name) { m_notifications << name; });
    }

    void init()
    {
        // Closing first makes the show below build a new window from the cleared settings.
        closeWindow();
        SettingsStore::standard().clear();
        SettingsStore::shared().clear();
        KLVConf::cache_entered_archive_passwords.reset();
        // The stores and the password cache are cleared before the wait, so the new window loads
        // from empty settings and an empty secret store.
        settle();
        KLVSettingsWindowController::show();
        // Cleared after the show, so the screenview and any other report of showing are not
        // counted in the case.
        m_hits.clear();
        m_notifications.clear();
    }

    void cleanupTestCase() { closeWindow(); }

    void theWindowOpensOnGeneralWithItsSevenPages()
    {
        // Closes the window that init opened, so a fresh show can be checked for its first page
        // and its screenview.
        closeWindow();
        m_hits.clear();
        KLVSettingsWindowController::show();
        QCOMPARE(window()->selectedItemIdentifier(), QStringLiteral("general"));
        QVERIFY(find<QWidget>(QStringLiteral("generalPageView"))->isVisible());
        QVERIFY(!find<QWidget>(QStringLiteral("passwordPageView"))->isVisible());
        QVERIFY(m_hits.contains(QStringLiteral("screenview: ") + windowClass));

        QStringList items;
        for (const KLVSettingsItem &item : window()->items())
            items << item.id + QLatin1Char('=') + item.name;
        QCOMPARE(
            items,
            (QStringList {"general=General", "compression=Compression", "extraction=Extraction", "openwith=Open With",
                          "passwords=Passwords", "finder=Enhanced Finder", "permissions=Permissions"}));
        // The file-manager page has nothing to serve on this desktop.
        QStringList shown;
        for (const QAction *action : find<QToolBar>(QStringLiteral("toolbar"))->actions()) {
            if (action->isVisible())
                shown << action->objectName();
        }
        // There are seven items but only six visible actions; the finder action stays hidden.
        QCOMPARE(shown, (QStringList {"general", "compression", "extraction", "openwith", "passwords", "permissions"}));
        // Neither a minimise nor a maximise button may be offered.
        QVERIFY(!(window()->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    }

    void eachToolbarItemShowsItsPageAndReportsIt_data()
    {
        QTest::addColumn<QString>("identifier");
        // The finder row is included even though its action is hidden; triggering the action must
        // still show the page.
        for (const char *identifier :
             {"compression", "extraction", "openwith", "passwords", "finder", "permissions", "general"})
            QTest::newRow(identifier) << QString::fromLatin1(identifier);
    }

    void eachToolbarItemShowsItsPageAndReportsIt()
    {
        QFETCH(QString, identifier);
        // Triggers the action directly, as its toolbar item would. Exactly one selected event
        // naming the page must follow.
        find<QToolBar>(QStringLiteral("toolbar"))->findChild<QAction *>(identifier)->trigger();
        QCOMPARE(window()->selectedItemIdentifier(), identifier);
        QVERIFY(find<QWidget>(pageName(identifier))->isVisible());
        QCOMPARE(events(), QStringList {QStringLiteral("event: ") + identifier + QStringLiteral(" selected")});
    }

    void anUnknownPageChangesNothing()
    {
        window()->selectPage(QStringLiteral("compression"));
        // tabSelected with an identifier that is not one of the items must leave the selection as
        // it was.
        window()->tabSelected(QStringLiteral("nonsense"));
        QCOMPARE(window()->selectedItemIdentifier(), QStringLiteral("compression"));
    }

    void showingAgainKeepsThePageAndReopeningStartsOnGeneral()
    {
        window()->tabSelected(QStringLiteral("compression"));
        m_hits.clear();
        KLVSettingsWindowController *first = window();
        // show() on an open window returns the same window, keeps the selected page and reports
        // only a screenview.
        QCOMPARE(KLVSettingsWindowController::show(), first);
        QCOMPARE(window()->selectedItemIdentifier(), QStringLiteral("compression"));
        QCOMPARE(m_hits, QStringList {QStringLiteral("screenview: ") + windowClass});

        closeWindow();
        // Once the window is closed, shared() is null, and the next show starts on general again.
        QCOMPARE(KLVSettingsWindowController::shared(), nullptr);
        KLVSettingsWindowController::show();
        QCOMPARE(window()->selectedItemIdentifier(), QStringLiteral("general"));
    }

    void openingOnPasswordsSelectsItWithoutAnEvent()
    {
        // As the password sheets' "Manage Passwords" do through the shell.
        KLVSettingsWindowController::show()->selectPage(QStringLiteral("passwords"));
        // selectPage changes the page without the event that a click or a trigger reports.
        QCOMPARE(window()->selectedItemIdentifier(), QStringLiteral("passwords"));
        QVERIFY(find<QToolBar>(QStringLiteral("toolbar"))->findChild<QAction *>("passwords")->isChecked());
        QVERIFY(find<QWidget>(QStringLiteral("passwordPageView"))->isVisible());
        QCOMPARE(events(), QStringList());
    }

    void withNothingStoredThePagesShowTheDefaults()
    {
        // With both stores empty, each control shows its default: the system appearance, the first
        // list of switches on, the second list off, and size choice 10.
        QVERIFY(find<QRadioButton>(QStringLiteral("generalAppearanceSystem"))->isChecked());
        for (const char *on :
             {"generalAutoUpdate", "generalFileKeepRecents", "generalShowToolbar", "showAutoPreviewByDefault",
              "autoPreviewImageFiles", "autoPreviewDocumentFiles", "autoPreviewMaxFileSize", "fileSize1K1000Button",
              "compressTrimSingleFileExtensionButton", "extractionIgnoreTempFilesButton", "exitAfterExtractedAll",
              "finderExtEnableOnExternalDiskButton", "finderExtShowMenuItemIconButton",
              "finderExtShowSelsInMenuItemButton", "finderExtExpandMenuItemsButton"})
            QVERIFY2(find<QAbstractButton>(QLatin1String(on))->isChecked(), on);
        for (const char *off :
             {"compressOneclickModeButton", "compressSeparatelyButton", "compressIgnoreRootFolderButton",
              "compressSelectInFinderAfterArchivedButton", "compressRemoveFilesAfterCompressedButton",
              "extractionIgnoreGitSvnButton", "extractionIgnoreHiddenFilesButton", "openAfterExtracted",
              "removeArchiveAfterDecompressed", "passwordAutosaveButton", "passwordAutoTryButton"})
            QVERIFY2(!find<QAbstractButton>(QLatin1String(off))->isChecked(), off);
        QCOMPARE(find<QComboBox>(QStringLiteral("autoPreviewMaxFileChoices"))->currentData().toInt(), 10);
    }

    void eachSwitchWritesItsSettingAndReportsIt_data()
    {
        QTest::addColumn<QString>("outlet");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("initiallyOn");
        QTest::addColumn<QString>("eventAfterFirstClick");
        QTest::addColumn<QString>("notification");

        // row adds one case: the switch's object name, its settings key, whether it starts on, the
        // event after one click, and the notification it must post, if any.
        const auto row
            = [](const char *outlet, const QString &key, bool on, const char *event, const QString &notification = {}) {
                  QTest::newRow(outlet) << QString::fromLatin1(outlet) << key << on << QString::fromLatin1(event)
                                        << notification;
              };
        using namespace KLVConf;
        row("generalAutoUpdate", settings_auto_update.key, true, "auto update: no");
        row("generalFileKeepRecents", settings_file_keep_recents.key, true, "file keep recents: no",
            Notifications::recentFilesCleared);
        row("openAfterExtracted", settings_open_after_extracted.key, false, "open after extracted: yes");
        row("compressSelectInFinderAfterArchivedButton", settings_select_in_finder_after_archived.key, false,
            "select in finder after archived: yes");
        row("exitAfterExtractedAll", settings_exit_after_extracted_all.key, true, "exit after extracted all: no");
        row("compressRemoveFilesAfterCompressedButton", settings_remove_files_after_compressed.key, false,
            "remove files after compressed: yes");
        row("removeArchiveAfterDecompressed", settings_remove_archive_after_decompressed.key, false,
            "remove archive after decompressed: yes");
        row("generalShowToolbar", settings_show_toolbar.key, true, "show toolbar: no",
            Notifications::showToolbarChanged);
        row("showAutoPreviewByDefault", settings_side_preview.key, true, "auto preview: no");
        row("autoPreviewImageFiles", settings_auto_preview_images.key, true, "auto preview image files: no",
            Notifications::autoPreviewFilesChanged);
        row("autoPreviewDocumentFiles", settings_auto_preview_documents.key, true, "auto preview document files: no",
            Notifications::autoPreviewFilesChanged);
        // The compression switches report true or false rather than yes or no; otherAnswer handles
        // both forms.
        row("compressOneclickModeButton", settings_compress_oneclick_mode.key, false, "compression oneclick true");
        row("compressSeparatelyButton", settings_compress_separately.key, false, "compress separately true");
        row("compressTrimSingleFileExtensionButton", settings_compress_trim_single_file_original_extension.key, true,
            "compression trim single file ext false");
        row("compressIgnoreRootFolderButton", settings_compress_ignore_root_folder.key, false,
            "compression ignore root folder true");
        row("extractionIgnoreTempFilesButton", settings_extract_ignore_tempfiles.key, true, "ignore temp files: no");
        row("extractionIgnoreGitSvnButton", settings_extract_ignore_git_svn_files.key, false, "ignore git svn: yes");
        row("extractionIgnoreHiddenFilesButton", settings_extract_ignore_hide_files.key, false,
            "ignore hidden files: yes");
        // Kept silently.
        row("passwordAutosaveButton", settings_autosave_entered_archive_passwords.key, false, "");
        row("passwordAutoTryButton", settings_auto_try_archive_passwords.key, false, "");
    }

    void eachSwitchWritesItsSettingAndReportsIt()
    {
        QFETCH(QString, outlet);
        QFETCH(QString, key);
        QFETCH(bool, initiallyOn);
        QFETCH(QString, eventAfterFirstClick);
        QFETCH(QString, notification);

        // The first click flips the default, so the store then holds the opposite bool, and
        // exactly one event must follow.
        click(outlet);
        QCOMPARE(SettingsStore::standard().value(key), QVariant(!initiallyOn));
        QCOMPARE(events(),
                 eventAfterFirstClick.isEmpty() ? QStringList()
                                                : QStringList {QStringLiteral("event: ") + eventAfterFirstClick});
        // Notifications are checked only for rows that name one; the other rows are not checked
        // for them.
        if (!notification.isEmpty())
            QCOMPARE(m_notifications, QStringList {notification});

        m_hits.clear();
        // The second click writes the default value back as a stored bool, not a removal, and
        // reports the other answer.
        click(outlet);
        QCOMPARE(SettingsStore::standard().value(key), QVariant(initiallyOn));
        QCOMPARE(events(),
                 eventAfterFirstClick.isEmpty()
                     ? QStringList()
                     : QStringList {QStringLiteral("event: ") + otherAnswer(eventAfterFirstClick)});
    }

    void theFinderSwitchesWriteTheSharedSuite()
    {
        click(QStringLiteral("finderExtExpandMenuItemsButton"));
        // The finder switch writes only the shared suite. The standard store must not gain the
        // key, and no event is reported.
        QCOMPARE(SettingsStore::shared().value(KLVSharedConf::settings_finder_ex_context_menu_expand_items.key),
                 QVariant(false));
        QCOMPARE(SettingsStore::standard().value(KLVSharedConf::settings_finder_ex_context_menu_expand_items.key),
                 QVariant());
        QCOMPARE(events(), QStringList());
    }

    void theSizeLimitSwitchStoresTheChosenSizeOrNothing()
    {
        auto *choices = find<QComboBox>(QStringLiteral("autoPreviewMaxFileChoices"));
        click(QStringLiteral("autoPreviewMaxFileSize"));
        // Turning the limit off stores 0 and disables the size pop-up.
        QCOMPARE(KLVConf::settings_auto_preview_max_file_size.value(), quint64(0));
        QVERIFY(!choices->isEnabled());
        QCOMPARE(events(), QStringList {"event: auto preview max file size: no"});
        QCOMPARE(m_notifications, QStringList {Notifications::autoPreviewFilesChanged});

        click(QStringLiteral("autoPreviewMaxFileSize"));
        // Turning it back on stores 10000000, enables the pop-up and reports yes.
        QCOMPARE(KLVConf::settings_auto_preview_max_file_size.value(), quint64(10000000));
        QVERIFY(choices->isEnabled());
        QCOMPARE(events().constLast(), QStringLiteral("event: auto preview max file size: yes"));

        // A size picked in the pop-up is stored and announced, not reported.
        m_hits.clear();
        m_notifications.clear();
        choices->setCurrentIndex(choices->findData(50));
        // QComboBox emits activated only when a person makes a choice, not on setCurrentIndex, so
        // the test emits it itself to act as one.
        emit choices->activated(choices->currentIndex());
        // Item data 50 is stored as 50000000, the same scale that turns the default 10 into
        // 10000000.
        QCOMPARE(KLVConf::settings_auto_preview_max_file_size.value(), quint64(50000000));
        QCOMPARE(m_notifications, QStringList {Notifications::autoPreviewFilesChanged});
        QCOMPARE(events(), QStringList());
    }

    void turningTheSizeLimitOnWithNoSizeChosenTakesTheDefault_data()
    {
        QTest::addColumn<quint64>("stored");
        QTest::addColumn<bool>("shownOn");
        // Neither stored value matches an entry in the pop-up. 0 shows the switch off; 7000000
        // shows it on with nothing selected.
        QTest::newRow("no limit, as stored by turning it off") << quint64(0) << false;
        QTest::newRow("a limit that is no offered size") << quint64(7000000) << true;
    }

    void turningTheSizeLimitOnWithNoSizeChosenTakesTheDefault()
    {
        QFETCH(quint64, stored);
        QFETCH(bool, shownOn);
        KLVConf::settings_auto_preview_max_file_size.setValue(stored);
        KLVSettingsWindowController::show();
        auto *choices = find<QComboBox>(QStringLiteral("autoPreviewMaxFileChoices"));
        QCOMPARE(find<QCheckBox>(QStringLiteral("autoPreviewMaxFileSize"))->isChecked(), shownOn);
        // Index -1 means no entry is selected for either stored value.
        QCOMPARE(choices->currentIndex(), -1);

        // When the switch shows on, one extra click turns it off first. The last click is then
        // always a turn-on with no size chosen, which must store 10000000 and select 10.
        if (shownOn)
            click(QStringLiteral("autoPreviewMaxFileSize"));
        click(QStringLiteral("autoPreviewMaxFileSize"));
        QCOMPARE(KLVConf::settings_auto_preview_max_file_size.value(), quint64(10000000));
        QCOMPARE(choices->currentData().toInt(), 10);
    }

    void theAppearanceAndTheUnitButtons()
    {
        click(QStringLiteral("generalAppearanceDark"));
        // Dark is stored as 2 under appearanceId. Choosing the system appearance removes the key
        // instead of storing a value.
        QCOMPARE(SettingsStore::standard().value(KLVConf::Keys::appearanceId), QVariant(qint64(2)));
        click(QStringLiteral("generalAppearanceSystem"));
        QCOMPARE(SettingsStore::standard().value(KLVConf::Keys::appearanceId), QVariant());

        click(QStringLiteral("fileSize1K1024Button"));
        // The 1024 unit posts sizeUnitChanged but reports no event.
        QCOMPARE(KLVConf::settings_file_size_1k.value(), qint64(1024));
        QCOMPARE(m_notifications, QStringList {Notifications::sizeUnitChanged});
        QCOMPARE(events(), QStringList());
    }

    void theGeneralResetKeepsTheAppearanceAndTheRecentFilesGone()
    {
        // Sets up changes that the general reset must undo, plus two it must leave alone: the dark
        // appearance and the image preview switch.
        SettingsStore::standard().setValue(KLVConf::Keys::recentFiles, QStringList {"/tmp/a.zip"});
        click(QStringLiteral("generalAppearanceDark"));
        click(QStringLiteral("fileSize1K1024Button"));
        click(QStringLiteral("generalShowToolbar"));
        // Turning keep recents off clears the recent files, and they must stay empty even though
        // the reset turns the switch back on.
        click(QStringLiteral("generalFileKeepRecents"));
        click(QStringLiteral("autoPreviewImageFiles"));
        m_hits.clear();
        m_notifications.clear();

        click(QStringLiteral("generalResetButton"));
        QCOMPARE(events(), QStringList {"event: general reset clicked"});
        // On reset, only the toolbar and unit changes post notifications, in that order.
        QCOMPARE(m_notifications, (QStringList {Notifications::showToolbarChanged, Notifications::sizeUnitChanged}));
        // The reset removes these keys instead of writing defaults, so each reads invalid and the
        // getters fall back to their defaults; for example, the unit reads 1000.
        for (const QString &key : {KLVConf::settings_file_size_1k.key, KLVConf::settings_show_toolbar.key,
                                   KLVConf::settings_file_keep_recents.key, KLVConf::settings_auto_update.key})
            QCOMPARE(SettingsStore::standard().value(key), QVariant());
        QCOMPARE(KLVConf::settings_file_size_1k.value(), qint64(1000));
        QVERIFY(find<QRadioButton>(QStringLiteral("fileSize1K1000Button"))->isChecked());
        QVERIFY(find<QCheckBox>(QStringLiteral("generalShowToolbar"))->isChecked());
        QVERIFY(find<QCheckBox>(QStringLiteral("generalFileKeepRecents"))->isChecked());
        // Untouched by the reset.
        QCOMPARE(SettingsStore::standard().value(KLVConf::Keys::appearanceId), QVariant(qint64(2)));
        QVERIFY(find<QRadioButton>(QStringLiteral("generalAppearanceDark"))->isChecked());
        QCOMPARE(KLVConf::settings_auto_preview_images.value(), false);
        QCOMPARE(KLVConf::recentFiles(), QStringList());
    }

    void theCompressionAndExtractionResetsRestoreTheirSwitches_data()
    {
        QTest::addColumn<QString>("reset");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QStringList>("keys");
        using namespace KLVConf;
        QTest::newRow("compression") << "compressionResetButton"
                                     << "compression reset clicked"
                                     << QStringList {"compressOneclickModeButton",
                                                     "compressSeparatelyButton",
                                                     "compressTrimSingleFileExtensionButton",
                                                     "compressIgnoreRootFolderButton",
                                                     "compressSelectInFinderAfterArchivedButton",
                                                     "compressRemoveFilesAfterCompressedButton"}
                                     << QStringList {settings_compress_oneclick_mode.key,
                                                     settings_compress_separately.key,
                                                     settings_compress_trim_single_file_original_extension.key,
                                                     settings_compress_ignore_root_folder.key,
                                                     settings_select_in_finder_after_archived.key,
                                                     settings_remove_files_after_compressed.key};
        QTest::newRow("extraction") << "extractionResetButton"
                                    << "extraction reset clicked"
                                    << QStringList {"extractionIgnoreTempFilesButton",
                                                    "extractionIgnoreGitSvnButton",
                                                    "extractionIgnoreHiddenFilesButton",
                                                    "openAfterExtracted",
                                                    "exitAfterExtractedAll",
                                                    "removeArchiveAfterDecompressed"}
                                    << QStringList {settings_extract_ignore_tempfiles.key,
                                                    settings_extract_ignore_git_svn_files.key,
                                                    settings_extract_ignore_hide_files.key,
                                                    settings_open_after_extracted.key,
                                                    settings_exit_after_extracted_all.key,
                                                    settings_remove_archive_after_decompressed.key};
    }

    void theCompressionAndExtractionResetsRestoreTheirSwitches()
    {
        QFETCH(QString, reset);
        QFETCH(QString, event);
        QFETCH(QStringList, switches);
        QFETCH(QStringList, keys);
        // Records each switch's default before flipping it. After the reset, each switch must show
        // that default again while its key reads invalid.
        QMap<QString, bool> defaults;
        for (const QString &name : switches) {
            defaults[name] = find<QCheckBox>(name)->isChecked();
            click(name);
        }
        m_hits.clear();

        click(reset);
        QCOMPARE(events(), QStringList {QStringLiteral("event: ") + event});
        for (const QString &key : keys)
            QVERIFY2(!SettingsStore::standard().value(key).isValid(), qPrintable(key));
        for (const QString &name : switches)
            QCOMPARE(find<QCheckBox>(name)->isChecked(), defaults[name]);
    }

    void theCompressionResetAlsoResetsTheEmbeddedPanel()
    {
        // The compression panel sits inside the Compression page and loads its own values; the
        // test waits for that load before changing settings behind it.
        auto *panel = window()->findChild<KLVCompressionSettingsView *>();
        QVERIFY(panel && find<QWidget>(QStringLiteral("compressionSettingsContainerView"))->isAncestorOf(panel));
        QTRY_VERIFY(panel->isLoaded());
        KLVConf::settings_compress_format.setValue(0xE0000);
        KLVConf::settings_compress_level.setValue(5);
        KLVConf::settings_compress_volume_size.setValue(5242880);
        KLVConf::settings_ignore_temp_files.setValue(false);
        KLVConf::setCompressionPassword(QStringLiteral("Panel-reset-secret"));
        // Waits until the password has reached the secret store, so the reset has a stored
        // password to clear.
        settle();

        click(QStringLiteral("compressionResetButton"));
        // After the reset, each value is back at its default: level 3, no volume size, temp files
        // ignored and an empty password, and the panel shows the default format.
        QCOMPARE(KLVConf::settings_compress_format.value(), KLVConf::settings_compress_format.def);
        QCOMPARE(KLVConf::settings_compress_level.value(), qint64(3));
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), quint64(0));
        QCOMPARE(KLVConf::settings_ignore_temp_files.value(), true);
        QCOMPARE(KLVConf::settings_compress_password.value(), QString());
        QCOMPARE(panel->selectedFormat(), KLVArchiveFormat(0x50000));
        // The Extraction page's own switch is another setting.
        QCOMPARE(find<QCheckBox>(QStringLiteral("extractionIgnoreTempFilesButton"))->isChecked(), true);

        // The password went through the Secret Service, never a settings file.
        settle();
        // Writes every store first, so a secret sitting in any settings file would be found by the
        // search.
        SettingsStore::flushAll();
        QCOMPARE(filesContaining(QStringLiteral("Panel-reset-secret")), QStringList());
        // The keyring search runs only when the environment variable checked here is set, as the
        // skip in the next case also requires.
        if (!qEnvironmentVariableIsEmpty("PELKOR_TEST_SECRET_SERVICE"))
            QVERIFY(!secretToolSearch(KLVConf::settings_compress_password.key)
                         .contains(QStringLiteral("Panel-reset-secret")));
    }

    void savingThePasswordsKeepsEachOnceInTheSecretService()
    {
        if (qEnvironmentVariableIsEmpty("PELKOR_TEST_SECRET_SERVICE"))
            QSKIP("needs the private keyring that run-isolated.sh starts");
        showAndLoad();
        auto *text = find<QPlainTextEdit>(QStringLiteral("passwordTextView"));
        // The text holds duplicates, empty lines, a line with a leading space and a tab-only line.
        // Saving drops the empty lines and the later exact duplicates and keeps first order, while
        // the spaced and tab entries count as distinct and stay.
        text->setPlainText(QStringLiteral("Second-Secret\n\nFirst-Secret\nSecond-Secret\n First-Secret\n\t\n"));
        click(QStringLiteral("passwordSaveButton"));
        const QStringList saved {"Second-Secret", "First-Secret", " First-Secret", "\t"};
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), saved);
        // The page is rewritten with the cleaned list, one entry per line.
        QCOMPARE(text->toPlainText(), saved.join(QLatin1Char('\n')));
        QCOMPARE(events(), QStringList());

        settle();
        const QString found = secretToolSearch(KLVConf::cache_entered_archive_passwords.key);
        // The whole list is stored in the secret store as one JSON array.
        QVERIFY(found.contains(QStringLiteral(R"(["Second-Secret","First-Secret"," First-Secret","\t"])")));
        SettingsStore::flushAll();
        QCOMPARE(filesContaining(QStringLiteral("First-Secret")), QStringList());

        // A new window reads them back; an empty text empties the store.
        closeWindow();
        // A new window must load the list back from the secret store. Clearing the text and saving
        // then stores an empty list.
        showAndLoad();
        text = find<QPlainTextEdit>(QStringLiteral("passwordTextView"));
        QCOMPARE(text->toPlainText(), saved.join(QLatin1Char('\n')));
        text->clear();
        click(QStringLiteral("passwordSaveButton"));
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), QStringList());
    }

    void aPasswordSavedWhileThePageIsOpenSurvivesTheNextSave()
    {
        showAndLoad();
        auto *text = find<QPlainTextEdit>(QStringLiteral("passwordTextView"));
        text->setPlainText(QStringLiteral("old"));
        click(QStringLiteral("passwordSaveButton"));
        // Autosave is turned on before a password is remembered while the page is open.
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);

        KLVConf::rememberPassword(QStringLiteral("new"));
        // A password remembered while the page is open appears at the top of the text, newest
        // first.
        QTRY_COMPARE(text->toPlainText(), QStringLiteral("new\nold"));
        click(QStringLiteral("passwordSaveButton"));
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), (QStringList {"new", "old"}));

        // Text being edited is the person's: it stays until saved or shown again.
        text->selectAll();
        QTest::keyClicks(text, QStringLiteral("edited"));
        KLVConf::rememberPassword(QStringLiteral("newer"));
        // Gives a queued update time to arrive; the text being edited must still be left as typed.
        QTest::qWait(50);
        QCOMPARE(text->toPlainText(), QStringLiteral("edited"));
        showAndLoad();
        // Showing the window again reloads the page, dropping the edit and listing all three
        // passwords, newest first.
        QCOMPARE(text->toPlainText(), QStringLiteral("newer\nnew\nold"));
    }

    void thePermissionsListTheGrantsAddedAndRemoved()
    {
        QTemporaryDir folders;
        const QString first = folders.filePath(QStringLiteral("first"));
        const QString second = folders.filePath(QStringLiteral("second"));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        auto *table = find<QTableWidget>(QStringLiteral("permissionTableView"));
        // The presenter answers each open panel in turn with the queued folders; an empty list
        // acts as a cancel.
        ScriptedPresenter presenter;

        // Two folders chosen, then the panel cancelled.
        for (const QStringList &chosen : {QStringList {second}, QStringList {first}, QStringList()}) {
            presenter.enqueue(chosen);
            click(QStringLiteral("permissionAddButton"));
        }
        QTRY_VERIFY(presenter.allAnswersUsed());
        // The folders are listed as first then second, although they were chosen in the other
        // order.
        QTRY_COMPARE(window()->grantedPaths(), (QStringList {first, second}));
        QCOMPARE(KLVSecurityScopedCache::shared().grantedPaths(), (QStringList {first, second}));
        QCOMPARE(table->rowCount(), 2);
        // The first column shows the path, and its tooltip holds the path as well.
        QCOMPARE(table->item(0, 0)->text(), first);
        QCOMPARE(table->item(1, 0)->toolTip(), second);

        const Presenter::OpenPanelRequest &panel = presenter.openPanels.constFirst();
        // The panel opens at the root and allows choosing one folder only: no files and no new
        // folders.
        QCOMPARE(panel.directory, QStringLiteral("/"));
        QCOMPARE(panel.prompt, QStringLiteral("Authorize"));
        QVERIFY(panel.canChooseDirectories && !panel.canChooseFiles);
        QVERIFY(!panel.allowsMultipleSelection && !panel.canCreateDirectories);

        // Nothing selected: nothing removed.
        click(QStringLiteral("permissionRemoveButton"));
        // With no row selected, Remove changes nothing.
        QCOMPARE(KLVSecurityScopedCache::shared().grantedPaths().size(), 2);

        table->selectAll();
        click(QStringLiteral("permissionRemoveButton"));
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(window()->grantedPaths(), QStringList());
        QCOMPARE(KLVSecurityScopedCache::shared().grantedPaths(), QStringList());
    }

    void theOrvaneButtonShowsOnlyWhenTheBuildNamesItsPage()
    {
        // Without the page variable the button is hidden; the window is closed and shown again
        // after the variable is set.
        QVERIFY(!find<QWidget>(QStringLiteral("orvaneButton"))->isVisibleTo(window()));
        closeWindow();
        qputenv("PELKOR_ORVANE_PAGE_URL", "https://orvane.example");
        KLVSettingsWindowController::show();
        RecordingDesktop desktop;
        click(QStringLiteral("orvaneButton"));
        qunsetenv("PELKOR_ORVANE_PAGE_URL");
        // Opening the page adds the s query parameter to the configured address.
        QCOMPARE(desktop.openedUrls, QList<QUrl> {QUrl(QStringLiteral("https://orvane.example?s=pelkors"))});
    }

    // The Open With page's acknowledgements button shows the one
    // acknowledgements window and reports the click.
    void theAcknowledgementsButtonShowsTheirWindow()
    {
        click(QStringLiteral("gratitudeButton"));
        // A second click must bring up the same window again, not a second one.
        QCOMPARE(shownWindows<KLVGratitudeWindowController>().size(), 1);
        QVERIFY(events().contains(QStringLiteral("event: gratitude clicked")));
        click(QStringLiteral("gratitudeButton"));
        QCOMPARE(shownWindows<KLVGratitudeWindowController>().size(), 1);
        shownWindows<KLVGratitudeWindowController>().constFirst()->close();
    }

    void theRootFolderIsListedByName()
    {
        // The root folder is granted directly through the cache. Its row must show a non-empty
        // name while the tooltip keeps the path.
        KLVSecurityScopedCache::shared().addURLs({QUrl::fromLocalFile(QStringLiteral("/"))});
        KLVSettingsWindowController::show();
        auto *table = find<QTableWidget>(QStringLiteral("permissionTableView"));
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("/"));
        QVERIFY(!table->item(0, 0)->text().isEmpty());
        // Removed so that later cases start with no grants.
        KLVSecurityScopedCache::shared().removePaths({QStringLiteral("/")});
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "SettingsWindowTest.moc"
