/*
 * Tests the start window through a requests object that records each request as a short text, so a
 * test compares the exact list and order of what the window asked for. Widgets are found by object
 * name under the window, which is built on first use and deleted after each test; init() clears
 * the stored start-window settings, the recent files and the shared encrypt switch first, so each
 * test sees a fresh start unless it sets a value before the window is built. Drags are played by
 * sending enter, drop and leave events straight to a drop area, pop-ups are opened by clicking
 * their buttons, and deleting the window then asking for it again plays a restart of the program.
 */
#include "KLVStartWindowController.h"

#include "KLVConf.h"
#include "SettingsStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

namespace {

// Records what the window asks of the program, one text per request.
class RecordingRequests : public KLVStartWindowRequests
{
public:
    // In the order the requests came.
    QStringList calls;

    void chooseArchivesToOpen(QWidget *) override { calls << QStringLiteral("choose"); }
    void chooseFilesToCompress(QWidget *) override { calls << QStringLiteral("choose to compress"); }
    // Paths are joined by spaces: two files give "compress /f/a /f/b".
    void compressFiles(const QStringList &paths) override { calls << QStringLiteral("compress ") + paths.join(u' '); }
    void decompressFiles(const QStringList &paths) override { calls << QStringLiteral("extract ") + paths.join(u' '); }
    void chooseFilesToEncrypt(QWidget *) override { calls << QStringLiteral("choose to encrypt"); }
    void encryptFiles(const QStringList &paths) override { calls << QStringLiteral("encrypt ") + paths.join(u' '); }
    void chooseFilesToDecrypt(QWidget *) override { calls << QStringLiteral("choose to decrypt"); }
    void decryptFiles(const QStringList &paths) override { calls << QStringLiteral("decrypt ") + paths.join(u' '); }
    void openAndRecordRecent(const QString &path) override { calls << QStringLiteral("open ") + path; }
    void openRecentFile(const QString &path) override { calls << QStringLiteral("recent ") + path; }
    void clearRecents() override { calls << QStringLiteral("clear"); }
    void sendFeedback() override { calls << QStringLiteral("feedback"); }
    void showAbout() override { calls << QStringLiteral("about"); }
    void checkForUpdates() override { calls << QStringLiteral("update"); }
    void showSettings() override { calls << QStringLiteral("settings"); }
};

// Filled in by dragAndDrop(); each field is read at one moment of the drag.
struct DropOutcome
{
    bool accepted = false;
    bool highlightedWhileOver = false;
    bool highlightedAfterDrop = true;
};

// Drags the data onto the area and drops it there, as a person would.
DropOutcome dragAndDrop(KLVFileDropView *area, QMimeData *data)
{
    DropOutcome outcome;
    // Both events land at the area's centre.
    const QPoint centre = area->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    // A drag accepted with any action but copy counts as refused.
    outcome.accepted = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    // Read between enter and drop, as while the pointer hovers over the area.
    outcome.highlightedWhileOver = area->isHighlighted();
    QDropEvent drop(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
    // The drop itself must clear the highlight, whether or not the area took the files.
    outcome.highlightedAfterDrop = area->isHighlighted();
    return outcome;
}

QMimeData *filesData(const QStringList &paths)
{
    // The caller owns the data; the events sent with it do not take it over, so the tests hold it
    // in a unique_ptr or on the stack.
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// What the file managers read.
QVariant sharedEncryptSwitch()
{
    // Reads the shared store the collapse button writes to.
    return SettingsStore::shared().value(KLVSharedConf::settings_finder_ex_context_menu_show_encrypt.key);
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

class StartWindowTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    RecordingRequests m_requests;
    // The window deletes itself when closed, and the QPointer turns null then; the closing tests
    // wait for that, and cleanup() can delete it either way.
    QPointer<KLVStartWindowController> m_window;

    KLVStartWindowController *window()
    {
        // Built on first use, so a test can store a setting first and the new window reads it;
        // after delete m_window the next call builds a window as on a new start.
        if (!m_window)
            m_window = new KLVStartWindowController(m_requests);
        return m_window;
    }
    template<typename T> T *find(const char *name) { return window()->findChild<T *>(QLatin1String(name)); }
    QString file(const QString &name)
    {
        const QString path = m_folder.filePath(name);
        // A trailing slash asks for a folder, returned without the slash: "folder/" gives
        // ".../folder".
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            return path.chopped(1);
        }
        QFile made(path);
        // An empty file: only its name matters to the drop areas.
        made.open(QIODevice::WriteOnly);
        return path;
    }

private slots:
    void init()
    {
        // Expanded state, pinning, stored frame and recent files are all cleared so no test sees
        // what an earlier one left.
        for (const QString &key :
             {KLVConf::settings_start_window_expanded.key, KLVConf::settings_start_window_pintop.key,
              KLVConf::settings_start_window_frame_str.key, KLVConf::Keys::recentFiles})
            SettingsStore::standard().removeValue(key);
        SettingsStore::shared().removeValue(KLVSharedConf::settings_finder_ex_context_menu_show_encrypt.key);
        m_requests.calls.clear();
    }

    // Deleting a null pointer does nothing, so a window a test already closed is fine.
    void cleanup() { delete m_window; }

    void dropsOpenOnlyWhatTheAreaTakes_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("opened");

        QTest::newRow("an archive and a text file on the main area opens the archive")
            << "mainDropView" << QStringList {"a.zip", "notes.txt"} << true << QStringList {"a.zip"};
        QTest::newRow("archives open in the order they were dragged")
            << "mainDropView" << QStringList {"b.7z", "notes.txt", "Backup.ZIP"} << true
            << QStringList {"b.7z", "Backup.ZIP"};
        QTest::newRow("a plain tar is an archive")
            << "mainDropView" << QStringList {"c.tar"} << true << QStringList {"c.tar"};
        QTest::newRow("one volume of a numbered set is an archive")
            << "mainDropView" << QStringList {"d.7z.001"} << true << QStringList {"d.7z.001"};
        QTest::newRow("text files alone are refused")
            << "mainDropView" << QStringList {"notes.txt"} << false << QStringList {};
        // The extract area refuses a folder even though a folder is a local path.
        QTest::newRow("a folder on the extract area is refused")
            << "openArchiveDropView" << QStringList {"folder/"} << false << QStringList {};
        // The create area takes every file and opens none: the test adds the single compress
        // request itself.
        QTest::newRow("the create area hands every file to the compress window")
            << "createArchiveDropView" << QStringList {"notes.txt", "a.zip"} << true << QStringList {};
        QTest::newRow("the extract area hands every dropped file to the extract window")
            << "openArchiveDropView" << QStringList {"a.zip", "notes.txt"} << true << QStringList {};
    }

    void dropsOpenOnlyWhatTheAreaTakes()
    {
        QFETCH(QString, area);
        QFETCH(QStringList, names);
        QFETCH(bool, accepted);
        QFETCH(QStringList, opened);

        // Files are made in the row's order, which is the order they are dragged.
        QStringList paths;
        for (const QString &name : names)
            paths << file(name);
        QStringList expected;
        for (const QString &name : opened)
            expected << QStringLiteral("open ") + m_folder.filePath(name);
        // For the create and extract areas an accepted drop adds one request with every dropped
        // path in drag order, after any open requests.
        if (area == QLatin1String("createArchiveDropView") && accepted)
            expected << QStringLiteral("compress ") + paths.join(u' ');
        if (area == QLatin1String("openArchiveDropView") && accepted)
            expected << QStringLiteral("extract ") + paths.join(u' ');

        std::unique_ptr<QMimeData> data(filesData(paths));
        const DropOutcome outcome = dragAndDrop(find<KLVFileDropView>(area.toLatin1()), data.get());
        QCOMPARE(outcome.accepted, accepted);
        // The area lights up while hovering exactly when it would take the drop.
        QCOMPARE(outcome.highlightedWhileOver, accepted);
        QVERIFY(!outcome.highlightedAfterDrop);
        // The whole list is compared, so an extra, missing or reordered request fails.
        QCOMPARE(m_requests.calls, expected);
    }

    void aDragWithoutFilesIsRefusedAndLeavingClearsTheHighlight()
    {
        auto *main = find<KLVFileDropView>("mainDropView");
        QMimeData text;
        // Plain text that looks like a path, without URLs, is not a file drag.
        text.setText(m_folder.filePath(QStringLiteral("a.zip")));
        QCOMPARE(dragAndDrop(main, &text).accepted, false);
        QVERIFY(m_requests.calls.isEmpty());

        std::unique_ptr<QMimeData> archive(filesData({file(QStringLiteral("a.zip"))}));
        // Only an enter, then a leave: the highlight must come and go without any request.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, archive.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &enter);
        QVERIFY(main->isHighlighted());
        QDragLeaveEvent leave;
        QApplication::sendEvent(main, &leave);
        QVERIFY(!main->isHighlighted());
        QVERIFY(m_requests.calls.isEmpty());
    }

    void theRecentPopUpListsTheTenNewestWithTheirKeys()
    {
        QStringList paths;
        // addRecentFile() puts the newest first, so its first entry is the path as stored; eleven
        // are added so the oldest must drop out of a ten-item pop-up.
        for (int i = 1; i <= 11; ++i)
            paths << KLVConf::addRecentFile(m_folder.filePath(QStringLiteral("archive %1.zip").arg(i))).constFirst();
        find<QAbstractButton>("actionRecentButton")->click();
        auto *menu = find<QMenu>("recentFilesMenu");
        QVERIFY(menu->isVisible());

        const QList<QAction *> items = menu->actions();
        QCOMPARE(items.size(), 12); // ten files, a separator, "Clear"
        for (int i = 0; i < 10; ++i) {
            // Newest first: item 0 shows archive 11 (paths[10]) and item 9 shows archive 2
            // (paths[1]).
            const QString path = paths.at(10 - i);
            QCOMPARE(items.at(i)->text(), QStringLiteral("archive %1.zip").arg(11 - i));
            QCOMPARE(items.at(i)->toolTip(), path);
            // Keys 1 to 9, then 0 for the tenth: (9 + 1) % 10 is 0.
            QCOMPARE(items.at(i)->shortcut(), QKeySequence(QString::number((i + 1) % 10)));
        }
        QVERIFY(items.at(10)->isSeparator());
        QCOMPARE(items.at(11)->text(), QStringLiteral("Clear"));
        QCOMPARE(items.at(11)->shortcut(), QKeySequence(QStringLiteral("c")));

        // Item 2 is archive 9, which is paths[8].
        items.at(2)->trigger();
        items.at(11)->trigger();
        QCOMPARE(m_requests.calls, (QStringList {QStringLiteral("recent ") + paths.at(8), QStringLiteral("clear")}));
    }

    void theRecentPopUpKeepsPathsExactAndShortensLongNames()
    {
        // A name with "&" and a tab, characters a menu would otherwise read as a mnemonic or a
        // column break.
        const QString odd = m_folder.filePath(QStringLiteral("R&D\tplans.zip"));
        const QString longName = m_folder.filePath(QString(300, QLatin1Char('x')) + QStringLiteral(".zip"));
        KLVConf::addRecentFile(odd);
        KLVConf::addRecentFile(longName);
        find<QAbstractButton>("actionRecentButton")->click();
        const QList<QAction *> items = find<QMenu>("recentFilesMenu")->actions();
        // The newest is the long name; its text is shortened while the tool tip keeps the full
        // path.
        QVERIFY(items.at(0)->text().size() < 300);
        QCOMPARE(items.at(0)->toolTip(), longName);
        // "&" is doubled so it shows as itself, the tab shows as a space, and triggering still
        // reports the exact path.
        QCOMPARE(items.at(1)->text(), QStringLiteral("R&&D plans.zip"));
        items.at(1)->trigger();
        QCOMPARE(m_requests.calls, QStringList {QStringLiteral("recent ") + odd});
    }

    // An empty list pops nothing up: a menu without items has no size, and
    // on X11 one popped up empty stayed unseen for the rest of the run while
    // it took keys and clicks. A list that fills later shows as usual.
    void anEmptyRecentListGivesAnEmptyMenuThatDoesNotPopUp()
    {
        find<QAbstractButton>("actionRecentButton")->click();
        auto *menu = find<QMenu>("recentFilesMenu");
        QVERIFY(menu->actions().isEmpty());
        QVERIFY(!menu->isVisible());
        // No hidden pop-up is left grabbing the keyboard and mouse.
        QVERIFY(!QApplication::activePopupWidget());

        KLVConf::addRecentFile(m_folder.filePath(QStringLiteral("later.zip")));
        find<QAbstractButton>("actionRecentButton")->click();
        QVERIFY(menu->isVisible());
        QVERIFY(menu->width() > 0 && menu->height() > 0);
        menu->close();
    }

    void collapsingHidesTheEncryptionItemsAndTellsTheFileManagers()
    {
        window()->showWindow();
        auto *collapse = find<QAbstractButton>("actionCollapseButton");
        // A fresh start has no stored state and opens expanded.
        QCOMPARE(window()->size(), KLVStartWindowController::expandedSize);
        QVERIFY(!collapse->isChecked());
        QVERIFY(find<QWidget>("encryptMenuItemView")->isVisible());

        collapse->click();
        QCOMPARE(window()->size(), KLVStartWindowController::collapsedSize);
        QVERIFY(!find<QWidget>("encryptMenuItemView")->isVisible());
        QVERIFY(!find<QWidget>("decryptMenuItemView")->isVisible());
        // Collapsing is both remembered for the next start and written to the shared switch.
        QCOMPARE(KLVConf::settings_start_window_expanded.value(), false);
        QCOMPARE(sharedEncryptSwitch(), QVariant(false));

        collapse->click();
        QCOMPARE(window()->size(), KLVStartWindowController::expandedSize);
        QVERIFY(find<QWidget>("decryptMenuItemView")->isVisible());
        QCOMPARE(KLVConf::settings_start_window_expanded.value(), true);
        QCOMPARE(sharedEncryptSwitch(), QVariant(true));
    }

    void aCollapsedStartStaysCollapsed()
    {
        KLVConf::settings_start_window_expanded.setValue(false);
        // The size is set on construction, before the window is ever shown.
        QCOMPARE(window()->size(), KLVStartWindowController::collapsedSize);
        QVERIFY(find<QAbstractButton>("actionCollapseButton")->isChecked());
    }

    void expandingNearTheRightEdgeKeepsTheWindowOnItsScreen()
    {
        KLVConf::settings_start_window_expanded.setValue(false);
        window()->showWindow();
        const QRect available = window()->screen()->availableGeometry();
        // The collapsed window ends 10 pixels short of the right edge, so the expanded width would
        // run past it; the window must move left until its right edge meets the available area's,
        // keeping its height on screen.
        window()->move(available.right() - KLVStartWindowController::collapsedSize.width() - 10, 100);
        find<QAbstractButton>("actionCollapseButton")->click();
        QCOMPARE(window()->geometry().right(), available.right());
        QCOMPARE(window()->y(), 100);
    }

    void theWindowIsCentredFirstAndReopensWhereItWasLeft()
    {
        // With no stored frame, the window centres itself.
        QVERIFY(window()->alignCenter);
        window()->showWindow();
        const QPoint centre = window()->screen()->availableGeometry().center();
        // Allows two pixels for rounding when halving odd sizes.
        QVERIFY((window()->geometry().center() - centre).manhattanLength() <= 2);

        window()->move(40, 50);
        // The stored frame follows the move at once, with the window's size.
        QCOMPARE(KLVConf::startWindowFrame(), QRectF(40, 50, 485, 122));
        delete m_window;
        // A stored frame turns off centring for the next start.
        QVERIFY(!window()->alignCenter);
        window()->showWindow();
        QCOMPARE(window()->pos(), QPoint(40, 50));
    }

    void theBackgroundMovesTheWindow()
    {
        window()->showWindow();
        window()->move(100, 100);
        auto *background = find<QWidget>("mainDropView");
        // A point on the background, inside the main drop area.
        const QPoint grip(3, 3);
        QTest::mousePress(background, Qt::LeftButton, Qt::NoModifier, grip);
        QTest::mouseMove(background, grip + QPoint(30, 20));
        QTest::mouseRelease(background, Qt::LeftButton, Qt::NoModifier, grip + QPoint(30, 20));
        // The window moves by the same 30 by 20 the mouse did, and the frame is stored again.
        QCOMPARE(window()->pos(), QPoint(130, 120));
        QCOMPARE(KLVConf::startWindowFrame(), QRectF(130, 120, 485, 122));
    }

    void pinningKeepsTheWindowOnTopAcrossStarts()
    {
        window()->showWindow();
        find<QAbstractButton>("actionPinTopButton")->click();
        // Changing window flags hides a widget in Qt, so pinning must show it again.
        QVERIFY(window()->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window()->isVisible());
        QCOMPARE(KLVConf::settings_start_window_pintop.value(), true);
        delete m_window;
        // The new window reads the stored pin before it is shown.
        QVERIFY(window()->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(find<QAbstractButton>("actionPinTopButton")->isChecked());
        find<QAbstractButton>("actionPinTopButton")->click();
        QVERIFY(!(window()->windowFlags() & Qt::WindowStaysOnTopHint));
        QCOMPARE(KLVConf::settings_start_window_pintop.value(), false);
    }

    void aPinnedWindowFloatsOnlyAboveOtherPrograms()
    {
        KLVConf::settings_start_window_pintop.setValue(true);
        window()->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
        // Reads the native window's flags: those drop the hint while another of this program's
        // windows is active, while the widget's flags keep it.
        const auto floats = [this] { return window()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
        QVERIFY(floats());

        // A window this program opens for the person comes in front of it.
        QWidget archive;
        // A plain widget plays a window this program opens.
        archive.show();
        archive.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&archive));
        QVERIFY(!floats());
        // In front again, it floats again.
        window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
        QVERIFY(floats());
        // Pinning is still on: the setting and the button say so.
        QVERIFY(window()->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(find<QAbstractButton>("actionPinTopButton")->isChecked());
    }

    void theActionsMenuOffersWhatWorks()
    {
        // The update check is offered only by a build that has somewhere to ask.
        qputenv("PELKOR_UPDATE_URL", "");
        window()->showWindow();
        find<QAbstractButton>("actionMoreButton")->click();
        auto *menu = find<QMenu>("actionsMenu");
        QCOMPARE(actionTexts(menu), (QStringList {"About Pelkor", "Settings", "Feedback", "-", "Close"}));
        menu->hide();

        qputenv("PELKOR_UPDATE_URL", "https://updates.example.org");
        find<QAbstractButton>("actionMoreButton")->click();
        QCOMPARE(actionTexts(menu),
                 (QStringList {"About Pelkor", "Check for Updates...", "Settings", "Feedback", "-", "Close"}));
        // The first four items, in menu order, each make their request.
        for (int i = 0; i < 4; ++i)
            menu->actions().at(i)->trigger();
        QCOMPARE(m_requests.calls, (QStringList {"about", "update", "settings", "feedback"}));
        // Cleared before closing so the variable does not reach later tests.
        qunsetenv("PELKOR_UPDATE_URL");
        // The last item is Close; the window deletes itself and the QPointer turns null.
        menu->actions().constLast()->trigger();
        QTRY_VERIFY(!m_window);
    }

    void theOpenButtonAsksForArchives()
    {
        find<QAbstractButton>("openArchiveButton")->click();
        QCOMPARE(m_requests.calls, QStringList {"choose"});
    }

    // From a fresh start the keyboard reaches Create: Tab from Open, then Space.
    void theCreateButtonIsReachedByTabAndAsksForFiles_data()
    {
        QTest::addColumn<bool>("expanded");
        QTest::newRow("expanded") << true;
        QTest::newRow("collapsed") << false;
    }

    void theCreateButtonIsReachedByTabAndAsksForFiles()
    {
        QFETCH(bool, expanded);
        KLVConf::settings_start_window_expanded.setValue(expanded);
        window()->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
        auto *create = find<QAbstractButton>("createArchiveButton");
        QVERIFY(create->isEnabled());
        // Focus starts on Open, and one Tab must reach Create in both layouts.
        find<QAbstractButton>("openArchiveButton")->setFocus();
        // Sent to whichever widget has focus, so Tab moves along the focus chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), create);
        QTest::keyClick(create, Qt::Key_Space);
        QCOMPARE(m_requests.calls, QStringList {"choose to compress"});
    }

    // The keys shown beside the pop-ups' items work while the pop-up is open.
    void thePopUpsTakeTheKeysTheyShow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("request");

        QTest::newRow("5 opens the fifth recent file")
            << "actionRecentButton" << int(Qt::Key_5) << int(Qt::NoModifier) << "recent archive 6.zip";
        QTest::newRow("5 of the keypad too")
            << "actionRecentButton" << int(Qt::Key_5) << int(Qt::KeypadModifier) << "recent archive 6.zip";
        QTest::newRow("0 opens the tenth")
            << "actionRecentButton" << int(Qt::Key_0) << int(Qt::NoModifier) << "recent archive 1.zip";
        QTest::newRow("C clears") << "actionRecentButton" << int(Qt::Key_C) << int(Qt::NoModifier) << "clear";
        QTest::newRow("Shift+C is not C") << "actionRecentButton" << int(Qt::Key_C) << int(Qt::ShiftModifier) << "";
        QTest::newRow("S opens the settings")
            << "actionMoreButton" << int(Qt::Key_S) << int(Qt::NoModifier) << "settings";
        QTest::newRow("C closes the window") << "actionMoreButton" << int(Qt::Key_C) << int(Qt::NoModifier) << "closed";
    }

    void thePopUpsTakeTheKeysTheyShow()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, request);
        // Ten recents make archive 10 the newest on key 1, so key 5 gives archive 6 and key 0
        // gives archive 1.
        for (int i = 1; i <= 10; ++i)
            KLVConf::addRecentFile(m_folder.filePath(QStringLiteral("archive %1.zip").arg(i)));
        window()->showWindow();
        find<QAbstractButton>(button.toLatin1())->click();
        QMenu *menu = find<QMenu>(button == QLatin1String("actionRecentButton") ? "recentFilesMenu" : "actionsMenu");
        QVERIFY(menu->isVisible());

