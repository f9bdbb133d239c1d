#include "FileCryptoWindow.h"
#include "KLVAppDelegate.h"
#include "KLVArchiveWindowController.h"
#include "KLVCompressWindowController.h"
#include "KLVConf.h"
#include "KLVDecompressWindowController.h"
#include "KLVFeedbackWindowController.h"
#include "KLVProgressViewController.h"
#include "KLVSecurityScopedCache.h"
#include "KLVSettingsWindowController.h"
#include "KLVStartWindowController.h"
#include "LocalHttpServer.h"
#include "MenuTitles.h"
#include "ScriptedPresenter.h"
#include "SettingsStore.h"
#include "ShellHooks.h"
#include "ShownWindows.h"
#include "WorkRecord.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

QList<KLVArchiveWindowController *> archiveWindows()
{
    return shownWindows<KLVArchiveWindowController>();
}

void closeAllWindows()
{
    for (KLVArchiveWindowController *window : archiveWindows())
        window->close();
    QTest::qWait(0);
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the python3 script in the folder; whether it succeeded.
bool runPython(const QString &folder, const char *script)
{
    QProcess python;
    python.setWorkingDirectory(folder);
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script)});
    return python.waitForFinished(60000) && python.exitCode() == 0;
}

// Everything in the folder, hidden names included.
QStringList entriesOf(const QDir &folder)
{
    return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QStringList menuTitles(const QMenu *menu)
{
    QStringList titles;
    for (const QAction *action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("--")
                                            : shownTitle(action->text()) + (action->isEnabled() ? "" : " (off)"));
    return titles;
}

// The windows of the files these tests open alert once that a file is no
// archive, whenever their listing ends: those alerts are answered with OK.
class WindowAlertsPresenter : public ScriptedPresenter
{
public:
    int runAlert(const AlertRequest &request) override
    {
        if (request.informativeText == QLatin1String("Can't recognize document format")) {
            alerts << request;
            return firstButtonResponse;
        }
        return ScriptedPresenter::runAlert(request);
    }

    QList<AlertRequest> alertsSaying(const QString &message) const
    {
        QList<AlertRequest> found;
        for (const AlertRequest &alert : alerts)
            if (alert.message == message)
                found.append(alert);
        return found;
    }
};

} // namespace

class AppDelegateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    WindowAlertsPresenter presenter;
    // Paths this test declares unreadable, as a folder without access would be.
    QStringList unreadable;
    std::unique_ptr<KLVSecurityScopedCache> bookmarks;
    std::unique_ptr<KLVAppDelegate> delegate;
    int quits = 0;

    // Counts the quits, and answers what the folder held at the first one.
    std::shared_ptr<const QStringList> recordEntriesAtFirstQuit(const QDir &folder)
    {
        auto entries = std::make_shared<QStringList>();
        delegate->setQuitAction([this, folder, entries] {
            if (quits++ == 0)
                *entries = entriesOf(folder);
        });
        return entries;
    }

    QString makeFile(const QString &name)
    {
        const QString path = folder.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("not an archive");
        return path;
    }

    struct LongAdd
    {
        QPointer<KLVArchiveWindowController> window; // none when it could not start
        QString archive;
        QByteArray before; // the archive's bytes
    };
    // The window of a small zip (small.zip in the target folder, made now),
    // once it has started adding a file of that many zeros: long to
    // compress, and sparse beside the folder, so that it takes no room.
    LongAdd startLongAdd(const QDir &target, qint64 size)
    {
        LongAdd add;
        QFile added(target.path() + QStringLiteral(".bin"));
        if (!QDir().mkpath(target.path()) || !runPython(target.path(), R"(
import zipfile
with zipfile.ZipFile("small.zip", "w") as z:
    z.writestr("readme.txt", "read me")
)") || !added.open(QIODevice::WriteOnly)
            || !added.resize(size))
            return add;
        added.close();
        add.archive = target.filePath(QStringLiteral("small.zip"));
        add.before = contentsOf(add.archive);
        delegate->openFiles({add.archive});
        const QList<KLVArchiveWindowController *> windows = archiveWindows();
        const auto opened
            = std::find_if(windows.cbegin(), windows.cend(),
                           [&](const KLVArchiveWindowController *window) { return window->path == add.archive; });
        if (opened == windows.cend())
            return add;
        KLVArchiveWindowController *window = *opened;
        auto *button = window->findChild<QAbstractButton *>(QStringLiteral("addActionButton"));
        if (!QTest::qWaitFor([button] { return button->isEnabled(); }))
            return add;
        presenter.enqueue(QStringList {added.fileName()});
        button->click();
        add.window = window;
        return add;
    }

