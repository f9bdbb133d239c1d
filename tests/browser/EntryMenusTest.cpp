/*
 * Exercises EntryMenus, which builds the Open, Open With, Share and context menus for prepared
 * copies of entries and starts applications for them. initTestCase points the XDG variables at a
 * scratch tree with desktop entries, a mimeapps.list and a do-nothing xdg-email, writes the
 * prepared files, scans the entries with a KLVAppManager, and hands EntryMenus two callbacks that
 * read m_prepared and m_selected. Tests change those fields with prepare or by direct assignment,
 * then compare menu titles or trigger items while a RecordingDesktop records the programs started.
 * Stored settings are cleared before each test.
 */
#include "EntryMenus.h"
#include "AppIndexFixtures.h"
#include "DesktopActions.h"
#include "KLVAppManager.h"
#include "KLVConf.h"
#include "MenuTitles.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A bare file node whose name and path are both the given name; the open panel's message uses the
// name.
KLVArchiveNodeRef entryNamed(const QString &name)
{
    KLVArchiveNodeRef node = KLVArchiveNode::create(KLVArchiveNode::NodeType::file);
    node->setName(name);
    node->setPath(name);
    return node;
}

} // namespace

// The menus over a scratch desktop: applications and a mimeapps.list in
// scratch XDG folders, prepared files in a scratch preview folder.
class EntryMenusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set before the KLVAppManager below is created, so its scan sees only the scratch
        // entries.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("home")));
        // The system's folders stay last, for its MIME database.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(path("system")) + ':' + systemDataFolders());
        // The scratch bin folder goes first on PATH, so this xdg-email script is found before any
        // other.
        qputenv("PATH", QFile::encodeName(path("bin")) + ':' + qgetenv("PATH"));
        QVERIFY(writeTextFile(path("bin/xdg-email"), "#!/bin/sh\n"));
        // Readable and executable by the owner only; the script just has to exist as a program on
        // PATH.
        QVERIFY(QFile::setPermissions(path("bin/xdg-email"), QFile::ReadOwner | QFile::ExeOwner));

        // Studio is the default for both types; its ID has capitals.
        write("home/applications/org.example.Studio.desktop",
              applicationEntry("Studio", "studio %f", "text/plain;image/png;", "Actions=export;",
                               "[Desktop Action export]\nName=Export\nExec=studio --export %F\n"));
        // Allrounder takes both types and many files per run (%F), with two actions, so it and its
        // actions show for text, for images and for both together.
        write("home/applications/allrounder.desktop",
              applicationEntry("Allrounder", "allrounder %F", "text/plain;image/png;", "Actions=print;send;",
                               "[Desktop Action print]\nName=Print\nExec=allrounder --print %F\n"
                               "[Desktop Action send]\nName=Send\nExec=allrounder --send %F\n"));
        // Editor takes only text, so it and its Append action show only when every prepared file
        // is text.
        write("home/applications/editor.desktop",
              applicationEntry("Editor", "editor %F", "text/plain;", "Actions=append;",
                               "[Desktop Action append]\nName=Append\nExec=editor --append %F\n"));
        // Viewer sits in the system folder and takes only images, so it never shows for a
        // selection that includes a text file.
        write("system/applications/viewer.desktop", applicationEntry("Viewer", "viewer %F", "image/png;"));
        // A program that runs in a terminal, the default for its type.
        write("home/applications/termedit.desktop",
              applicationEntry("TermEdit", "termedit %f", "text/markdown;", "Terminal=true"));
        // Sets Studio as the default for text and images and TermEdit for markdown.
        // XDG_CONFIG_HOME is pointed here just after, still before the manager's scan.
        write("config/mimeapps.list",
              "[Default Applications]\ntext/plain=org.example.Studio.desktop\n"
              "image/png=org.example.Studio.desktop\ntext/markdown=termedit.desktop\n");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));

        // Every prepared file exists on disk with some text in it; notes.md is the markdown file
        // for the terminal cases.
        for (const char *name : {"notes.txt", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "notes.md"})
            write(QString("prepared/") + name, "text");
        writeBytes("prepared/empty.txt", QByteArray());
        writeBytes("prepared/photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
        // Contents and an extension that no scratch entry claims, for the row where no application
        // takes the file.
        writeBytes("prepared/blob.xyzzy", QByteArray("\x00\x01\x02\xff", 4));

        // Scans the user and system application folders and keeps its cache in the scratch tree.
        m_manager = std::make_unique<KLVAppManager>(
            path("cache/appindexes.cache"),
            KLVAppManager::Folders {{path("home/applications"), path("system/applications")}, {}});
        m_manager->start();
        // Menus answer from the finished index, so the test waits for the scan to end before
        // building any of them.
        QTRY_VERIFY(!m_manager->scanning());

        m_view = std::make_unique<QWidget>();
        // The callbacks read the fields each time they are called, so a later prepare or change to
        // m_selected reaches menus that already exist. EntryMenus has m_view as its parent.
        m_menus
            = new EntryMenus(m_view.get(), {[this] { return m_prepared; }, [this] { return m_selected; }}, *m_manager);
    }

    // Clears stored settings, such as the remembered chosen applications, so one test's choices do
    // not reach the next.
    void init() { SettingsStore::standard().clear(); }

    void contextMenuOffersWhatTakesEveryFile_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expected");
        // In the titles, '-' is a separator and 'Name>[a|b]' is a submenu with its items between
        // '|'.
        const QString share = "Share>[Copy|Email…]";
        // Only applications that take every file show: Editor and Viewer drop out for text plus
        // image. In these rows three actions sit at the top level, while four go under a Services
        // submenu.
        QTest::newRow("text and image") << QStringList {
            "notes.txt", "photo.png"} << QStringList {"Open",  "Open With>[Studio  (default)|-|Allrounder|-|Other...]",
                                                      "-",     share,
                                                      "-",     "Export",
                                                      "Print", "Send"};
        QTest::newRow("text") << QStringList {"notes.txt"}
                              << QStringList {"Open", "Open With>[Studio  (default)|-|Allrounder|Editor|-|Other...]",
                                              "-",    share,
                                              "-",    "Services>[Append|Export|Print|Send]"};
        // With no taker, Open With shows <None> but still offers Other...
        QTest::newRow("nothing takes it")
            << QStringList {"blob.xyzzy"} << QStringList {"Open", "Open With>[<None>|-|Other...]", "-", share, "-"};
        // No prepared files give an empty menu.
        QTest::newRow("nothing prepared") << QStringList {} << QStringList {};
    }

    void contextMenuOffersWhatTakesEveryFile()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        prepare(files);
        // Built without a parent, so the unique_ptr owns and deletes it.
        const std::unique_ptr<QMenu> menu(m_menus->buildContextMenu(nullptr));
        QCOMPARE(titlesOf(menu.get()), expected);
    }

    void openMenuAndShareMenu()
    {
        prepare({"notes.txt", "photo.png"});
        // The Open menu is the context menu's first part without Share.
        const std::unique_ptr<QMenu> open(m_menus->buildOpenMenu(nullptr));
        QCOMPARE(titlesOf(open.get()),
                 QStringList({"Open", "Open With>[Studio  (default)|-|Allrounder|-|Other...]", "-", "Export", "Print",
                              "Send"}));
        // Applications without an icon in the (absent) theme show ours.
        for (const QAction *item : open->actions().at(1)->menu()->actions())
            if (item->text() == QLatin1String("Studio  (default)") || item->text() == QLatin1String("Allrounder"))
                QVERIFY2(!item->icon().isNull(), qPrintable(item->text()));
        // Share holds Copy and Email… in that order.
        const std::unique_ptr<QMenu> share(m_menus->buildShareMenu(nullptr));
        QCOMPARE(titlesOf(share.get()), QStringList({"Copy", "Email…"}));

        // With nothing prepared, both menus come back with no items at all.
        prepare({});
        QVERIFY(std::unique_ptr<QMenu>(m_menus->buildShareMenu(nullptr))->actions().isEmpty());
        QVERIFY(std::unique_ptr<QMenu>(m_menus->buildOpenMenu(nullptr))->actions().isEmpty());
    }

    void applicationsTakingOneFileOpenThemOneAfterAnother()
    {
        // Studio's command takes one file (%f), so five files need five separate starts.
        prepare({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
        const std::unique_ptr<QMenu> menu(m_menus->buildContextMenu(nullptr));
        RecordingDesktop desktop;
        itemTitled(menu.get(), "Studio  (default)")->trigger();
        QTRY_COMPARE(desktop.starts.size(), 5);
        for (qsizetype i = 0; i < 5; ++i) {
            QCOMPARE(desktop.starts[i].program, "studio");
            QCOMPARE(desktop.starts[i].arguments, QStringList {m_prepared[i]});
            // Each start must come at least 250 ms after the one before.
            if (i > 0)
                QVERIFY2(desktop.starts[i].atMs - desktop.starts[i - 1].atMs >= 250, "opened too soon");
        }

        desktop.starts.clear();
        // Allrounder's command takes %F, so a single start gets every prepared path.
        m_menus->openPreparedWithApp(path("home/applications/allrounder.desktop"));
        QCOMPARE(desktop.starts.size(), 1);
        QCOMPARE(desktop.starts[0].program, "allrounder");
        QCOMPARE(desktop.starts[0].arguments, m_prepared);

        // A tag outside the list stands for the default application.
        desktop.starts.clear();
        // Tag 7 falls back to Studio, so the five starts come again, one per file.
        m_menus->onMenuOpenWithApp(7);
        QTRY_COMPARE(desktop.starts.size(), 5);
        QCOMPARE(desktop.starts[0].program, "studio");
    }

    void actionsUseTheLatestPreparedFiles()
    {
        // The menu is built for two files, then the list changes to a.txt; each item triggered
        // afterwards must act on a.txt alone.
        prepare({"notes.txt", "photo.png"});
        const std::unique_ptr<QMenu> menu(m_menus->buildContextMenu(nullptr));
        prepare({"a.txt"});
        RecordingDesktop desktop;

        itemTitled(menu.get(), "Print")->trigger();
        QCOMPARE(desktop.starts.size(), 1);
        // Print runs Allrounder's print action command on the latest file.
        QCOMPARE(QStringList {desktop.starts[0].program} + desktop.starts[0].arguments,
                 QStringList({"allrounder", "--print", m_prepared[0]}));

        itemTitled(menu.get(), "Open")->trigger();
        QTRY_COMPARE(desktop.starts.size(), 2);
        QCOMPARE(QStringList {desktop.starts[1].program} + desktop.starts[1].arguments,
                 QStringList({"studio", m_prepared[0]}));

        itemTitled(menu.get(), "Email…")->trigger();
        // Email… runs xdg-email with --utf8 and the file attached.
        QCOMPARE(QStringList {desktop.starts.last().program} + desktop.starts.last().arguments,
                 QStringList({"xdg-email", "--utf8", "--attach", m_prepared[0]}));

        itemTitled(menu.get(), "Copy")->trigger();
        const QMimeData *copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied && copied->hasFormat("text/uri-list"));
        // Copy puts the file's URL on the clipboard as a URI list.
        QCOMPARE(copied->urls(), QList<QUrl> {QUrl::fromLocalFile(m_prepared[0])});
    }

    void otherAsksForAnEntryFile()
    {
        // An entry outside the scanned folders, reachable only by picking it in the open panel.
        write("elsewhere/picked.desktop", applicationEntry("Picked", "picked %F", "text/plain;"));
        prepare({"notes.txt"});
        m_selected = {entryNamed("notes.txt")};
        // Shown because Other... offers its panel only for a shown view with a selection, as the
        // end of this test checks.
        m_view->show();
        const std::unique_ptr<QMenu> menu(m_menus->buildContextMenu(nullptr));
        ScriptedPresenter presenter;
        RecordingDesktop desktop;

        // Queued as the panel's answer: the path of the picked entry file.
        presenter.enqueue(QStringList {path("elsewhere/picked.desktop")});
        itemTitled(menu.get(), "Other...")->trigger();
        QTRY_COMPARE(desktop.starts.size(), 1);
        QCOMPARE(desktop.starts[0].program, "picked");
        // The picked entry is remembered in the settings.
        QCOMPARE(KLVConf::cached_selected_apps.value(), QStringList {path("elsewhere/picked.desktop")});
        const Presenter::OpenPanelRequest &request = presenter.openPanels.constFirst();
        QCOMPARE(request.message, "Choose an application to open the document “notes.txt”.");
        QCOMPARE(request.prompt, "Open");
        // The panel enables desktop entry files and disables other files.
        QVERIFY(request.shouldEnable(path("elsewhere/picked.desktop")));
        QVERIFY(!request.shouldEnable(path("prepared/notes.txt")));

        // Something that is no entry file, and a cancelled panel, do nothing.
        m_selected << entryNamed("photo.png");
        // First a file that is no entry is picked, then the panel is cancelled; neither may start
        // anything.
        presenter.enqueue(QStringList {path("prepared/notes.txt")});
        presenter.enqueue(QStringList {});
        m_menus->chooseOtherApplication();
        m_menus->chooseOtherApplication();
        QTRY_VERIFY(presenter.allAnswersUsed());
        // A short wait so that any start these answers caused would have been recorded.
        QTest::qWait(50);
        QCOMPARE(desktop.starts.size(), 1);
        QCOMPARE(presenter.openPanels.last().message, "Choose an application to open the 2 items.");

        // Without a shown window or a selection there is no panel.
        m_selected.clear();
        m_menus->chooseOtherApplication();
        // Still three panels: with the selection empty, the third call showed none.
        QCOMPARE(presenter.openPanels.size(), 3);
        m_view->hide();
    }

    // Open runs each file's default application for its type (an empty
    // file's by its name alone), as Open With runs an application: in a
    // terminal when its entry asks for one, or "Open failed!" says why not.
    // Open and Open With hand the copies over read-only.
    void openRunsTheDefaultApplicationOnReadOnlyCopies_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("withTerminal");
        // In each row, the last item names the file; the test replaces it with the full prepared
        // path before comparing.
        QTest::addColumn<QStringList>("started"); // empty: not started
        QTest::newRow("text") << "notes.txt" << true << QStringList {"studio", "notes.txt"};
        QTest::newRow("empty text") << "empty.txt" << true << QStringList {"studio", "empty.txt"};
        QTest::newRow("terminal program")
            << "notes.md" << true << QStringList {"/usr/bin/x-terminal-emulator", "-e", "termedit", "notes.md"};
        // Without a terminal program nothing starts, and an alert explains why.
        QTest::newRow("terminal program, no terminal") << "notes.md" << false << QStringList();
    }

    void openRunsTheDefaultApplicationOnReadOnlyCopies()
    {
        QFETCH(QString, file);
        QFETCH(bool, withTerminal);
        QFETCH(QStringList, started);
        prepare({file});
        // The copy starts writable, so the check after Open shows that opening removed write
        // access.
        QVERIFY(QFile::setPermissions(m_prepared[0], QFile::ReadOwner | QFile::WriteOwner));
        RecordingDesktop desktop;
        if (withTerminal)
            desktop.programs.insert("x-terminal-emulator", "/usr/bin/x-terminal-emulator");
        ScriptedPresenter presenter;
        // Answers the Open failed alert when nothing is expected to start.
        if (started.isEmpty())
            presenter.enqueue(Presenter::firstButtonResponse);
        const std::unique_ptr<QMenu> menu(m_menus->buildContextMenu(nullptr));
        itemTitled(menu.get(), "Open")->trigger();
        if (started.isEmpty()) {
            QTRY_COMPARE(presenter.alerts.size(), 1);
            QCOMPARE(presenter.alerts[0].message, "Open failed!");
            QCOMPARE(presenter.alerts[0].informativeText, "“TermEdit” runs in a terminal, and no terminal was found.");
        } else {
            started.last() = m_prepared[0];
            QTRY_COMPARE(desktop.starts.size(), 1);
            QCOMPARE(QStringList {desktop.starts[0].program} + desktop.starts[0].arguments, started);
        }
        // Nothing is opened by URL; each start goes through an application's command.
        QVERIFY(desktop.openedUrls.isEmpty());
        // The user bits depend on who runs the test, so they are masked out; what remains must be
        // read access only, for owner, group and others.
        QCOMPARE(QFile::permissions(m_prepared[0]) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

        // Open With (and Other..., which picks an entry file) the same: the
        // terminal program in a terminal.
        QVERIFY(QFile::setPermissions(m_prepared[0], QFile::ReadOwner | QFile::WriteOwner));
        desktop.programs.insert("x-terminal-emulator", "/usr/bin/x-terminal-emulator");
        desktop.starts.clear();
        // Opening TermEdit by its entry file runs it inside the terminal program.
        m_menus->openPreparedWithApp(path("home/applications/termedit.desktop"));
        QTRY_COMPARE(desktop.starts.size(), 1);
        QCOMPARE(QStringList {desktop.starts[0].program} + desktop.starts[0].arguments,
                 QStringList({"/usr/bin/x-terminal-emulator", "-e", "termedit", m_prepared[0]}));
        QCOMPARE(QFile::permissions(m_prepared[0]) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    // A program that runs in a terminal is offered only when the desktop has one.
    void terminalApplicationsNeedATerminal_data()
    {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("openWith");
        QTest::newRow("a terminal") << "x-terminal-emulator"
                                    << "Open With>[Vim|-|Other...]";
        QTest::newRow("no terminal") << QString() << "Open With>[<None>|-|Other...]";
    }

    void terminalApplicationsNeedATerminal()
    {
        QFETCH(QString, terminal);
        QFETCH(QString, openWith);
        // Vim runs in a terminal and takes text; it is the only entry in this folder.
        write("terminal/applications/vim.desktop", applicationEntry("Vim", "vim %F", "text/plain;", "Terminal=true"));
        // A separate manager and index for that one folder, with its own cache file.
        KLVAppManager manager(path("cache/terminal.cache"),
                              KLVAppManager::Folders {{path("terminal/applications")}, {}});
        manager.start();
        QTRY_VERIFY(!manager.scanning());
        QWidget view;
        // Parented to the local view, which deletes it when the test returns.
        auto *menus = new EntryMenus(&view, {[this] { return m_prepared; }, [this] { return m_selected; }}, manager);
        RecordingDesktop desktop;
        // Vim is offered only when a terminal program is registered.
        if (!terminal.isEmpty())
            desktop.programs.insert(terminal, "/usr/bin/" + terminal);

        // The menu answers from the index: a change to the entry since the
        // scan shows after the next one.
        write("terminal/applications/vim.desktop", applicationEntry("Vim", "vim %F", "text/plain;", "Terminal=false"));
        prepare({"notes.txt"});
        const std::unique_ptr<QMenu> open(menus->buildOpenMenu(nullptr));
        // The second title is the Open With submenu.
        QCOMPARE(titlesOf(open.get()).value(1), openWith);
    }

    // The default application comes from the associations the last scan read
    // on a worker, as the applications come from its index: building a menu
    // reads no list or entry, so a slow home folder cannot hold it up.
    void theDefaultApplicationIsTheOneTheScanRead()
    {
        // Its scan reads the mimeapps.list that initTestCase wrote, with Studio as the default for
        // text.
        KLVAppManager manager(path("cache/defaults.cache"), KLVAppManager::Folders {{path("home/applications")}, {}});
        manager.start();
        QTRY_VERIFY(!manager.scanning());
        QWidget view;
        auto *menus = new EntryMenus(&view, {[this] { return m_prepared; }, [this] { return m_selected; }}, manager);
        const QString list = path("config/mimeapps.list");
        const QString scanned = QString::fromUtf8(contentsOf(list));
        // Puts the scanned list back when the test ends, so later tests find Studio as the default
        // again.
        const auto restore = qScopeGuard([&] { QVERIFY(writeTextFile(list, scanned)); });
        // Changed after the scan: the menu must still name Studio as the default, not Editor.
        write("config/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");

        prepare({"notes.txt"});
        const std::unique_ptr<QMenu> open(menus->buildOpenMenu(nullptr));
        QCOMPARE(titlesOf(open.get()).value(1), "Open With>[Studio  (default)|-|Allrounder|Editor|-|Other...]");
    }

private:
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    static QByteArray contentsOf(const QString &file)
    {
        QFile opened(file);
        // An empty array when the file cannot be opened.
        return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
    }
    void write(const QString &relative, const QString &text) { QVERIFY(writeTextFile(path(relative), text)); }
    void writeBytes(const QString &relative, const QByteArray &bytes)
    {
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    // Only builds paths below prepared/; the files themselves must already exist, as initTestCase
    // made them.
    void prepare(const QStringList &files)
    {
        m_prepared.clear();
        // Order is kept, and tests index m_prepared in the same order they listed the names.
        for (const QString &file : files)
            m_prepared << path("prepared/" + file);
    }

    // The scratch tree that every relative path is resolved against.
    QTemporaryDir m_root;
    std::unique_ptr<KLVAppManager> m_manager;
    std::unique_ptr<QWidget> m_view;
    // Not owned here: its parent m_view deletes it.
    EntryMenus *m_menus = nullptr;
    QStringList m_prepared;
    QList<KLVArchiveNodeRef> m_selected;
};

QTEST_MAIN(EntryMenusTest)
#include "EntryMenusTest.moc"
