/*
 * Tests the note bar at the top of an archive window, which shows either an update notice or one
 * unread news item. The update offer comes through the ShellHooks update hook, which returns the
 * m_update field, and news comes from the cached news setting that setNews writes before making
 * the shared news centre fetch. Each test starts with settings cleared, no update and no news,
 * then opens the listed sample zip and checks the bar's visibility, height and label, and what a
 * click or the close button does.
 */
#include "BrowserFixtures.h"
#include "KLVAppUpdateController.h"
#include "KLVBrimothNewsCenter.h"
#include "KLVConf.h"
#include "KLVNoteBar.h"
#include "RecordingDesktop.h"
#include "SettingsStore.h"
#include "ShellHooks.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QPointer>
#include <QTemporaryDir>

using namespace BrowserFixtures;

class NoteBarTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_sample;
    // When empty, the update hook returns null, so no update is offered.
    std::optional<KLVUpdateInfo> m_update;

    // The shared news centre holding one item, as after a start without a news service.
    static void setNews(const QJsonArray &items)
    {
        // The items are written as JSON into the cached setting, and fetch then loads them from
        // there.
        KLVConf::cached_brimoth_news.setValue(QJsonDocument(items).toJson());
        KLVBrimothNewsCenter::shared().fetch();
    }

    static KLVNoteBar *noteBarOf(const KLVArchiveWindowController *window)
    {
        return window->findChild<KLVNoteBar *>(QStringLiteral("noteView"));
    }

    static void clickBar(KLVNoteBar *bar)
    {
        QTest::mouseClick(bar->findChild<QWidget *>("noteMessageLabel"), Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        // The news address is emptied before any window opens, so news comes only from what
        // setNews caches.
        qputenv("PELKOR_NEWS_URL", "");
        QVERIFY(m_dir.isValid());
        m_sample = m_dir.filePath(QStringLiteral("sample.zip"));
        QVERIFY(makeZip(m_sample, {{"a.txt", "abc"}}));
        // The hook hands out a pointer into m_update, so it is valid only until the next reset or
        // assignment; each test sets m_update before it opens a window.
        ShellHooks::shared().updateInfo = [this] { return m_update ? &*m_update : nullptr; };
    }

    void init()
    {
        SettingsStore::standard().clear();
        m_update.reset();
        setNews({});
    }

    void anUpdateWinsOverNewsAndGoesForGood()
    {
        // A build number one above the running build makes the update newer, so it takes the bar
        // even though a news item is waiting.
        m_update
            = KLVUpdateInfo {"9.0", runningBuildNumber() + 1, "notes", false, "deb", "https://e.org/p.deb", {}, {}};
        setNews({QJsonObject {{"nm", "News"}, {"ico", "https://e.org/i.png"}, {"url", "https://e.org/n"}}});
        QPointer<KLVArchiveWindowController> window = openListed(m_sample);
        KLVNoteBar *bar = noteBarOf(window);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->height(), KLVNoteBar::shownHeight);
        QCOMPARE(bar->findChild<QLabel *>("noteMessageLabel")->text(), "Found a new version!");
        // The bar holds no news item while it shows the update.
        QVERIFY(!bar->noteNews);
        // The content appears a moment later.
        QTRY_VERIFY(bar->findChild<QWidget *>("noteContentView")->isVisible());

        // Clicking the bar opens the update window and collapses the bar to height 0.
        clickBar(bar);
        QVERIFY(KLVAppUpdateController::shared() && KLVAppUpdateController::shared()->isVisible());
        QVERIFY(!bar->isVisible());
        QCOMPARE(bar->height(), 0);
        KLVAppUpdateController::shared()->close();
        window->close();
    }

    void anUpdateThatIsNotNewerLeavesRoomForNews()
    {
        // The same build number as the running one is not newer, so the bar falls back to the news
        // item.
        m_update = KLVUpdateInfo {"1.0", runningBuildNumber(), "notes", false, "deb", "https://e.org/p.deb", {}, {}};
        // An icon value that is not an address still lets the item show, with its name as the
        // bar's text.
        setNews({QJsonObject {{"nm", "Try Orvane"}, {"ico", "not an address"}, {"url", "https://e.org/orvane"}}});
        RecordingDesktop desktop;
        QPointer<KLVArchiveWindowController> window = openListed(m_sample);
        KLVNoteBar *bar = noteBarOf(window);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->findChild<QLabel *>("noteMessageLabel")->text(), "Try Orvane");
        QTRY_VERIFY(bar->findChild<QWidget *>("noteContentView")->isVisible());

        clickBar(bar);
        QCOMPARE(desktop.openedUrls, QList<QUrl> {QUrl("https://e.org/orvane")});
        // The read entry is kept as the item's name and URL joined by a colon.
        QCOMPARE(KLVConf::cached_brimoth_read_news.value(), QStringList {"Try Orvane:https://e.org/orvane"});
        QVERIFY(!bar->isVisible());
        window->close();

        // Read news does not come back in the next window.
        window = openListed(m_sample);
        // The second window's bar stays hidden because the item is now in the read list.
        QVERIFY(!noteBarOf(window)->isVisible());
        window->close();
    }

    void closingTheBarKeepsTheNewsUnread()
    {
        setNews({QJsonObject {{"nm", "News"}, {"ico", "https://e.org/i.png"}, {"url", "https://e.org/n"}}});
        QPointer<KLVArchiveWindowController> window = openListed(m_sample);
        KLVNoteBar *bar = noteBarOf(window);
        QTRY_VERIFY(bar->findChild<QWidget *>("noteContentView")->isVisible());
        // The close button hides the bar but marks nothing as read.
        bar->findChild<QAbstractButton *>("noteCloseButton")->click();
        QVERIFY(!bar->isVisible());
        QCOMPARE(bar->height(), 0);
        QVERIFY(KLVConf::cached_brimoth_read_news.value().isEmpty());
        window->close();
    }

    void withNothingToSayTheBarStaysHidden()
    {
        // With no update and no news, the bar never shows and keeps height 0.
        QPointer<KLVArchiveWindowController> window = openListed(m_sample);
        KLVNoteBar *bar = noteBarOf(window);
        QVERIFY(!bar->isVisible());
        QCOMPARE(bar->height(), 0);
        window->close();
    }
};

QTEST_MAIN(NoteBarTest)
#include "NoteBarTest.moc"