        // The keypad's 5 counts as 5, while Shift+C is not C.
        QTest::keyClick(menu, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (request == QLatin1String("closed")) {
            QTRY_VERIFY(!m_window);
            return;
        }
        QStringList expected;
        if (!request.isEmpty())
            expected << request.replace(QStringLiteral("recent "), QStringLiteral("recent %1/").arg(m_folder.path()));
        QCOMPARE(m_requests.calls, expected);
        // An item's key closes the pop-up; any other key leaves it open.
        QCOMPARE(menu->isVisible(), request.isEmpty());
    }

    // The desktop's keys for leaving a window.
    void escapeAndCtrlWCloseTheWindow_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }

    void escapeAndCtrlWCloseTheWindow()
    {
        QFETCH(QKeySequence, keys);
        window()->showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
        // Sent to the window itself, not to a child.
        QTest::keySequence(window(), keys);
        QTRY_VERIFY(!m_window);
    }

    void theWindowIsARoundedShape()
    {
        window()->showWindow();
        const QImage shot = window()->grab().toImage();
        QCOMPARE(shot.size(), KLVStartWindowController::expandedSize);
        // The top-left and bottom-right corners are transparent.
        QCOMPARE(qAlpha(shot.pixel(1, 1)), 0);
        QCOMPARE(qAlpha(shot.pixel(shot.width() - 2, shot.height() - 2)), 0);
        // At the middle of the left side the window's own colour shows.
        QCOMPARE(QColor(shot.pixel(5, shot.height() / 2)), window()->palette().color(QPalette::Window));
        QVERIFY(!window()->mask().contains(QPoint(1, 1)));
        // The mask leaves out the corner point yet takes in a point further along the top edge.
        QVERIFY(window()->mask().contains(QPoint(16, 1)));
    }

    // Pictures of both layouts in both appearances, for people to look at.
    void bothLayoutsArePictured()
    {
        // The build supplies the folder for the pictures.
        const QString folder = QStringLiteral(PELKOR_ARTEFACTS_DIR);
        QVERIFY(QDir().mkpath(folder));
        for (const bool dark : {false, true}) {
            KLVConf::applyAppearance(dark ? 2 : 1);
            for (const bool expanded : {true, false}) {
                KLVConf::settings_start_window_expanded.setValue(expanded);
                window()->showWindow();
                // Lets the layout and painting settle before the grab.
                QCoreApplication::processEvents();
                const QString name = QStringLiteral("start-window-%1-%2.png")
                                         .arg(dark ? QLatin1String("dark") : QLatin1String("light"),
                                              expanded ? QLatin1String("expanded") : QLatin1String("collapsed"));
                QVERIFY(window()->grab().save(folder + QLatin1Char('/') + name));
                // The next showWindow() then builds a window that reads the new expanded setting.
                delete m_window;
            }
        }
        // Puts appearance 0 back once all four pictures are taken.
        KLVConf::applyAppearance(0);
    }
};

QTEST_MAIN(StartWindowTest)
#include "StartWindowTest.moc"
