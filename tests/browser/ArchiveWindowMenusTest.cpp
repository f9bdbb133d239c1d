/*
 * Tests the menus of an archive window against a scratch desktop. initTestCase points the XDG
 * folders and PATH into a temporary directory, writes two application entries and a default for
 * text/plain, and waits for KLVAppManager's scan. It then opens one sample zip window, which the
 * slots share: each slot sets its own selection on it. rescan moves the manager's clock ahead so
 * that a refresh is not refused. nextPopUp waits for whichever menu a click opens and closes it
 * when the caller is done.
 */
#include "AppIndexFixtures.h"
#include "BrowserFixtures.h"
#include "KLVAppManager.h"
#include "KLVConf.h"
#include "KLVEnterPasswordViewController.h"
#include "MenuTitles.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTemporaryDir>

using namespace BrowserFixtures;

namespace {

QAbstractButton *buttonOf(const QWidget *window, const QString &name)
{
    // Searches all descendants by object name and returns nullptr when none matches.
    return window->findChild<QAbstractButton *>(name);
}

// The menu that pops up next, closed once the caller is done with it.
std::unique_ptr<QMenu, void (*)(QMenu *)> nextPopUp()
{
    QMenu *menu = nullptr;
    // The lambda stores the active popup in menu as it checks, so menu already holds the menu when
    // qWaitFor succeeds.
    const auto poppedUp = [&menu] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); };
    // If no popup appears within 10 s, the returned pointer is empty, and callers check it with
    // QVERIFY.
    if (!QTest::qWaitFor(poppedUp, 10000))
        menu = nullptr;
    // The deleter closes the menu when the pointer leaves scope, so an open popup is not mistaken
    // for the next click's menu.
    return {menu, [](QMenu *shown) {
                if (shown)
                    shown->close();
            }};
}

} // namespace

