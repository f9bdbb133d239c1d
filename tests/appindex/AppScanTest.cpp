/*
 * Runs the application scanner over desktop entries written into a scratch tree and checks the
 * index it builds. Each test gets a fresh temporary root and environment from init, writes entries
 * with write, and builds its manager through makeManager, which keeps only folders inside that
 * root. Scans run while the test's thread goes on, so tests wait with QTRY_VERIFY until scanning()
 * is false. The observer added in init counts index updates in m_updates, and appIndexesCache()
 * returns the current index as a shared const snapshot.
 */
#include "AppIndexFixtures.h"
#include "KLVAppManager.h"
#include "KLVConf.h"
#include "NotificationCenter.h"
#include "SettingsStore.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList identifiersOf(const KLVAppIndexDataCache &index)
{
    QStringList identifiers;
    for (const KLVAppIndexDataRef &app : index.apps)
        identifiers << app->identifier;
    identifiers.sort();
    return identifiers;
}

// Returns the first app with that identifier, or null when there is none.
KLVAppIndexDataRef appWithIdentifier(const KLVAppIndexDataCache &index, const QString &identifier)
{
    for (const KLVAppIndexDataRef &app : index.apps)
        if (app->identifier == identifier)
            return app;
    return nullptr;
}

} // namespace

