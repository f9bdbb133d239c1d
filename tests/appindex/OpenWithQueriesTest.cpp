/*
 * Tests the "open with" queries of the application index: which file kinds an indexed application
 * opens by type identifier or extension, which of its services take a selection, which scanned
 * desktop entries open a set of files, how a path becomes a file kind, which picked applications
 * are remembered and what a reveal launches. init gives each test cleared settings and a fresh
 * temporary root holding "existing.desktop", and path() resolves every relative name there. Each
 * _data method adds rows that QTest runs one by one through the test of the same name.
 */
#include "AppIndexFixtures.h"
#include "KLVAppManager.h"
#include "KLVConf.h"
#include "RecordingDesktop.h"
#include "SettingsStore.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

using OptionalText = std::optional<QString>;

// Builds the one service item the selection tests vary: its send types, its file types and, only
// when filePathContext is set, a required context mapping NSTextContent to FilePath. The name and
// the other constructor arguments are the same for every row, so only these three inputs decide
// what the item accepts.
KLVAppIndexServiceItem service(const QStringList &sendTypes, const QStringList &sendFileTypes,
                               bool filePathContext = false)
{
    KLVAppIndexServiceItem item("App/Service", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    item.sendTypes = sendTypes;
    item.sendFileTypes = sendFileTypes;
    if (filePathContext)
        item.requiredContext = {{"NSTextContent", "FilePath"}};
    return item;
}

// The file-path send type, named once so the tables and the removed entry's service use the same
// text.
const QString filenames = QStringLiteral("NSFilenamesPboardType");

} // namespace

class OpenWithQueriesTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init() before every test function and every data row, so no row sees the files
    // or remembered settings of another.
    void init()
    {
        // Clears remembered values such as cached_selected_apps, which
        // pickedApplicationsAreRememberedOutsideTheFolders reads back whole.
        SettingsStore::standard().clear();
        // Replacing the pointer deletes the previous temporary folder with everything the last row
        // wrote.
        m_root = std::make_unique<QTemporaryDir>();
        // Applications indexed from this path count as present on disk; a path never written, like
        // "removed.desktop", stands for an entry that was deleted.
        QVERIFY(writeTextFile(path("existing.desktop"), "[Desktop Entry]\n"));
    }

    // Columns: the application's declared type identifiers and extensions, one file's optional
    // type identifier and extension, and whether the application opens it. The rows pin down that
    // a declared group takes its direct members but not members of members, that public.content
    // takes any typed file but no untyped one, that an extension match ignores the type and is
    // case-sensitive, and that MIME-style names count as identifiers.
    void filesAnApplicationOpens_data()
    {
        QTest::addColumn<QStringList>("utis");
        QTest::addColumn<QStringList>("exts");
        QTest::addColumn<OptionalText>("uti");
        QTest::addColumn<OptionalText>("ext");
        QTest::addColumn<bool>("opens");
        // Left unset, for files whose type identifier is unknown.
        const OptionalText none;
        QTest::newRow("member of a declared group") << QStringList {"public.text"} << QStringList {}
                                                    << OptionalText("public.plain-text") << OptionalText("txt") << true;
        // public.plain-text lies under public.text, which lies under public.data: only one level
        // is followed, so this row is false while the next, with public.text itself, is true.
        QTest::newRow("members of members do not count")
            << QStringList {"public.data"} << QStringList {} << OptionalText("public.plain-text") << OptionalText("txt")
            << false;
        QTest::newRow("the group itself, through its parent")
            << QStringList {"public.data"} << QStringList {} << OptionalText("public.text") << OptionalText("") << true;
        // Any file with a type identifier matches public.content; the next row shows the same
        // declaration refusing a pdf that has no type.
        QTest::newRow("content takes every typed file") << QStringList {"public.content"} << QStringList {}
                                                        << OptionalText("com.adobe.pdf") << OptionalText("pdf") << true;
        QTest::newRow("content needs a type")
            << QStringList {"public.content"} << QStringList {} << none << OptionalText("pdf") << false;
        // The declared extension alone decides: "foo" matches, so the HTML type is never weighed
        // against public.png.
        QTest::newRow("extension match whatever the type")
            << QStringList {"public.png"} << QStringList {"foo"} << OptionalText("public.html") << OptionalText("foo")
            << true;
        QTest::newRow("untyped file through its extension")
            << QStringList {} << QStringList {"foo"} << none << OptionalText("foo") << true;
        // "TXT" declared does not match "txt": neither side is folded to one case.
        QTest::newRow("extensions compare exactly")
            << QStringList {} << QStringList {"TXT"} << none << OptionalText("txt") << false;
        // text/x-csrc and, in the next row, public.html count as members of public.plain-text,
        // while declaring the C source type below does not open plain text.
        QTest::newRow("a C source is plain text") << QStringList {"public.plain-text"} << QStringList {}
                                                  << OptionalText("text/x-csrc") << OptionalText("c") << true;
        QTest::newRow("HTML is plain text") << QStringList {"public.plain-text"} << QStringList {}
                                            << OptionalText("public.html") << OptionalText("html") << true;
        QTest::newRow("raw data does not take every file")
            << QStringList {"public.data"} << QStringList {} << OptionalText("public.png") << OptionalText("png")
            << false;
        QTest::newRow("plain text is no C source") << QStringList {"text/x-csrc"} << QStringList {}
                                                   << OptionalText("public.plain-text") << OptionalText("txt") << false;
        // A MIME name with no identifier behind it still matches itself exactly.
        QTest::newRow("a MIME type without identifier") << QStringList {"text/markdown"} << QStringList {}
                                                        << OptionalText("text/markdown") << OptionalText("md") << true;
    }

    // Each row is checked twice: the file alone through canOpen and as a one-file selection
    // through canOpenAll, and both must give the row's answer, so a single-file selection never
    // differs from the file itself.
    void filesAnApplicationOpens()
    {
        QFETCH(QStringList, utis);
        QFETCH(QStringList, exts);
        QFETCH(OptionalText, uti);
        QFETCH(OptionalText, ext);
        QFETCH(bool, opens);
        // indexedApp takes sets, so the row's lists become QSets; a name repeated in a row would
        // count once.
        const KLVAppIndexDataRef app
            = indexedApp(path("existing.desktop"), "app.desktop", "App", QSet<QString>(utis.cbegin(), utis.cend()),
                         QSet<QString>(exts.cbegin(), exts.cend()));
        const KLVFileOpenType file {uti, ext};
        QCOMPARE(app->canOpen(file), opens);
        QCOMPARE(app->canOpenAll({file}), opens);
    }

    // An empty selection is open to any application whose entry exists, and a selection fails as
    // soon as one file in it is refused: here the image, since public.text does not cover
    // public.png.
    void selectionsNeedEveryFileAndAnExistingEntry()
    {
        const KLVFileOpenType text {QString("public.plain-text"), QString("txt")};
        const KLVFileOpenType image {QString("public.png"), QString("png")};
        const KLVAppIndexDataRef editor = indexedApp(path("existing.desktop"), "e.desktop", "E", {"public.text"});
        QVERIFY(editor->canOpenAll({}));
        QVERIFY(editor->canOpenAll({text}));
        QVERIFY(!editor->canOpenAll({text, image}));

        // Its service takes file paths with the FilePath context, which on its own accepts
        // anything, yet an entry missing on disk matches no selection, not even an empty one, and
        // offers no service.
        const KLVAppIndexDataRef removed = indexedApp(path("removed.desktop"), "r.desktop", "R", {"public.content"}, {},
                                                      {service({filenames}, {}, true)});
        QVERIFY(!removed->canOpenAll({}));
        QVERIFY(removed->applicableServices({text}).isEmpty());
    }

    // Columns: the service's send types and file types, whether it requires the FilePath context,
    // the type identifier of one selected file, and whether the service accepts that file.
    void servicesThatTakeASelection_data()
    {
        QTest::addColumn<QStringList>("sendTypes");
        QTest::addColumn<QStringList>("sendFileTypes");
        QTest::addColumn<bool>("filePathContext");
        QTest::addColumn<OptionalText>("uti");
        QTest::addColumn<bool>("accepts");
        // File paths with the FilePath context and no file types take any file, here HTML.
        QTest::newRow("file paths take everything")
            << QStringList {filenames} << QStringList {} << true << OptionalText("public.html") << true;
        // Text-only sending takes a file only when it has no type identifier, as the next row
        // shows.
        QTest::newRow("text only refuses typed files")
            << QStringList {"NSStringPboardType"} << QStringList {} << false << OptionalText("public.html") << false;
        QTest::newRow("text only takes untyped files")
            << QStringList {"NSStringPboardType"} << QStringList {} << false << OptionalText() << true;
        // Listed file types narrow a file-path service to their groups: public.png lies under
        // public.image, public.html does not.
        QTest::newRow("image files take a PNG")
            << QStringList {filenames} << QStringList {"public.image"} << false << OptionalText("public.png") << true;
        QTest::newRow("image files refuse HTML")
            << QStringList {filenames} << QStringList {"public.image"} << false << OptionalText("public.html") << false;
        // The context without any send type accepts no typed file.
        QTest::newRow("context alone needs file types")
            << QStringList {} << QStringList {} << true << OptionalText("public.png") << false;
        // public.content as a file type takes even a folder.
        QTest::newRow("any content") << QStringList {filenames} << QStringList {"public.content"} << false
                                     << OptionalText("public.folder") << true;
    }

    // Checks the item alone and again through an indexed application, whose applicableServices
    // must list it exactly when it accepts. Every file has the extension "x", which no row names,
    // so only the type identifier decides.
    void servicesThatTakeASelection()
    {
        QFETCH(QStringList, sendTypes);
        QFETCH(QStringList, sendFileTypes);
        QFETCH(bool, filePathContext);
        QFETCH(OptionalText, uti);
        QFETCH(bool, accepts);
        const KLVAppIndexServiceItem item = service(sendTypes, sendFileTypes, filePathContext);
        QCOMPARE(item.accepts({{uti, QString("x")}}), accepts);
        // Every row's item accepts an empty selection, whatever else it refuses.
        QVERIFY(item.accepts({}));
        const KLVAppIndexDataRef app = indexedApp(path("existing.desktop"), "app.desktop", "App", {}, {}, {item});
        // The application holds this one item: one service when it accepts, none otherwise.
        QCOMPARE(app->applicableServices({{uti, QString("x")}}).size(), accepts ? 1 : 0);
    }

    // Four entries are scanned from "apps", each listing MIME types: Editor text, Viewer PNG,
    // Studio both, All both plus HTML. appsThatCanOpen returns the applications that open every
    // file in the list: both files give all and studio, the text alone adds editor, and an empty
    // list gives all four.
    void applicationsForATextAndAnImage()
    {
        write("apps/editor.desktop", applicationEntry("Editor", "editor %F", "text/plain;"));
        write("apps/viewer.desktop", applicationEntry("Viewer", "viewer %F", "image/png;"));
        write("apps/studio.desktop", applicationEntry("Studio", "studio %F", "image/png;text/plain;"));
        write("apps/all.desktop", applicationEntry("All", "all %F", "text/plain;image/png;text/html;"));
        write("files/notes.txt", "notes");
        QFile png(path("files/photo.png"));
        // The bytes go through QFile in binary rather than the text helper, and the write must
        // report all 8.
        QVERIFY(png.open(QIODevice::WriteOnly) && png.write("\x89PNG\r\n\x1a\n") == 8);
        png.close();
        // Queries come after the first scan, which scannedManager waits for.
        const std::unique_ptr<KLVAppManager> manager = scannedManager();

        const KLVFileOpenTypes both = fileOpenTypesOf({path("files/notes.txt"), path("files/photo.png")});
        // Each path gives one file kind, so the two files stay separate in the query.
        QCOMPARE(both.size(), 2);
        // identifiers() sorts the result, so the manager's order is not part of the check.
        QCOMPARE(identifiers(manager->appsThatCanOpen(both)), QStringList({"all.desktop", "studio.desktop"}));
        QCOMPARE(identifiers(manager->appsThatCanOpen(fileOpenTypesOf({path("files/notes.txt")}))),
                 QStringList({"all.desktop", "editor.desktop", "studio.desktop"}));
        QCOMPARE(manager->appsThatCanOpen({}).size(), 4);
    }

    // Columns: a file to create and the extension its kind must carry. "NOTES.TXT" gives "txt", a
    // dot only in a folder name gives nothing for "Makefile", a leading dot alone gives nothing
    // for ".profile", and "a.tar.gz" keeps only what follows the last dot.
    void fileKindsTakeTheLastComponentsExtension_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("ext");
        QTest::newRow("upper case") << "files/NOTES.TXT"
                                    << "txt";
        QTest::newRow("dot in the folder only") << "files/proj.v2/Makefile"
                                                << "";
        QTest::newRow("dot file") << "files/.profile"
                                  << "";
        QTest::newRow("last dot") << "files/a.tar.gz"
                                  << "gz";
    }

    // Each file is written with one byte and its kind read from the path; a type identifier must
    // be present even where the extension is empty.
    void fileKindsTakeTheLastComponentsExtension()
    {
        QFETCH(QString, file);
        QFETCH(QString, ext);
        write(file, "x");
        const KLVFileOpenType kind = KLVFileOpenType::ofFile(path(file));
        QCOMPARE(kind.ext, OptionalText(ext));
        QVERIFY(kind.uti);
    }

    // A pick under the scanned "apps" folder, even in a subfolder, is not stored; picks outside
    // are stored once each, so picking picked.desktop twice still leaves two entries. The list is
    // sorted first, as its order is not what this test checks.
    void pickedApplicationsAreRememberedOutsideTheFolders()
    {
        KLVAppManager manager(path("cache"), {{path("apps")}, {}});
        manager.addSelectedApp(path("apps/vendor/inside.desktop"));
        QVERIFY(KLVConf::cached_selected_apps.value().isEmpty());
        manager.addSelectedApp(path("desktop/picked.desktop"));
        manager.addSelectedApp(path("desktop/second.desktop"));
        manager.addSelectedApp(path("desktop/picked.desktop"));
        QStringList remembered = KLVConf::cached_selected_apps.value();
        remembered.sort();
        QCOMPARE(remembered, QStringList({path("desktop/picked.desktop"), path("desktop/second.desktop")}));
    }

    // Columns: which of two entries to write ("pro" with no actions, "plain-service" with a reveal
    // action), whether the pro file is deleted after the scan, whether launches report success,
    // the expected result and the one expected command line, empty for none. The pro entry wins
    // while its file exists; otherwise the plain entry's reveal action runs; a failed launch makes
    // the reveal false.
    void revealInOrvane_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("removePro");
        QTest::addColumn<bool>("startsSucceed");
        QTest::addColumn<bool>("revealed");
        QTest::addColumn<QStringList>("started");
        // The two volume paths the test body reveals; each command line expects them as separate
        // arguments in this order.
        const QStringList archive {"/x/a.7z.001", "/x/a.7z.002"};
        QTest::newRow("not installed") << QStringList {} << false << true << false << QStringList {};
        QTest::newRow("through the reveal service") << QStringList {"plain-service"} << false << true << true
                                                    << QStringList {"orvane", "--reveal", archive[0], archive[1]};
        QTest::newRow("the preferred edition without a service is opened")
            << QStringList {"pro", "plain-service"} << false << true << true
            << QStringList {"orvane-pro", archive[0], archive[1]};
        QTest::newRow("a removed entry falls back to the other edition")
            << QStringList {"pro", "plain-service"} << true << true << true
            << QStringList {"orvane", "--reveal", archive[0], archive[1]};
        QTest::newRow("a launch that fails is no reveal")
            << QStringList {"pro"} << false << false << false << QStringList {"orvane-pro", archive[0], archive[1]};
    }

    // Writes the row's entries, scans, optionally deletes the pro file, then reveals the two
    // volumes and compares the launch with the row. The plain entry's main command uses %U and its
    // action's command --reveal %F; the expected lines show the action's command is the one run.
    void revealInOrvane()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, removePro);
        QFETCH(bool, startsSucceed);
        QFETCH(bool, revealed);
        QFETCH(QStringList, started);
        if (entries.contains("pro"))
            write("apps/com.keldravine.orvane.pro.desktop", applicationEntry("Orvane Pro", "orvane-pro %F", ""));
        if (entries.contains("plain-service"))
            write("apps/com.keldravine.orvane.desktop",
                  applicationEntry("Orvane", "orvane %U", "", "Actions=reveal;",
                                   "[Desktop Action reveal]\nName=Reveal\nExec=orvane --reveal %F\n"));
        const std::unique_ptr<KLVAppManager> manager = scannedManager();
        // Any written entry makes the index report the application present.
        QCOMPARE(manager->orvaneIndexed(), !entries.isEmpty());
        // Deleted only after the scan, so the index still holds the entry and the reveal must
        // notice the missing file itself.
        if (removePro)
            QVERIFY(QFile::remove(path("apps/com.keldravine.orvane.pro.desktop")));

        // startsSucceed sets what the recorded launches report; starts lists each launch asked
        // for.
        RecordingDesktop desktop;
        desktop.startsSucceed = startsSucceed;
        QCOMPARE(manager->revealInOrvane({"/x/a.7z.001", "/x/a.7z.002"}), revealed);
        QStringList commandLine;
        // Program and arguments joined in one list, so an empty list means no launch was made.
        if (!desktop.starts.isEmpty())
            commandLine = QStringList {desktop.starts[0].program} + desktop.starts[0].arguments;
        // At most one launch: none when the row expects none, one otherwise.
        QCOMPARE(desktop.starts.size(), started.isEmpty() ? 0 : 1);
        QCOMPARE(commandLine, started);
    }