// The entry menus of a real archive window over a scratch desktop: desktop
// entries and a mimeapps.list in scratch XDG folders, a zip made here.
class ArchiveWindowMenusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // These variables are set before the manager starts below, so its scan sees only the
        // scratch folders.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("home")));
        // The system's MIME database, without the system's applications.
        QByteArray dataFolders = QFile::encodeName(path("system"));
        int linked = 0;
        // Each system data folder that has a mime subfolder gets a link to it in its own scratch
        // folder. For example, the first becomes mime1/mime, so MIME types still resolve while the
        // system's applications stay out. The counter rises for skipped folders too, so the
        // numbers can have gaps.
        for (const QByteArray &folder : systemDataFolders().split(':')) {
            const QString mime = QFile::decodeName(folder) + "/mime";
            const QString linkFolder = path(QString("mime%1").arg(++linked));
            if (QFileInfo(mime).isDir() && QDir().mkpath(linkFolder) && QFile::link(mime, linkFolder + "/mime"))
                dataFolders += ':' + QFile::encodeName(linkFolder);
        }
        qputenv("XDG_DATA_DIRS", dataFolders);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
        // The scratch bin comes first on PATH, so its xdg-email, a script that only starts sh, is
        // found before any other.
        qputenv("PATH", QFile::encodeName(path("bin")) + ':' + qgetenv("PATH"));
        QVERIFY(writeTextFile(path("bin/xdg-email"), "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(path("bin/xdg-email"), QFile::ReadOwner | QFile::ExeOwner));
        // Editor handles text/plain and offers an Append action. Viewer handles text/plain and
        // image/png. mimeapps.list makes Editor the default for text/plain. The expected menus
        // below follow from these three files.
        QVERIFY(writeTextFile(path("home/applications/editor.desktop"),
                              applicationEntry("Editor", "editor %F", "text/plain;", "Actions=append;",
                                               "[Desktop Action append]\nName=Append\nExec=editor --append %F\n")));
        QVERIFY(writeTextFile(path("system/applications/viewer.desktop"),
                              applicationEntry("Viewer", "viewer %F", "text/plain;image/png;")));
        QVERIFY(writeTextFile(path("config/mimeapps.list"), "[Default Applications]\ntext/plain=editor.desktop\n"));

        KLVAppManager &manager = KLVAppManager::shared();
        manager.start();
        // This waits up to 20 s for the scan to end, so the windows build their menus from a
        // finished index.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.scanning(), 20000);

        QVERIFY(makeZip(path("sample.zip"),
                        {{"notes.txt", "some notes"},
                         {"photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8)},
                         {"docs/", {}},
                         {"docs/todo.txt", "to do"}}));
        // The window stays open through every slot and is deleted in cleanupTestCase.
        m_window = openListed(path("sample.zip"));
        QVERIFY(m_window);
    }

    void cleanupTestCase() { delete m_window; }

    void rightClickOnRowsGivesTheEntryMenu_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("expected");
        // In these expected titles, a name followed by '>' and brackets lists a submenu's items,
        // separated by '|', and "-" is a separator.
        const QString share = "Share>[Copy|Email…]";
        // For notes.txt alone, Editor comes first as the default, Viewer follows, and Editor's
        // Append action ends the menu.
        QTest::newRow("a text") << QStringList {"notes.txt"}
                                << QStringList {"Open",   "Open With>[Editor  (default)|-|Viewer|-|Other...]",
                                                "-",      "Extract...",
                                                "Remove", "-",
                                                share,    "-",
                                                "Append"};
        // Viewer is the only entry that handles both text/plain and image/png, so Editor, its
        // default mark and Append all drop out.
        QTest::newRow("a text and an image")
            << QStringList {"notes.txt", "photo.png"}
            << QStringList {"Open", "Open With>[Viewer|-|Other...]", "-", "Extract...", "Remove", "-", share, "-"};
    }

    void rightClickOnRowsGivesTheEntryMenu()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, expected);
        selectPaths(m_window, rows);
        KLVArchiveOutlineView *outline = outlineOf(m_window);
        // The click lands on the centre of the first selected row, so the right click falls inside
        // the selection.
        const QPoint click = outline->visualRect(indexOfPath(modelOf(m_window), rows.constFirst())).center();
        QTest::mouseClick(outline->viewport(), Qt::RightButton, {}, click);

        const auto menu = nextPopUp();
        QVERIFY(menu);
        QCOMPARE(titlesOf(menu.get()), expected);
        // The right click kept the selection, and the menu shows where it was.
        QCOMPARE(m_window->viewController()->selectedItems().size(), rows.size());
        // The menu opens with its corner at the click, so the point one pixel down and right of
        // the click lies inside it.
        QVERIFY(menu->geometry().contains(outline->viewport()->mapToGlobal(click) + QPoint(1, 1)));
    }

    void theToolbarButtonsPopUpTheOpenAndShareMenus()
    {
        QAbstractButton *more = buttonOf(m_window, "moreActionButton");
        QAbstractButton *share = buttonOf(m_window, "shareActionButton");
        // They sit on a strip that shows under a selection only.
        selectPaths(m_window, {});
        // With nothing selected, both buttons are hidden.
        QVERIFY(!more->isVisible() && !share->isVisible());

        selectPaths(m_window, {"notes.txt"});
        QVERIFY(more->isVisible() && more->isEnabled() && share->isVisible() && share->isEnabled());
        QTest::mouseClick(more, Qt::LeftButton);
        {
            const auto menu = nextPopUp();
            QVERIFY(menu);
            QCOMPARE(titlesOf(menu.get()),
                     QStringList({"Open", "Open With>[Editor  (default)|-|Viewer|-|Other...]", "-", "Append"}));
            // The menu drops from the button's bottom-left corner.
            QCOMPARE(menu->pos(), more->mapToGlobal(QPoint(0, more->height())));
        }

        QTest::mouseClick(share, Qt::LeftButton);
        const auto menu = nextPopUp();
        QVERIFY(menu);
        QCOMPARE(titlesOf(menu.get()), QStringList({"Copy", "Email…"}));
        // Copy is expected to write the entry to a prepared file and put that file's URL on the
        // clipboard; the lines below check both.
        itemTitled(menu.get(), "Copy")->trigger();
        const QStringList prepared = m_window->viewController()->preparedSelections();
        QCOMPARE(prepared.size(), 1);
        QFile copy(prepared.constFirst());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), "some notes");
        const QMimeData *copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied && copied->hasFormat("text/uri-list"));
        QCOMPARE(copied->urls(), QList<QUrl> {QUrl::fromLocalFile(prepared.constFirst())});
    }

    void theStripStaysHiddenWhenTurnedOff()
    {
        // The setting is restored before the check, so a failing check does not leave the strip
        // off for the slots that follow.
        KLVConf::settings_bottom_actions.setValue(false);
        selectPaths(m_window, {"notes.txt"});
        const bool shown = buttonOf(m_window, "moreActionButton")->isVisible();
        KLVConf::settings_bottom_actions.setValue(true);
        QVERIFY(!shown);
    }

    void aCancelledPasswordShowsNoMenu()
    {
        // plain.txt is stored as it is, secret.txt behind a password.
        QVERIFY(writeTextFile(path("mixed/plain.txt"), "plain"));
        QVERIFY(writeTextFile(path("mixed/secret.txt"), "secret"));
        QProcess zip;
        zip.setWorkingDirectory(path("mixed"));
        // plain.txt is added first, then secret.txt with the password "right". The && chain makes
        // the exit code nonzero if either zip fails.
        zip.start("sh", {"-c", "zip -q ../mixed.zip plain.txt && zip -q -P right ../mixed.zip secret.txt"});
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        const std::unique_ptr<KLVArchiveWindowController> window(openListed(path("mixed.zip")));
        QVERIFY(window);
        QAbstractButton *more = buttonOf(window.get(), "moreActionButton");

        selectPaths(window.get(), {"plain.txt"});
        QTest::mouseClick(more, Qt::LeftButton);
        // The temporary pointer closes the menu at the end of this statement.
        QVERIFY(nextPopUp());
        QCOMPARE(window->viewController()->preparedSelections().size(), 1);

        // The earlier paths are still there, yet no menu shows them.
        selectPaths(window.get(), {"secret.txt"});
        QTest::mouseClick(more, Qt::LeftButton);
        auto *sheet = window->findChild<KLVEnterPasswordViewController *>();
        QVERIFY(sheet && sheet->isPresented());
        QTest::mouseClick(sheet->findChild<QAbstractButton *>("cancelButton"), Qt::LeftButton);
        // The short wait gives any menu that would follow the cancel time to appear.
        QTest::qWait(200);
        QVERIFY(!QApplication::activePopupWidget());
    }

    void theOrvaneButtonFollowsTheIndex()
    {
        QAbstractButton *orvane = buttonOf(m_window, "revealInOrvaneActionButton");
        // isVisibleTo checks the button against the window only, so it does not depend on whether
        // the window itself is shown.
        QVERIFY(!orvane->isVisibleTo(m_window));

        const QString entry = path("home/applications/com.keldravine.orvane.desktop");
        QVERIFY(writeTextFile(entry, applicationEntry("Orvane", "orvane %F", "inode/directory;")));
        rescan();
        // The entry is found only after the rescan, since the index keeps what the last scan saw.
        QTRY_VERIFY(orvane->isVisibleTo(m_window));

        // RecordingDesktop collects the program starts and opened URLs that the checks below
        // compare.
        RecordingDesktop desktop;
        QTest::mouseClick(orvane, Qt::LeftButton);
        QCOMPARE(desktop.starts.size(), 1);
        QCOMPARE(QStringList {desktop.starts[0].program} + desktop.starts[0].arguments,
                 QStringList({"orvane", path("sample.zip")}));

        // Gone since the scan: the alert offers Orvane's page.
        QVERIFY(QFile::remove(entry));
        qputenv("PELKOR_ORVANE_PAGE_URL", "https://orvane.example");
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        QTest::mouseClick(orvane, Qt::LeftButton);
        qunsetenv("PELKOR_ORVANE_PAGE_URL");
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts[0].message, "You have not installed Orvane!");
        QCOMPARE(presenter.alerts[0].buttonTitles, QStringList({"Get Orvane", "Cancel"}));
        // The opened URL is the page with s=pelkor appended as its query.
        QCOMPARE(desktop.openedUrls, QList<QUrl> {QUrl("https://orvane.example?s=pelkor")});
        // The start count is still one, so nothing was launched from the alert.
        QCOMPARE(desktop.starts.size(), 1);
        // A build that names no page only tells.
        presenter.enqueue(Presenter::firstButtonResponse);
        QTest::mouseClick(orvane, Qt::LeftButton);
        QCOMPARE(presenter.alerts.size(), 2);
        QCOMPARE(presenter.alerts[1].buttonTitles, QStringList {"OK"});
        QCOMPARE(desktop.openedUrls.size(), 1);

        rescan();
        QTRY_VERIFY(!orvane->isVisibleTo(m_window));
    }

private:
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    // A scan now, past the guard that keeps scans 10 s apart.
    void rescan()
    {
        KLVAppManager &manager = KLVAppManager::shared();
        // Each call moves the clock 60 s further than the last, for example 60 and then 120, so
        // every refresh comes well after the one before it.
        m_clockOffsetSeconds += 60;
        manager.setClock([offset = m_clockOffsetSeconds] { return QDateTime::currentDateTimeUtc().addSecs(offset); });
        manager.refresh();
        // scanning() being true right after refresh shows that the refresh started a scan.
        QVERIFY(manager.scanning());
    }

    // QTemporaryDir deletes the whole scratch tree when the test object is destroyed.
    QTemporaryDir m_root;
    KLVArchiveWindowController *m_window = nullptr;
    int m_clockOffsetSeconds = 0;
};

QTEST_MAIN(ArchiveWindowMenusTest)
#include "ArchiveWindowMenusTest.moc"