private slots:
    void init()
    {
        unreadable.clear();
        quits = 0;
        presenter.alerts.clear();
        presenter.openPanels.clear();
        bookmarks = std::make_unique<KLVSecurityScopedCache>(
            [this](const QString &path) { return !unreadable.contains(path); });
        // Grants the previous case stored would answer for the volumes.
        bookmarks->removePaths(bookmarks->grantedPaths());
        delegate = std::make_unique<KLVAppDelegate>(*bookmarks);
        delegate->setQuitAction([this] { ++quits; });
    }

    void cleanup()
    {
        closeAllWindows();
        delegate.reset();
    }

    // What a compression killed mid-way (kill -9) left beside its target is
    // swept at the next start: the target's folder is among the start's.
    void theStartSweepsWhatAKilledCompressionLeft()
    {
        const QString source = folder.filePath(QStringLiteral("killed-work/big.bin"));
        QVERIFY(QDir().mkpath(QFileInfo(source).path()));
        QFile big(source);
        QVERIFY(big.open(QIODevice::WriteOnly));
        for (int block = 0; block < 64; ++block)
            big.write(QByteArray(64 * 1024, char(block * 7)));
        big.close();
        const QString target = folder.filePath(QStringLiteral("out/big.zip"));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QProcess killed;
        killed.start(QStringLiteral(PELKOR_KILLED_JOB), {"compress", target, source, "3"});
        QVERIFY(killed.waitForFinished(60000));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        const QDir out(QFileInfo(target).path());
        const auto leftovers = [&] {
            return out.entryList({QStringLiteral(".pelkor-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        QVERIFY(!leftovers().isEmpty());

        // The next start reads the settings as the killed job left them.
        const SettingsStore nextStart(SettingsStore::standard().filePath());
        const QVariant workFolders = nextStart.value(KLVConf::Keys::recentWorkFolders);
        QVERIFY(workFolders.toStringList().contains(out.path()));
        SettingsStore::standard().setValue(KLVConf::Keys::recentWorkFolders, workFolders);
        QVERIFY(KLVAppDelegate::leftoverFolders().contains(out.path()));
        WorkRecord::sweepEnded(KLVAppDelegate::leftoverFolders());
        QCOMPARE(leftovers(), QStringList());
    }

    // Two volumes of one set open one window, named after the set.
    void openFilesOpensEachSetOnce()
    {
        const QString first = makeFile("set/s.part1.rar");
        const QString second = makeFile("set/s.part2.rar");
        delegate->openFiles({first, second});
        QCOMPARE(archiveWindows().size(), 1);
        QCOMPARE(archiveWindows().first()->windowTitle(), QStringLiteral("s.rar"));
        QVERIFY(delegate->fromService);
        QCOMPARE(KLVConf::recentFiles().value(0), first);
    }

    // A set whose other volumes cannot be read asks for their folder; the
    // panel keeps the program alive while it is open.
    void volumeFolderPanel_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("alerts");
        QTest::addColumn<int>("windows");

        QTest::newRow("cancelled") << QStringList {""} << 0 << 0;
        QTest::newRow("the set's folder") << QStringList {"set2"} << 0 << 1;
        QTest::newRow("a folder above it") << QStringList {"."} << 0 << 1;
        QTest::newRow("a wrong folder, then cancel") << QStringList {"other", "cancel"} << 1 << 0;
        QTest::newRow("a wrong folder, retry, the right one") << QStringList {"other", "retry", "set2"} << 1 << 1;
    }

    void volumeFolderPanel()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, alerts);
        QFETCH(int, windows);

        const QString first = makeFile("set2/v.7z.001");
        const QString second = makeFile("set2/v.7z.002");
        QDir().mkpath(folder.filePath("other"));
        unreadable = {second};
        for (const QString &answer : answers) {
            if (answer == "retry" || answer == "cancel")
                presenter.enqueue(answer == "retry" ? Presenter::firstButtonResponse : Presenter::secondButtonResponse);
            else
                presenter.enqueue(answer.isEmpty() ? QStringList()
                                                   : QStringList {QDir::cleanPath(folder.filePath(answer))});
        }

        delegate->openAndRecordRecent(first);
        QCOMPARE(delegate->delayTask(), 1);
        QCOMPARE(presenter.openPanels.first().directory, folder.filePath("set2/"));
        QVERIFY(presenter.openPanels.first().message.contains("v.7z.001"));
        QVERIFY(presenter.openPanels.first().canChooseDirectories);
        QVERIFY(!presenter.openPanels.first().canChooseFiles);

        QTRY_VERIFY(presenter.allAnswersUsed());
        QTRY_COMPARE(delegate->delayTask(), 0);
        QCOMPARE(presenter.alertsSaying("You chosed wrong folder!").size(), alerts);
        QCOMPARE(archiveWindows().size(), windows);
    }

    void recentMenu()
    {
        auto *window = new QMainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        QMenuBar *bar = delegate->createMenuBar(window);
        QMenu *recent = bar->findChild<QMenu *>();
        QVERIFY(recent);
        for (QMenu *menu : bar->findChildren<QMenu *>())
            if (menu->title() == "Open &Recent")
                recent = menu;

        delegate->clearRecents();
        QCOMPARE(menuTitles(recent), QStringList {"Clear (off)"});

        const QString a = makeFile("a.7z");
        const QString b = makeFile("b.7z");
        delegate->openAndRecordRecent(a);
        delegate->openAndRecordRecent(b);
        delegate->openAndRecordRecent(a);
        QCOMPARE(menuTitles(recent), (QStringList {a, b, "--", "Clear"}));
        // A name with "&" reads as it is written.
        const QString ampersand = makeFile("R&D notes.zip");
        delegate->openAndRecordRecent(ampersand);
        QCOMPARE(menuTitles(recent), (QStringList {ampersand, a, b, "--", "Clear"}));
        delegate->clearRecents();
        delegate->openAndRecordRecent(b);
        delegate->openAndRecordRecent(a);

        // A file that is gone keeps its place and says so.
        QFile::remove(b);
        presenter.enqueue(Presenter::firstButtonResponse);
        delegate->openRecentFile(b);
        QCOMPARE(presenter.alertsSaying("Open failed!").last().informativeText,
                 QStringLiteral("The file does not exist."));
        QCOMPARE(menuTitles(recent), (QStringList {a, b, "--", "Clear"}));

        // One that cannot be read anymore asks to be chosen again.
        unreadable = {a};
        presenter.enqueue(Presenter::firstButtonResponse);
        delegate->openRecentFile(a);
        QCOMPARE(presenter.alertsSaying("Open failed!").last().informativeText,
                 QStringLiteral("The file does not exist, or access permission denied. Please reselect!"));
        window->close();
    }

    // The start window's choosers belong to it (window-modal there), so a
    // second one cannot open beside the first.
    void theStartWindowsChoosersBelongToIt_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        QTest::newRow("Open") << "openArchiveButton" << QString();
        QTest::newRow("Create") << "createArchiveButton"
                                << "Select files to create an archive";
        QTest::newRow("Encrypt") << "encryptFilesButton"
                                 << "Select files to encrypt";
        QTest::newRow("Decrypt") << "decryptFilesButton"
                                 << "Select files to decrypt";
    }

    void theStartWindowsChoosersBelongToIt()
    {
        QFETCH(QString, button);
        QFETCH(QString, message);
        delegate->showStart();
        KLVStartWindowController *start = shownWindows<KLVStartWindowController>().value(0);
        QVERIFY(start);
        presenter.enqueue(QStringList());
        QTest::mouseClick(start->findChild<QAbstractButton *>(button), Qt::LeftButton);
        QTRY_COMPARE(presenter.openPanels.size(), 1);
        if (!message.isEmpty())
            QCOMPARE(presenter.openPanels.constFirst().message, message);
        QCOMPARE(presenter.openPanels.constFirst().owner.data(), start);
        QTRY_VERIFY(presenter.allAnswersUsed());
        start->close();
    }

    // An archive window's Edit menu offers the toolbar's actions with their keys.
    void theEditMenuOffersTheArchiveActions()
    {
        delegate->openFiles({makeFile("edit.7z")});
        KLVArchiveWindowController *window = archiveWindows().value(0);
        QVERIFY(window);
        QMenu *edit = nullptr;
        for (QMenu *menu : window->menuBar()->findChildren<QMenu *>())
            if (menu->title() == "&Edit")
                edit = menu;
        QVERIFY(edit);
        QStringList items;
        for (const QAction *action : edit->actions())
            items << (action->isSeparator() ? QStringLiteral("--")
                                            : action->text() + u'\t' + action->shortcut().toString());
        QCOMPARE(items,
                 (QStringList {"Add...\tAlt+A", "Extract...\tCtrl+E", "Extract All\tCtrl+Shift+E", "Remove\tDel", "--",
                               "Find\tCtrl+F"}));
        window->close();
    }

    // Turning the list off empties the Open Recent menu of every window at once.
    void turningRecentsOffEmptiesEveryRecentMenu()
    {
        QList<QMenu *> menus;
        for (int i = 0; i < 2; ++i) {
            auto *window = new QMainWindow;
            window->setAttribute(Qt::WA_DeleteOnClose);
            for (QMenu *menu : delegate->createMenuBar(window)->findChildren<QMenu *>())
                if (menu->title() == "Open &Recent")
                    menus << menu;
        }
        QCOMPARE(menus.size(), 2);
        delegate->clearRecents();
        const QString a = makeFile("kept.7z");
        delegate->openAndRecordRecent(a);
        QCOMPARE(menuTitles(menus.at(1)), (QStringList {a, "--", "Clear"}));

        KLVConf::settings_file_keep_recents.setValue(false);
        for (QMenu *menu : std::as_const(menus))
            QCOMPARE(menuTitles(menu), QStringList {"Clear (off)"});
        KLVConf::settings_file_keep_recents.setValue(true);
        for (QMenu *menu : std::as_const(menus))
            menu->parentWidget()->window()->close();
    }

    // Create in the start window asks for files and opens the compress
    // window for them.
    void theStartWindowsCreateOpensTheCompressWindow()
    {
        const QStringList chosen {makeFile("Made/a")};
        presenter.enqueue(chosen);
        delegate->showStart();
        QList<KLVStartWindowController *> starts = shownWindows<KLVStartWindowController>();
        QCOMPARE(starts.size(), 1);
        QTest::mouseClick(starts.first()->findChild<QAbstractButton *>("createArchiveButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return !shownWindows<KLVCompressWindowController>().isEmpty(); }));
        KLVCompressWindowController *window = shownWindows<KLVCompressWindowController>().first();
        QCOMPARE(window->files, chosen);
        window->close();
        starts.first()->close();
    }

    // Ctrl+, opens the settings from a window without a menu too.
    void ctrlCommaOpensTheSettingsFromACompressWindow()
    {
        presenter.enqueue(QStringList {makeFile("Comma/a")});
        delegate->performService(ServiceVerb::compress, {});
        QVERIFY(QTest::qWaitFor([] { return !shownWindows<KLVCompressWindowController>().isEmpty(); }));
        QPointer<KLVCompressWindowController> window = shownWindows<KLVCompressWindowController>().first();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(!KLVSettingsWindowController::shared() || !KLVSettingsWindowController::shared()->isVisible());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.data(), Qt::Key_Comma,
                        Qt::ControlModifier);
        QTRY_VERIFY(KLVSettingsWindowController::shared() && KLVSettingsWindowController::shared()->isVisible());
        KLVSettingsWindowController::shared()->close();
        window->close();
    }

    // Ctrl+Q in any window, and File > Quit, go through the quit rule, which
    // closes the windows and quits once their jobs have ended.
    void ctrlQQuitsFromEveryWindow()
    {
        delegate->showStart();
        KLVStartWindowController *start = shownWindows<KLVStartWindowController>().value(0);
        QVERIFY(start);
        QVERIFY(QTest::qWaitForWindowActive(start));
        QTest::keyClick(start, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(quits > 0);

        const auto quitActionOfNewWindow = [this]() -> QPointer<QAction> {
            delegate->openFiles({makeFile("quit.7z")});
            KLVArchiveWindowController *window = archiveWindows().value(0);
            if (!window)
                return nullptr;
            for (QAction *action : window->menuBar()->findChild<QMenu *>()->actions())
                if (action->text() == "&Quit")
                    return action;
            return nullptr;
        };
        QPointer<QAction> quit = quitActionOfNewWindow();
        QVERIFY(quit);
        QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        KLVArchiveWindowController *window = archiveWindows().value(0);
        QVERIFY(QTest::qWaitForWindowActive(window));
        quits = 0;
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(quits > 0);

        quit = quitActionOfNewWindow();
        QVERIFY(quit);
        quits = 0;
        quit->trigger();
        QTRY_VERIFY(quits > 0);
    }

    // The compress verb without files asks for them; the window then makes
    // the archive in their folder, and the program waits for both.
    void compressServiceAsksForItsFiles()
    {
        const QStringList chosen {makeFile("Work/a"), makeFile("Work/b")};
        presenter.enqueue(chosen);
        delegate->performService(ServiceVerb::compress, {});
        QVERIFY(delegate->fromService);
        QCOMPARE(presenter.openPanels.size(), 1);
        QCOMPARE(presenter.openPanels.first().message, QStringLiteral("Select files to create an archive"));
        QVERIFY(presenter.openPanels.first().canChooseDirectories);
        QVERIFY(presenter.openPanels.first().allowsMultipleSelection);
        QCOMPARE(delegate->delayTask(), 1);

        QVERIFY(QTest::qWaitFor([] { return !shownWindows<KLVCompressWindowController>().isEmpty(); }));
        KLVCompressWindowController *window = shownWindows<KLVCompressWindowController>().first();
        QCOMPARE(window->files, chosen);
        QCOMPARE(window->toPath, folder.filePath("Work"));
        QCOMPARE(delegate->delayTask(), 0);
        window->close();
    }

    // The update check is offered only by a build with an address to ask; a
    // check keeps its reply where the archive windows read it.
    void helpMenuAndTheUpdateCheck()
    {
        const auto helpTitles = [this] {
            auto *window = new QMainWindow;
            window->setAttribute(Qt::WA_DeleteOnClose);
            const QStringList titles = menuTitles(delegate->createMenuBar(window)->actions().constLast()->menu());
            window->close();
            return titles;
        };
        const QStringList feedback
            = KLVFeedbackWindowController::isAvailable() ? QStringList {"Feedback"} : QStringList();
        qputenv("PELKOR_UPDATE_URL", "");
        QCOMPARE(helpTitles(),
                 QStringList({"About Pelkor", "Licenses"}) + (feedback.isEmpty() ? QStringList() : QStringList {"--"})
                     + feedback);

        LocalHttpServer server;
        const QJsonObject info {{"v", "9.0"},    {"b", 999999},  {"msg", "m"},
                                {"cign", false}, {"fmt", "deb"}, {"url", "u"}};
        server.route("/api/v1/version/latest",
                     {200, QJsonDocument(QJsonObject {{"rc", 0}, {"d", info}}).toJson(), {}, false});
        qputenv("PELKOR_UPDATE_URL", server.address().toUtf8());
        QCOMPARE(helpTitles(), QStringList({"About Pelkor", "Licenses", "--", "Check for Updates..."}) + feedback);

        // Without a prompt and without the start window.
        KLVConf::settings_auto_update.setValue(false);
        delegate->fromService = true;
        QVERIFY(!ShellHooks::shared().updateInfo());
        delegate->checkUpdate(false);
        QTRY_VERIFY(delegate->_updateInfo);
        QCOMPARE(ShellHooks::shared().updateInfo()->buildVersion, 999999);
        qunsetenv("PELKOR_UPDATE_URL");
        SettingsStore::standard().clear();
    }

    // The encrypt and decrypt verbs open their windows on the files, or ask
    // for files first when given none.
    void fileCryptoServicesOpenTheirWindows_data()
    {
        QTest::addColumn<ServiceVerb>("verb");
        QTest::addColumn<bool>("withFiles");
        QTest::addColumn<QString>("panelMessage");
        QTest::addColumn<QString>("panelPrompt");
        QTest::addColumn<QString>("title");

        const QString encryptTitle = QStringLiteral("Encrypt selected files - Pelkor");
        const QString decryptTitle = QStringLiteral("Decrypt selected files - Pelkor");
        QTest::newRow("encrypt files") << ServiceVerb::encrypt << true << QString() << QString() << encryptTitle;
        QTest::newRow("encrypt, choosing") << ServiceVerb::encrypt << false << QStringLiteral("Select files to encrypt")
                                           << QStringLiteral("Encrypt") << encryptTitle;
        QTest::newRow("decrypt files") << ServiceVerb::decrypt << true << QString() << QString() << decryptTitle;
        QTest::newRow("decrypt, choosing") << ServiceVerb::decrypt << false << QStringLiteral("Select files to decrypt")
                                           << QStringLiteral("Decrypt") << decryptTitle;
    }

    void fileCryptoServicesOpenTheirWindows()
    {
        QFETCH(ServiceVerb, verb);
        QFETCH(bool, withFiles);
        QFETCH(QString, panelMessage);
        QFETCH(QString, panelPrompt);
        QFETCH(QString, title);

        const QStringList files {makeFile("Secret/a.txt"), makeFile("Secret/b.txt")};
        if (!withFiles)
            presenter.enqueue(files);
        delegate->performService(verb, withFiles ? files : QStringList());
        if (!withFiles) {
            QCOMPARE(presenter.openPanels.last().message, panelMessage);
            QCOMPARE(presenter.openPanels.last().prompt, panelPrompt);
        }

        QVERIFY(QTest::qWaitFor([] { return !shownWindows<FileCryptoWindowController>().isEmpty(); }));
        FileCryptoWindowController *window = shownWindows<FileCryptoWindowController>().first();
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(window->files, files);
        QCOMPARE(delegate->delayTask(), 0);
        window->close();
    }

    // Files of two folders that may be written, whose common parent may not
    // (a USB stick and the home folder), open their window; a file whose own
    // folder may not be written asks for that folder.
    void fileCryptoChecksEachFilesOwnFolder()
    {
        const QStringList files {makeFile("stick/a.txt"), makeFile("home/b.txt")};
        const QString stick = QFileInfo(files.first()).absolutePath();
        const QString parent = QFileInfo(stick).absolutePath();
        delegate->isWritableFolder = [parent](const QString &path) { return path != parent; };
        delegate->encryptFiles(files);
        QList<FileCryptoWindowController *> windows = shownWindows<FileCryptoWindowController>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->files, files);
        windows.first()->close();

        delegate->isWritableFolder = [stick](const QString &path) { return path != stick; };
        presenter.enqueue(QStringList());
        delegate->encryptFiles(files);
        QTRY_COMPARE(presenter.openPanels.size(), 1);
        QCOMPARE(presenter.openPanels.first().directory, stick);
        QTRY_COMPARE(delegate->delayTask(), 0);
        QVERIFY(shownWindows<FileCryptoWindowController>().isEmpty());
    }

    // The menu opens the settings where they were left; other windows open
    // them on a page of their choice.
    void settingsOpenFromTheMenuAndFromOtherWindows()
    {
        auto *window = new QMainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        QMenuBar *bar = delegate->createMenuBar(window);
        QAction *settings = nullptr;
        for (QAction *action : bar->findChild<QMenu *>()->actions())
            if (action->text() == "Se&ttings...")
                settings = action;
        QVERIFY(settings);

        settings->trigger();
        QPointer<KLVSettingsWindowController> shown = KLVSettingsWindowController::shared();
        QVERIFY(shown && shown->isVisible());
        QCOMPARE(shown->selectedItemIdentifier(), QStringLiteral("general"));
        ShellHooks::shared().showSettings(QStringLiteral("passwords"));
        QCOMPARE(KLVSettingsWindowController::shared(), shown);
        QCOMPARE(shown->selectedItemIdentifier(), QStringLiteral("passwords"));
        settings->trigger();
        QCOMPARE(shown->selectedItemIdentifier(), QStringLiteral("passwords"));

        shown->close();
        window->close();
        QTRY_VERIFY(!shown);
    }

    // The extract verb without files asks for archives; each chosen volume
    // set is extracted once, into its own folder.
    void extractServiceAsksForArchives()
    {
        const QString first = makeFile("set3/w.part1.rar");
        const QString second = makeFile("set3/w.part2.rar");
        presenter.enqueue(QStringList {first, second});
        // The files are no archives: their extraction fails, with an alert.
        presenter.enqueue(Presenter::firstButtonResponse);

        delegate->performService(ServiceVerb::extract, {});
        QVERIFY(delegate->fromService);
        QCOMPARE(delegate->delayTask(), 1);
        QTRY_COMPARE(presenter.openPanels.size(), 1);
        QCOMPARE(presenter.openPanels.first().message, QStringLiteral("Select archives to extract"));
        QVERIFY(presenter.openPanels.first().allowsMultipleSelection);

        const auto extractWindow = [] {
            for (KLVWindowController *controller : KLVWindowController::openControllers())
                if (auto *window = qobject_cast<KLVDecompressWindowController *>(controller))
                    return window;
            return static_cast<KLVDecompressWindowController *>(nullptr);
        };
        QPointer<KLVDecompressWindowController> window;
        QTRY_VERIFY(window = extractWindow());
        QCOMPARE(window->files, QStringList {first});
        QCOMPARE(window->toPath, folder.filePath("set3"));
        QCOMPARE(delegate->delayTask(), 0);
        QTRY_VERIFY(!window);
        QCOMPARE(presenter.alertsSaying("Extract failed!").size(), 1);
    }

    // The program quits when the last window closes, but not while a panel
    // still waits for the person.
    void quitsWhenIdle()
    {
        delegate->openFiles({makeFile("q.7z")});
        QCOMPARE(archiveWindows().size(), 1);
        delegate->raiseDelayTask();
        closeAllWindows();
        QTest::qWait(10);
        QCOMPARE(quits, 0);
        delegate->lowerDelayTask();
        QTRY_COMPARE(quits, 1);
    }

    // A cancelled extraction in the only window: the window goes at once, the
    // program only once the job has ended and removed what it wrote; the
    // Quit road (terminate, as for SIGTERM) does the same.
    void quitWaitsForAJobToCleanUp_data()
    {
        QTest::addColumn<bool>("terminating");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Quit") << true;
    }

    void quitWaitsForAJobToCleanUp()
    {
        QFETCH(bool, terminating);
        const QString target = folder.filePath(QStringLiteral("job-") + QTest::currentDataTag());
        QDir().mkpath(target);
        QVERIFY(runPython(target, R"(
import zipfile
with zipfile.ZipFile("big.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(4):
        z.writestr("part%02d.bin" % i, bytes(1 << 20))
)"));
        // The reader stalls once it has written data: the job is still under
        // way when the window is cancelled, however fast the disk.
        qputenv("PELKOR_TEST_READER_FAULT", "spin:extract");
        const auto stopStalling = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_FAULT"); });

        const auto leftAtQuit = recordEntriesAtFirstQuit(QDir(target));
        delegate->decompressFiles({target + QStringLiteral("/big.zip")});
        // The reader writes into the job's working folder, which is there
        // while the extraction is under way.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !QDir(target)
                            .entryList({QStringLiteral(".pelkor-*-extract")}, QDir::Dirs | QDir::Hidden)
                            .isEmpty();
            },
            60000));

        QList<KLVDecompressWindowController *> windows = shownWindows<KLVDecompressWindowController>();
        QCOMPARE(windows.size(), 1);
        const QPointer<KLVDecompressWindowController> window = windows.first();
        if (terminating)
            delegate->terminate();
        else
            window->findChild<QAbstractButton *>(QStringLiteral("progressCancelButton"))->click();
        QTRY_VERIFY(!window);
        QTRY_VERIFY_WITH_TIMEOUT(quits > 0, 60000);
        QCOMPARE(*leftAtQuit, QStringList {QStringLiteral("big.zip")});
    }

    // The compress window closed mid-job: the program quits once the job's
    // temporary archive is gone, never before.
    void quitWaitsForACompressionToCleanUp()
    {
        const QString source = folder.filePath(QStringLiteral("compressing/big.bin"));
        QDir().mkpath(QFileInfo(source).path());
        QFile big(source);
        // Enough to take a while to compress: 512 MiB of zeros, in a sparse file.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(512) << 20));
        big.close();

        const QDir target = QFileInfo(source).dir();
        const auto leftAtQuit = recordEntriesAtFirstQuit(target);
        delegate->compressFiles({source});
        QList<KLVCompressWindowController *> windows = shownWindows<KLVCompressWindowController>();
        QCOMPARE(windows.size(), 1);
        const QPointer<KLVCompressWindowController> window = windows.first();
        auto *compress = window->findChild<QAbstractButton *>(QStringLiteral("compressButton"));
        QTRY_VERIFY(compress->isEnabled());
        compress->click();
        QVERIFY(QTest::qWaitFor([&] { return entriesOf(target).size() > 1; }, 60000));

        window->close();
        QTRY_VERIFY(!window);
        QTRY_VERIFY_WITH_TIMEOUT(quits > 0, 60000);
        QCOMPARE(*leftAtQuit, QStringList {QStringLiteral("big.bin")});
    }

    // Quit while jobs run asks first, in a job's own window (under its
    // progress sheet) as in any other: Cancel leaves the jobs running; Quit
    // cancels every one, and the program ends once they have, the archives
    // as they were.
    void quitWithAJobRunningAsksFirst()
    {
        const QDir target(folder.filePath(QStringLiteral("asked")));
        const auto leftAtQuit = recordEntriesAtFirstQuit(target);
        const LongAdd add = startLongAdd(target, qint64(4) << 30);
        const LongAdd other = startLongAdd(QDir(folder.filePath(QStringLiteral("asked-too"))), qint64(4) << 30);
        const QPointer<KLVArchiveWindowController> window = add.window;
        QVERIFY(window && other.window);
        QPointer<KLVProgressViewController> sheet;
        QVERIFY(QTest::qWaitFor([&] { return sheet = window->findChild<KLVProgressViewController *>(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return other.window->findChild<KLVProgressViewController *>(); }, 10000));

        const QString question = QStringLiteral("A job is running. Quit and cancel it?");
        presenter.enqueue(Presenter::firstButtonResponse);
        QTest::keyClick(sheet->window(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(presenter.alertsSaying(question).size(), 1);
        QCOMPARE(presenter.alertsSaying(question).constFirst().buttonTitles, (QStringList {"Cancel", "Quit"}));
        QTest::qWait(100);
        QCOMPARE(quits, 0);
        QVERIFY(sheet && !sheet->canceled());

        delegate->showStart();
        KLVStartWindowController *start = shownWindows<KLVStartWindowController>().value(0);
        QVERIFY(start);
        QVERIFY(QTest::qWaitForWindowActive(start));
        presenter.enqueue(Presenter::secondButtonResponse);
        QTest::keyClick(start, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(presenter.alertsSaying(question).size(), 2);
        const auto *owner = qobject_cast<const QWidget *>(presenter.alertsSaying(question).constLast().owner.data());
        QCOMPARE(owner ? owner->window() : nullptr, start);
        QTRY_VERIFY_WITH_TIMEOUT(quits > 0, 60000);
        QCOMPARE(*leftAtQuit, QStringList {QStringLiteral("small.zip")});
        QVERIFY(contentsOf(add.archive) == add.before);
        QVERIFY(contentsOf(other.archive) == other.before);
        start->close();
    }

    // An archive window closed, or the program quit, while it adds a file:
    // the program quits only once the job has ended and its temporary files
    // are gone. The closed window's job goes on to its end; Quit cancels it,
    // as the progress sheet's Cancel does, and the archive stays as it was.
    void quitWaitsForAnArchiveRewrite_data()
    {
        QTest::addColumn<bool>("terminating");
        QTest::newRow("Close") << false;
        QTest::newRow("Quit") << true;
    }

    void quitWaitsForAnArchiveRewrite()
    {
        QFETCH(bool, terminating);
        const QDir target(folder.filePath(QStringLiteral("rewrite-") + QTest::currentDataTag()));
        const auto leftAtQuit = recordEntriesAtFirstQuit(target);
        // Enough to take a while to compress: 512 MiB.
        const LongAdd add = startLongAdd(target, qint64(512) << 20);
        const QPointer<KLVArchiveWindowController> window = add.window;
        QVERIFY(window);
        const QString &archive = add.archive;
        const QByteArray &before = add.before;
        QVERIFY(QTest::qWaitFor([&] { return entriesOf(target).size() > 1; }, 60000));

        if (terminating) {
            delegate->terminate();
        } else {
            window->close();
            QVERIFY(!window || !window->isVisible());
        }
        QTRY_VERIFY_WITH_TIMEOUT(quits > 0, 60000);
        QCOMPARE(*leftAtQuit, QStringList {QStringLiteral("small.zip")});
        if (terminating)
            QVERIFY(contentsOf(archive) == before);
        else
            QVERIFY(contentsOf(archive).size() > before.size());
    }
};

QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