private:
    // Every relative name resolves inside the current row's temporary root.
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    // A failed QVERIFY returns from this helper only; the test function goes on with the failure
    // already recorded.
    void write(const QString &relative, const QString &text) { QVERIFY(writeTextFile(path(relative), text)); }

    // A manager over the test's "apps" folder, its first scan done.
    std::unique_ptr<KLVAppManager> scannedManager() const
    {
        auto manager = std::make_unique<KLVAppManager>(path("cache/appindexes.cache"),
                                                       KLVAppManager::Folders {{path("apps")}, {}});
        // start() scans without blocking; qWaitFor processes events until scanning() turns false
        // or its default timeout passes, and a timeout only warns, leaving the later comparisons
        // to fail.
        manager->start();
        if (!QTest::qWaitFor([&] { return !manager->scanning(); }))
            qWarning("the scan did not end");
        return manager;
    }

    // Sorted so checks do not depend on the order in which the manager returns applications.
    static QStringList identifiers(const QList<KLVAppIndexDataRef> &apps)
    {
        QStringList found;
        for (const KLVAppIndexDataRef &app : apps)
            found << app->identifier;
        found.sort();
        return found;
    }

    // Made anew by init() for every row.
    std::unique_ptr<QTemporaryDir> m_root;
};

QTEST_GUILESS_MAIN(OpenWithQueriesTest)
#include "OpenWithQueriesTest.moc"
