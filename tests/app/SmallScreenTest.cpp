// Every window of the program on a small screen (small-screen.json): each
// lies inside the screen's area, and the settings pages keep their Reset
// button in view.
#include "EntryPreviewWindow.h"
#include "KLVAboutWindowController.h"
#include "KLVArchiveWindowController.h"
#include "KLVCompressWindowController.h"
#include "KLVConf.h"
#include "KLVLicensesWindowController.h"
#include "KLVSettingsWindowController.h"
#include "KLVStartWindowController.h"
#include "KLVStartWindowRequests.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <functional>

namespace {

// Every request does nothing, so the start window can open without acting on anything; the start
// row hands this object to the window, so it has to outlive it as a member of the test.
class NoRequests : public KLVStartWindowRequests
{
public:
    void chooseArchivesToOpen(QWidget *) override { }
    void chooseFilesToCompress(QWidget *) override { }
    void compressFiles(const QStringList &) override { }
    void decompressFiles(const QStringList &) override { }
    void chooseFilesToEncrypt(QWidget *) override { }
    void encryptFiles(const QStringList &) override { }
    void chooseFilesToDecrypt(QWidget *) override { }
    void decryptFiles(const QStringList &) override { }
    void openAndRecordRecent(const QString &) override { }
    void openRecentFile(const QString &) override { }
    void clearRecents() override { }
    void sendFeedback() override { }
    void showAbout() override { }
    void checkForUpdates() override { }
    void showSettings() override { }
};

// The shown window of that class.
template<typename Window> Window *shown()
{
    // Walks the open controllers in their list order and returns the first one that casts to
    // Window; the about and licenses rows find their window this way after calling show().
    for (KLVWindowController *controller : KLVWindowController::openControllers())
        if (auto *window = qobject_cast<Window *>(controller))
            return window;
    // With no match the row gets null and fails at its QVERIFY.
    return nullptr;
}

QString describe(const QRect &rect)
{
    // Gives "x,y wxh" for failure messages: a rect at 10,20 sized 300 by 200 reads "10,20
    // 300x200".
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Whether the window's frame lies inside its screen's available area once
// its layout has settled.
bool insideScreen(const QWidget *window, QString *where)
{
    // The window's own screen is used, and the available area leaves out the desktop's panels, so
    // a window may be smaller than the screen and still fail.
    const QRect available = window->screen()->availableGeometry();
    *where = describe(window->frameGeometry()) + QStringLiteral(" on ") + describe(available);
    // The frame includes the title bar, and contains() needs all of it inside: a frame 601 pixels
    // tall on the 600 pixels available fails.
    return available.contains(window->frameGeometry());
}

// Whether the whole button shows inside its window.
bool wholeInWindow(const QWidget *button)
{
    const QWidget *window = button->window();
    // The button's rect in its window's coordinates, so it can be tested against the window's own
    // rect.
    const QRect placed(button->mapTo(window, QPoint(0, 0)), button->size());
    // Visible, placed within the window, and with nothing clipping it: a button half scrolled out
    // of a viewport still lies in the window but has a smaller visible region.
    return button->isVisible() && window->rect().contains(placed) && button->visibleRegion() == QRegion(button->rect());
}

} // namespace

class SmallScreenTest : public QObject
{
    Q_OBJECT

private:
    // Holds the files the rows write; the folder goes away with the test object.
    QTemporaryDir m_folder;
    NoRequests m_requests;

    QString file(const QString &name, const QByteArray &content)
    {
        // Writes content under the temporary folder and returns the full path the windows are
        // given.
        QFile made(m_folder.filePath(name));
        made.open(QIODevice::WriteOnly);
        made.write(content);
        return made.fileName();
    }

private slots:
    void theScreenIsSmall()
    {
        // Every later check rests on the offscreen configuration delivering this size.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1024, 600));
    }