// Every test runs over a scratch $XDG_DATA_HOME ("home") and two system data
// folders ("system1", "system2") that it fills with entries; the system's own
// data folders follow them for the MIME database, and are not scanned.
class AppScanTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Stored settings are cleared so each test starts without values left by the previous one.
        SettingsStore::standard().clear();
        m_root = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("home")));
        qputenv("XDG_DATA_DIRS",
                QFile::encodeName(path("system1") + ':' + path("system2")) + ':' + systemDataFolders());
        // The desktop list contains GNOME, which decides the OnlyShowIn and NotShowIn rows of
        // entriesFollowTheDesktopRules.
        qputenv("XDG_CURRENT_DESKTOP", "X-Test:GNOME");
        qunsetenv("LANGUAGE");
        m_updates = 0;
        NotificationCenter::instance().observe(Notifications::appIndexesUpdate, this,
                                               [this](const QVariant &) { ++m_updates; });
    }

    // Removes the observer added in init; otherwise every init would add another one and updates
    // would be counted more than once.
    void cleanup() { NotificationCenter::instance().disconnect(this); }

    void foldersFollowTheDataFolders()
    {
        const KLVAppManager::Folders folders = KLVAppManager::defaultFolders();
        // Application folders come from the home data folder first, then each XDG_DATA_DIRS entry
        // in order; mid() leaves out the system folders after them.
        QCOMPARE(folders.applications.mid(0, 3),
                 QStringList({path("home/applications"), path("system1/applications"), path("system2/applications")}));
        QCOMPARE(folders.serviceMenus.mid(0, 2),
                 QStringList({path("home/kio/servicemenus"), path("home/kservices5/ServiceMenus")}));
    }

    void entriesFollowTheDesktopRules()
    {
        // With "de:en" the manager's locale is the first language, and keys such as Name[de] are
        // used.
        qputenv("LANGUAGE", "de:en");
        write(
            "home/applications/viewer.desktop",
            applicationEntry("User Viewer", "viewer %F", "text/plain;image/png;", "Name[de]=Betrachter\nIcon=viewer"));
        write("system1/applications/viewer.desktop", applicationEntry("System Viewer", "viewer %F", "text/plain;"));
        // Hidden=true in the home copy removes gone.desktop entirely, including the system1 copy
        // with the same name.
        write("home/applications/gone.desktop", applicationEntry("Gone", "gone %f", "", "Hidden=true"));
        write("system1/applications/gone.desktop", applicationEntry("Gone", "gone %f", ""));
        write("system1/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
        // An entry in a subfolder gets an identifier that joins folder and file with '-', here
        // "vendor-tool.desktop".
        write("system1/applications/vendor/tool.desktop", applicationEntry("", "tool %f", ""));
        write("system1/applications/.private/secret.desktop", applicationEntry("Secret", "secret", ""));
        // An entry whose TryExec program cannot be found is dropped, while TryExec=sh keeps its
        // entry.
        write("system1/applications/no-program.desktop",
              applicationEntry("No Program", "np %f", "", "TryExec=no-such-program-for-pelkor-tests"));
        write("system1/applications/with-program.desktop", applicationEntry("With Program", "sh %f", "", "TryExec=sh"));
        // OnlyShowIn must name a desktop from XDG_CURRENT_DESKTOP, so KDE alone is dropped and
        // KDE;GNOME is kept; NotShowIn=GNOME drops its entry.
        write("system1/applications/kde-only.desktop", applicationEntry("KDE Only", "k %f", "", "OnlyShowIn=KDE;"));
        write("system1/applications/gnome-only.desktop",
              applicationEntry("GNOME Only", "g %f", "", "OnlyShowIn=KDE;GNOME;"));
        write("system1/applications/not-gnome.desktop", applicationEntry("Not GNOME", "n %f", "", "NotShowIn=GNOME;"));
        write("system1/applications/no-exec.desktop", "[Desktop Entry]\nType=Application\nName=No Exec\n");
        write("system2/applications/other.desktop",
              applicationEntry("Other", "other %U", "text/x-csrc;", "Terminal=true"));
        // A symlink back to its own folder forms a loop; the scan must still end and list
        // other.desktop once.
        QVERIFY(QFile::link(path("system2/applications"), path("system2/applications/loop")));

        KLVAppManager manager = makeManager();
        manager.start();
        QCOMPARE(manager.locale(), QString("de"));
        QTRY_VERIFY(!manager.scanning());

        const std::shared_ptr<const KLVAppIndexDataCache> index = manager.appIndexesCache();
        QCOMPARE(identifiersOf(*index),
                 QStringList({"gnome-only.desktop", "other.desktop", "vendor-tool.desktop", "viewer.desktop",
                              "with-program.desktop"}));
        QCOMPARE(index->locale, QString("de"));
        QCOMPARE(index->version, quint64(4));

        const KLVAppIndexDataRef viewer = appWithIdentifier(*index, "viewer.desktop");
        // The home entry wins over the system1 entry with the same identifier, so name, icon and
        // types come from it.
        QCOMPARE(viewer->path, path("home/applications/viewer.desktop"));
        QCOMPARE(viewer->filename, "viewer.desktop");
        QCOMPARE(viewer->name, "User Viewer");
        QCOMPARE(viewer->localName, QString("Betrachter"));
        QCOMPARE(viewer->exec, QString("viewer %F"));
        QCOMPARE(viewer->icon, QString("viewer"));
        // MIME types become type identifiers, text/plain giving public.plain-text and image/png
        // giving public.png; extensions stay empty and version is an empty string.
        QCOMPARE(viewer->utis, QSet<QString>({"public.plain-text", "public.png"}));
        QCOMPARE(viewer->version, "");
        QVERIFY(viewer->exts.isEmpty());
        QCOMPARE(viewer->metaModifiedTime, QFileInfo(viewer->path).lastModified().toSecsSinceEpoch());
        QVERIFY(!appWithIdentifier(*index, "other.desktop")->localName);
        QVERIFY(appWithIdentifier(*index, "other.desktop")->terminal);
        QVERIFY(!viewer->terminal);
        // A nameless entry is named after its file.
        QCOMPARE(appWithIdentifier(*index, "vendor-tool.desktop")->name, "tool");
    }

    void servicesComeFromActionsThatTakeFilesAndFromServiceMenus()
    {
        qputenv("LANGUAGE", "de");
        // Only "new" becomes a service: "print" runs without a file field code such as %F, and
        // "missing" has no action group.
        write("home/applications/viewer.desktop",
              applicationEntry("Viewer", "viewer %F", "image/png;", "Actions=new;print;missing;",
                               "[Desktop Action new]\nName=New Window\nName[de]=Neues Fenster\nExec=viewer --new %F\n"
                               "[Desktop Action print]\nName=Print All\nExec=viewer --print-all\n"));
        write("system1/kio/servicemenus/pack.desktop",
              "[Desktop Entry]\nType=Service\nMimeType=all/allfiles;\nActions=here;\n"
              "[Desktop Action here]\nName=Pack Here\nExec=pack --here %F\n");
        write("system1/kio/servicemenus/empty.desktop", "[Desktop Entry]\nType=Service\nMimeType=all/all;\n");

        KLVAppManager manager = makeManager();
        manager.start();
        QTRY_VERIFY(!manager.scanning());
        const std::shared_ptr<const KLVAppIndexDataCache> index = manager.appIndexesCache();
        QCOMPARE(identifiersOf(*index), QStringList({"pack.desktop", "viewer.desktop"}));

        const KLVAppIndexDataRef viewer = appWithIdentifier(*index, "viewer.desktop");
        QCOMPARE(viewer->services.size(), 1);
        const KLVAppIndexServiceItem &newWindow = viewer->services.constFirst();
        // The id joins the app name with the unlocalized action name, the local name comes from
        // Name[de], the port name is the entry path and the message is the action key.
        QCOMPARE(newWindow.id, "Viewer/New Window");
        QCOMPARE(newWindow.localName, QString("Neues Fenster"));
        QCOMPARE(newWindow.menuTitle(), "Neues Fenster");
        QCOMPARE(newWindow.portName, viewer->path);
        QCOMPARE(newWindow.message, QString("new"));
        QCOMPARE(newWindow.sendTypes, QStringList {"NSFilenamesPboardType"});
        QCOMPARE(newWindow.sendFileTypes, QStringList {"public.png"});

        const KLVAppIndexDataRef pack = appWithIdentifier(*index, "pack.desktop");
        // A service menu without Name is named after its file and opens no types itself;
        // all/allfiles becomes public.content for its service.
        QCOMPARE(pack->name, "pack");
        QVERIFY(pack->utis.isEmpty());
        QCOMPARE(pack->services.size(), 1);
        QCOMPARE(pack->services.constFirst().id, "pack/Pack Here");
        QCOMPARE(pack->services.constFirst().sendFileTypes, QStringList {"public.content"});
    }

    void startServesTheCacheUntilTheScanEnds()
    {
        KLVAppIndexDataCache cached;
        // A version-3 cache listing an app whose entry is not in any scanned folder.
        cached.version = 3;
        cached.apps << indexedApp(path("removed/old.desktop"), "old.desktop", "Old", {"public.png"});
        QVERIFY(cached.save(cachePath()));
        write("home/applications/new.desktop", applicationEntry("New", "new %f", "image/png;"));

        KLVAppManager manager = makeManager();
        // start serves the saved cache at once while scanning; at the end the index is replaced,
        // one update is announced, and the file is rewritten at version 4.
        manager.start();
        QVERIFY(manager.scanning());
        QCOMPARE(identifiersOf(*manager.appIndexesCache()), QStringList {"old.desktop"});
        QTRY_VERIFY(!manager.scanning());
        QCOMPARE(m_updates, 1);
        QCOMPARE(identifiersOf(*manager.appIndexesCache()), QStringList {"new.desktop"});

        const KLVAppIndexDataCache written = KLVAppIndexDataCache::load(cachePath());
        QCOMPARE(written.version, quint64(4));
        QCOMPARE(identifiersOf(written), QStringList {"new.desktop"});
    }

    void refreshesWaitTenSecondsAfterAScan()
    {
        write("home/applications/a.desktop", applicationEntry("A", "a %f", "image/png;"));
        QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
        KLVAppManager manager = makeManager();
        manager.setClock([&now] { return now; });

        // refresh scans even without start; two calls in a row give one scan and one update, and
        // lastScanDate records the injected clock time.
        manager.refresh();
        manager.refresh();
        QTRY_VERIFY(!manager.scanning());
        QCOMPARE(m_updates, 1);
        QCOMPARE(manager.lastScanDate(), now);

        QFile::remove(path("home/applications/a.desktop"));
        // Nine seconds after the scan refresh starts nothing, so the deleted entry is still
        // listed.
        now = now.addSecs(9);
        manager.refresh();
        QVERIFY(!manager.scanning());
        QCOMPARE(identifiersOf(*manager.appIndexesCache()), QStringList {"a.desktop"});

        // Eleven seconds after the scan refresh runs again, and the index empties because its only
        // entry is gone.
        now = now.addSecs(2);
        manager.refresh();
        QVERIFY(manager.scanning());
        QTRY_VERIFY(!manager.scanning());
        QCOMPARE(m_updates, 2);
        QVERIFY(manager.appIndexesCache()->apps.isEmpty());
    }

    void pickedEntriesAreIndexedOnceWhileTheyExist()
    {
        write("home/applications/viewer.desktop", applicationEntry("Viewer", "viewer %F", "image/png;"));
        write("desktop/picked.desktop", applicationEntry("Picked", "picked %f", "text/plain;"));
        // The picked list names an entry outside the app folders, one the scan finds anyway, and
        // one that does not exist.
        KLVConf::cached_selected_apps.setValue(
            {path("desktop/picked.desktop"), path("home/applications/viewer.desktop"), path("desktop/gone.desktop")});

        KLVAppManager manager = makeManager();
        manager.start();
        QTRY_VERIFY(!manager.scanning());
        // The outside entry is indexed, the found one appears once and the missing one is skipped,
        // while the setting keeps all three paths.
        QCOMPARE(identifiersOf(*manager.appIndexesCache()), QStringList({"picked.desktop", "viewer.desktop"}));
        QCOMPARE(KLVConf::cached_selected_apps.value().size(), 3);
    }

    // Run under ThreadSanitizer too: the index is read on the main thread
    // while a scan builds the next one.
    void menusReadTheIndexDuringAScan()
    {
        // Three hundred entries keep the scan running long enough for the loop below to read the
        // index during it.
        for (int i = 0; i < 300; ++i)
            write(QString("system1/applications/app%1.desktop").arg(i),
                  applicationEntry(QString("App %1").arg(i), "app %F", "text/plain;image/png;", "Actions=more;",
                                   "[Desktop Action more]\nName=More\nExec=app --more %F\n"));
        KLVAppManager manager = makeManager();
        manager.start();
        QVERIFY(manager.scanning());
        const KLVFileOpenTypes text {{QString("public.plain-text"), QString("txt")}};
        while (manager.scanning()) {
            // Readers see the index before the scan or after it, never half of it.
            const QList<KLVAppIndexDataRef> apps = manager.appsThatCanOpen(text);
            QVERIFY(apps.isEmpty() || apps.size() == 300);
            // Each app's single action that takes files gives it exactly one applicable service.
            for (const KLVAppIndexDataRef &app : apps)
                QCOMPARE(app->applicableServices(text).size(), 1);
            // The loop processes events itself each round, as QTRY_VERIFY does in the other tests.
            QCoreApplication::processEvents();
        }
        QCOMPARE(manager.appsThatCanOpen(text).size(), 300);
    }

private:
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString cachePath() const { return path("cache/Pelkor/appindexes.cache"); }

    // QVERIFY returns only from this helper, so a failed write marks the test failed but its body
    // keeps running.
    void write(const QString &relative, const QString &text) { QVERIFY(writeTextFile(path(relative), text)); }

    // The default folders, leaving out the machine's own flatpak and snap
    // exports so that only the test's entries are found.
    KLVAppManager makeManager() const
    {
        KLVAppManager::Folders folders = KLVAppManager::defaultFolders();
        // Every folder outside the temporary root is dropped from both lists.
        const auto outside = [this](const QString &folder) { return !folder.startsWith(m_root->path()); };
        folders.applications.removeIf(outside);
        folders.serviceMenus.removeIf(outside);
        return KLVAppManager(cachePath(), folders);
    }

    std::unique_ptr<QTemporaryDir> m_root;
    int m_updates = 0;
};

QTEST_GUILESS_MAIN(AppScanTest)
#include "AppScanTest.moc"