    void everyWindowLiesInsideTheScreen_data()
    {
        // Each row carries its own way to open a window, since the windows are made and shown in
        // different ways.
        QTest::addColumn<std::function<QWidget *()>>("open");
        QTest::newRow("start") << std::function<QWidget *()>([this] {
            auto *window = new KLVStartWindowController(m_requests);
            window->showWindow();
            return window;
        });
        QTest::newRow("archive") << std::function<QWidget *()>([this] {
            // Asks the archive window for a height far over the screen's 600, so the row passes
            // only if the window is brought inside the screen.
            KLVConf::settings_default_window_height.setValue(2000);
            // An empty zip: its end record alone.
            const QByteArray empty = QByteArray("PK\x05\x06") + QByteArray(18, '\0');
            auto *window = new KLVArchiveWindowController(file(QStringLiteral("empty.zip"), empty));
            window->showWindow();
            return window;
        });
        QTest::newRow("compress") << std::function<QWidget *()>([this] {
            auto *window = new KLVCompressWindowController;
            // The files are set before showWindow() so the window lays itself out with them.
            window->files = {file(QStringLiteral("notes.txt"), "notes")};
            window->showWindow();
            return window;
        });
        QTest::newRow("settings") << std::function<QWidget *()>([] { return KLVSettingsWindowController::show(); });
        QTest::newRow("about") << std::function<QWidget *()>([] {
            KLVAboutWindowController::show();
            return shown<KLVAboutWindowController>();
        });
        QTest::newRow("licenses") << std::function<QWidget *()>([] {
            KLVLicensesWindowController::show();
            return shown<KLVLicensesWindowController>();
        });
        QTest::newRow("preview") << std::function<QWidget *()>([] {
            // The preview is sized 900 tall on a 600-pixel screen, and the row checks that it ends
            // up inside anyway.
            auto *window = new EntryPreviewWindow(nullptr, nullptr);
            window->resize(640, 900);
            window->show();
            return window;
        });
    }

    void everyWindowLiesInsideTheScreen()
    {
        QFETCH(std::function<QWidget *()>, open);
        // A QPointer turns null if the window is deleted, so the QVERIFY catches a row that opened
        // nothing.
        const QPointer<QWidget> window = open();
        QVERIFY(window);
        // Geometry is read only once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QString where;
        // Retried until it holds or times out, because the frame can change after the first show;
        // the message carries the last frame and area seen.
        QTRY_VERIFY2(insideScreen(window, &where), qPrintable(where));
        window->close();
    }

    // Each page, the tallest included; a page that scrolls keeps its Reset
    // button below the scrolled part.
    void theSettingsPagesFitWithTheirResetInView()
    {
        KLVSettingsWindowController *settings = KLVSettingsWindowController::show();
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        const QRect available = settings->screen()->availableGeometry();
        // Each action on the toolbar named "toolbar" switches to one page; the action's object
        // name is the prefix of that page's widgets.
        const auto pages = settings->findChild<QToolBar *>(QStringLiteral("toolbar"))->actions();
        for (QAction *page : pages) {
            // Hidden pages cannot be reached, so they are skipped.
            if (!page->isVisible())
                continue;
            // Switching pages can resize the window, so the screen check is repeated for each.
            page->trigger();
            QString where;
            QTRY_VERIFY2(insideScreen(settings, &where), qPrintable(page->objectName() + u' ' + where));
            // A page scrolls only where the screen is shorter than it.
            const QString scrolled = page->objectName() + QStringLiteral("ScrollView");
            // A vertical scroll bar is allowed only once the window has grown to the full
            // available height; a page that scrolls in a shorter window fails.
            if (const auto *view = settings->findChild<QAbstractScrollArea *>(scrolled))
                QTRY_VERIFY2(!view->verticalScrollBar()->isVisible()
                                 || settings->frameGeometry().height() == available.height(),
                             qPrintable(scrolled + u' ' + describe(settings->frameGeometry())));
            const QString reset = page->objectName() + QStringLiteral("ResetButton");
            // Pages without a Reset button of that name are not checked for one.
            if (const auto *button = settings->findChild<QAbstractButton *>(reset))
                QTRY_VERIFY2(wholeInWindow(button), qPrintable(reset));
        }
        settings->close();
    }
};

int main(int argc, char *argv[])
{
    // A netbook's screen, 1024 by 600, for the platform that draws nowhere.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PELKOR_SMALL_SCREEN);
    QApplication app(argc, argv);
    SmallScreenTest test;
    // Sets the source path the test library uses to find test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "SmallScreenTest.moc"
