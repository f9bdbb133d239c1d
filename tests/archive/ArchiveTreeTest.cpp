/*
 * Unit tests for KLVArchive tree building and bookkeeping. Most tests use FakeArchive, which loads
 * a given list of entries with sizes. The tests cover how nodeForPath creates folders and keeps
 * the node cache in step with the tree, placement of files without the index, how entry names are
 * cleaned, the summary text, and display and extraction names. They also map entries to output
 * paths, check private preview folders, and check the job queue: completion order, monitor events,
 * cancelling, a deleted owner and asynchronous loading. init clears the standard settings store
 * before each test, so no test sees settings written by another.
 */
#include "FakeArchive.h"
#include "KLVArchive.h"
#include "NodePool.h"
#include "RecordingMonitor.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Entry = FakeArchive::Entry;

// Builds a FakeArchive from the entries and volume paths (one zip path by default) and loads it
// synchronously, so a test starts from a finished tree.
std::shared_ptr<FakeArchive> loaded(QList<Entry> entries, const QStringList &paths = {QStringLiteral("/x/archive.zip")})
{
    auto archive = std::make_shared<FakeArchive>(std::move(entries), paths);
    archive->load();
    return archive;
}

} // namespace

class ArchiveTreeTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function.
    void init() { SettingsStore::standard().clear(); }

    void nodeForPathCreatesImpliedFoldersOnce()
    {
        KLVArchive archive({QStringLiteral("/x/a.zip")});
        KLVArchiveNodeRef file = archive.nodeForPath(QStringLiteral("a/b/c.txt"), false);
        QCOMPARE(file->path(), std::optional(QStringLiteral("a/b/c.txt")));
        // Placing one file creates both ancestor folders; folder paths in the cache end in "/".
        const QStringList cached = archive.nodeCache.paths();
        QCOMPARE(QSet<QString>(cached.cbegin(), cached.cend()),
                 (QSet<QString> {QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/c.txt")}));

        KLVArchiveNodeRef other = archive.nodeForPath(QStringLiteral("a/b/d.txt"), false);
        // The second file reuses "a/" and "a/b/": the root still has one child, and "a/b/" now has
        // two.
        QCOMPARE(archive.root->children().size(), 1);
        QCOMPARE(archive.root->find(QStringLiteral("a/b/"))->children().size(), 2);
        QCOMPARE(other->name(), std::optional(QStringLiteral("d.txt")));
        // A folder entry that comes after its children is the implied folder.
        QCOMPARE(archive.nodeForPath(QStringLiteral("a/"), true), archive.root->find(QStringLiteral("a/")));
    }

    // Entries that hop between folders, name a folder after its children,
    // repeat, go below a file, or make folders while the index grows: every
    // node is the one the tree holds at its path, and no folder is made twice.
    void nodeForPathAgreesWithTheTree()
    {
        // Strips a trailing "/" so that a folder path and a file path of the same name compare
        // equal.
        const auto withoutSlash = [](const QString &path) { return path.endsWith(u'/') ? path.chopped(1) : path; };
        KLVArchive archive({QStringLiteral("/x/a.zip")});
        QList<std::pair<QString, bool>> entries {{"a/x", false},   {"b/y", false}, {"a/z", false}, {"a/", true},
                                                 {"a/x", false},   {"c", false},   {"b/y/", true}, {"e/f/g/h", false},
                                                 {"e/f/i", false}, {"e/", true},   {"c/d", false}, {"c/d", false}};
        // Each generated path has a new nN folder under one of seven deepN folders: 7 folders,
        // plus 300 folders, plus 300 leaves.
        for (int i = 0; i < 300; ++i)
            entries.append({QStringLiteral("deep%1/n%2/leaf").arg(i % 7).arg(i), false});
        for (const auto &[entry, isFolder] : std::as_const(entries)) {
            const KLVArchiveNodeRef node = archive.nodeForPath(entry, isFolder);
            // The returned node must be the very node the tree holds at that path, not just one
            // with an equal path.
            QVERIFY2(node && node == archive.root->find(node->path().value_or(QString())), qPrintable(entry));
            // A node of the other kind answers for an entry of its name.
            QCOMPARE(withoutSlash(node->path().value_or(QString())), withoutSlash(entry));
            // A lookup by the entry as written, with or without its slash, gives the same node.
            QCOMPARE(archive.nodeCache.find(entry), node);
        }
        // Recursively checks that no folder has two children of one name, which would mean a
        // folder or file was made twice.
        const std::function<void(const KLVArchiveNode &)> eachNameOnce = [&](const KLVArchiveNode &folder) {
            QSet<QString> names;
            for (const KLVArchiveNodeRef &child : folder.children()) {
                QVERIFY2(!names.contains(child->name().value_or(QString())), qPrintable(*child->path()));
                names.insert(child->name().value_or(QString()));
                eachNameOnce(*child);
            }
        };
        eachNameOnce(*archive.root);
        // 12 nodes from the hand-written entries once repeats and folder/file twins are merged,
        // then 7 deepN folders, 300 nN folders and 300 leaves.
        QCOMPARE(archive.nodeCache.size(), 12 + 7 + 300 + 300);
    }

    // Files placed without the index: paths that may name one node are
    // caught at the end, and the files are indexed on the first look-up.
    void filesPlacedUnindexed_data()
    {
        QTest::addColumn<QStringList>("entries"); // a trailing "/" names a folder entry
        // distinct is what endUnindexedPlacement must return: false whenever two entries name the
        // same node.
        QTest::addColumn<bool>("distinct");
        QTest::newRow("distinct") << QStringList {"a/x", "a/y", "b/", "b/x", "c"} << true;
        QTest::newRow("a file twice") << QStringList {"a/x", "b", "a/x"} << false;
        QTest::newRow("a file, then a folder below it") << QStringList {"c", "c/d"} << false;
        QTest::newRow("a folder entry, then a file of its name") << QStringList {"e/", "e"} << false;
        QTest::newRow("a file, then a folder entry of its name") << QStringList {"f", "f/"} << false;
        // Duplicates must also be caught when names hold characters outside Latin-1.
        QTest::newRow("a name beyond Latin-1 twice")
            << QStringList {QStringLiteral("g/名前.txt"), QStringLiteral("g/ß"), QStringLiteral("g/名前.txt")} << false;
    }

    void filesPlacedUnindexed()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, distinct);
        KLVArchive archive({QStringLiteral("/x/a.zip")});
        // Starts unindexed mode; endUnindexedPlacement ends it and reports whether every path was
        // distinct.
        archive.placeFilesUnindexed();
        for (const QString &entry : std::as_const(entries))
            archive.nodeForPath(entry, entry.endsWith(u'/'));
        QCOMPARE(archive.endUnindexedPlacement(), distinct);
        if (!distinct)
            return;
        QVERIFY(!archive.filesIndexed());
        // Right after unindexed placement the cache holds folders but no files.
        QVERIFY(archive.nodeCache.find(QStringLiteral("a/")) && !archive.nodeCache.find(QStringLiteral("a/x")));
        // The next placement finds the file listed before.
        const KLVArchiveNodeRef node = archive.nodeForPath(QStringLiteral("a/x"), false);
        QVERIFY(archive.filesIndexed());
        QCOMPARE(node, archive.root->find(QStringLiteral("a/x")));
        // Six nodes once files are indexed: a/, a/x, a/y, b/, b/x and c.
        QCOMPARE(archive.nodeCache.size(), 6);
    }

    // Placed unindexed, each folder's children come in the listing's order,
    // also when the entries hop between folders and make folders on the way.
    void filesPlacedUnindexedKeepTheListingsOrder()
    {
        const QStringList entries {"a/x", "a/y", "b/x", "a/z", "a/s/x", "a/w", "top", "b/", "b/y", "a/s/y", "c/d/e"};
        // Builds the same listing either indexed or unindexed and returns the paths from
        // flatten(false), the root's empty path included.
        const auto placed = [&](bool unindexed) {
            KLVArchive archive({QStringLiteral("/x/a.zip")});
            if (unindexed)
                archive.placeFilesUnindexed();
            for (const QString &entry : entries)
                archive.nodeForPath(entry, entry.endsWith(u'/'));
            if (unindexed)
                archive.endUnindexedPlacement();
            QStringList paths;
            for (const KLVArchiveNodeRef &node : archive.root->flatten(false))
                paths.append(node->path().value_or(QString()));
            return paths;
        };
        const QStringList indexed = placed(false);
        QCOMPARE(indexed.size(), 16); // the root and 15 nodes: "b/" names a folder made before
        // Comparing whole lists checks both which nodes exist and the order of each folder's
        // children.
        QCOMPARE(placed(true), indexed);
    }

    // While files go unindexed, the index holds only folders: it takes no
    // room for the entries a listing announces.
    void placingUnindexedReservesNoRoomForFiles()
    {
        KLVArchive archive({QStringLiteral("/x/a.zip")});
        archive.placeFilesUnindexed();
        // A reading of 0 means nodes do not come from the pool, and the measurement is skipped
        // below.
        const std::size_t before = NodePool::bytesHeld();
        archive.expectEntries(1000000);
        archive.nodeForPath(QStringLiteral("a/x"), false);
        if (before == 0)
            QSKIP("nodes are heap blocks in this build");
        // The bound leaves less than 8 bytes for each of the 1,000,000 announced entries, so
        // reserving a slot per entry in the index would exceed it.
        QVERIFY(NodePool::bytesHeld() < before + 8 * 1000000);
    }

    void entryNamesNeverLeaveTheTree_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("isFolder");
        // Leading "./", a leading "/" and every ".." part are dropped, not resolved: "a/../../b"
        // becomes "a/b". Empty parts and "." parts are removed as well.
        QTest::addColumn<QString>("path"); // "" is the root
        QTest::newRow("dot prefix folder") << "./docs" << true << "docs/";
        QTest::newRow("climbing file") << "../../x" << false << "x";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("dot slash") << "./" << true << "";
        QTest::newRow("absolute") << "/etc/passwd" << false << "etc/passwd";
        QTest::newRow("inner dot-dot") << "a/../../b" << false << "a/b";
        // A trailing slash keeps the folder form even when isFolder is false.
        QTest::newRow("doubled slashes") << "a//./b/" << false << "a/b/";
    }

    void entryNamesNeverLeaveTheTree()
    {
        QFETCH(QString, entry);
        QFETCH(bool, isFolder);
        QFETCH(QString, path);
        KLVArchive archive({QStringLiteral("/x/a.zip")});
        const KLVArchiveNodeRef node = archive.nodeForPath(entry, isFolder);
        // An empty expected path means the entry resolves to the root node itself.
        if (path.isEmpty())
            QCOMPARE(node, archive.root);
        else
            QCOMPARE(node->path(), std::optional(path));
    }

    void finishTreeCountsTheSharedTopLevelName_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("overlapped");
        // The length counts the shared top-level name plus its slash, in characters: "photos/" is
        // 6 + 1 = 7 and "a.txt" is 5. Two top-level items share nothing, giving 0. The emoji
        // folder counts as 1 + 1 = 2, not as its two UTF-16 units.
        QTest::newRow("one folder") << QStringList {"photos/a.jpg", "photos/b.jpg"} << 7;
        QTest::newRow("one file") << QStringList {"a.txt"} << 5;
        QTest::newRow("two items") << QStringList {"a.txt", "b.txt"} << 0;
        QTest::newRow("wide characters") << QStringList {QString::fromUtf8("\xf0\x9f\x93\xb7/a")} << 2;
    }

    void finishTreeCountsTheSharedTopLevelName()
    {
        QFETCH(QStringList, entries);
        QList<Entry> list;
        for (const QString &path : std::as_const(entries))
            list << Entry {path, false, 1};
        // QTEST compares the value with the "overlapped" column of the current data row.
        QTEST(int(loaded(list)->overlappedNameLength), "overlapped");
    }

    void summaryTexts()
    {
        auto archive = loaded({Entry {QStringLiteral("a"), false, 1000}, Entry {QStringLiteral("b"), false, 2000},
                               Entry {QStringLiteral("c"), false, 0}});
        // 1,000,000 bytes shows as 1.0 MB, and 1000 + 2000 + 0 = 3000 shows as 3 KB. The zero-size
        // file still counts among the 3 files.
        archive->packedSize = 1000000;
        archive->summary();
        QCOMPARE(archive->digest, std::optional(QStringLiteral("Archive 1.0 MB (Original 3 KB) a total of 3 Files")));

        archive = loaded({Entry {QStringLiteral("d/"), true}, Entry {QStringLiteral("d/a"), false, 10}});
        // A packed size of -1 is shown as "--", and folders are counted apart from files.
        archive->packedSize = -1;
        archive->summary();
        QCOMPARE(archive->digest,
                 std::optional(QStringLiteral("Archive -- (Original 10 bytes) a total of 1 Files and 1 Folders")));

        // A root size of 0 counts as empty even with entries.
        archive->root->setSize(0);
        archive->summary();
        QCOMPARE(archive->digest, std::optional(QStringLiteral("Archive (Empty)")));
    }

    void displayNames_data()
    {
        QTest::addColumn<QStringList>("volumes");
        QTest::addColumn<QString>("name");
        // Both parts of ".tar.gz" are stripped, but "a.b.zip" loses only its last extension.
        QTest::newRow("tar.gz") << QStringList {"/x/photos.tar.gz"} << "photos";
        QTest::newRow("zip") << QStringList {"/x/photos.zip"} << "photos";
        QTest::newRow("inner dots") << QStringList {"/x/a.b.zip"} << "a.b";
        QTest::newRow("volumes") << QStringList {"/x/photos.zip.001", "/x/photos.zip.002"} << "photos";
        // ".zip.001" is fully stripped only when there are several volumes; a single volume loses
        // only its number.
        QTest::newRow("single .zip.001") << QStringList {"/x/photos.zip.001"} << "photos.zip";
        QTest::newRow("no dot") << QStringList {"/x/archive"} << "archive";
    }

    void displayNames()
    {
        QFETCH(QStringList, volumes);
        QTEST(KLVArchive(volumes).displayName(), "name");
    }

    void extractFolderNeverReusesAPath()
    {
        QTemporaryDir out;
        const QString destination = out.path();
        auto twoItems = loaded({Entry {QStringLiteral("x.jpg"), false, 1}, Entry {QStringLiteral("y.jpg"), false, 1}},
                               {QStringLiteral("/x/photos.zip")});
        // Two top-level items get a folder named after the archive inside the destination.
        QCOMPARE(twoItems->extractFolder(destination), std::optional(destination + QStringLiteral("/photos")));
        QVERIFY(QDir(destination).mkdir(QStringLiteral("photos")));
        // The existing "photos" folder forces the numbered name "photos 2", and the destination's
        // trailing "/" is not doubled.
        QCOMPARE(twoItems->extractFolder(destination + QLatin1Char('/')),
                 std::optional(destination + QStringLiteral("/photos 2")));

        auto oneItem = loaded({Entry {QStringLiteral("inner/a"), false, 1}});
        // One shared top-level folder names the extraction folder, and an archive with no volumes
        // gives no folder at all.
        QCOMPARE(oneItem->extractFolder(destination), std::optional(destination + QStringLiteral("/inner")));
        QCOMPARE(KLVArchive(QStringList()).extractFolder(destination), std::nullopt);
    }

    void outputPaths()
    {
        auto archive = loaded({Entry {QStringLiteral("photos/a.jpg"), false, 1}});
        QCOMPARE(archive->overlappedNameLength, 7);
        // The shared folder maps onto the destination itself, and its files go under it with the
        // prefix taken off. With the last argument true, the full entry path is kept under the
        // destination.
        QCOMPARE(archive->outputPath(QStringLiteral("photos/"), QStringLiteral("/out/photos"), false),
                 QStringLiteral("/out/photos"));
        QCOMPARE(archive->outputPath(QStringLiteral("photos/a.jpg"), QStringLiteral("/out/photos"), false),
                 QStringLiteral("/out/photos/a.jpg"));
        QCOMPARE(archive->outputPath(QStringLiteral("photos/a.jpg"), QStringLiteral("/out"), true),
                 QStringLiteral("/out/photos/a.jpg"));
        QCOMPARE(archive->outputPath(QString(), QStringLiteral("/out"), true), QStringLiteral("/out"));
        // Drops the first 2 characters ("a/"): "a/b/c" becomes "/o/b/c", and "a/" leaves nothing,
        // so the result is the destination itself.
        QCOMPARE(KLVArchive::outputPathDroppingPrefix(QStringLiteral("a/b/c"), QStringLiteral("/o"), 2),
                 QStringLiteral("/o/b/c"));
        QCOMPARE(KLVArchive::outputPathDroppingPrefix(QStringLiteral("a/"), QStringLiteral("/o"), 2),
                 QStringLiteral("/o"));
    }

    void previewFoldersArePrivateAndGoWithTheArchive_data()
    {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("in the session's runtime folder") << true;
        QTest::newRow("in the cache folder without one") << false;
    }

    void previewFoldersArePrivateAndGoWithTheArchive()
    {
        QFETCH(bool, runtimeFolder);
        // Test mode redirects the standard locations. The guard restores test mode and
        // XDG_RUNTIME_DIR even when a check returns early.
        QStandardPaths::setTestModeEnabled(true);
        QTemporaryDir runtime;
        const QByteArray sessionRuntime = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] {
            QStandardPaths::setTestModeEnabled(false);
            if (sessionRuntime.isNull())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", sessionRuntime);
        });
        if (runtimeFolder)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        // The expected parent is the "pelkor" folder in the runtime folder, or the cache location
        // when no runtime folder is set.
        const QString parent = runtimeFolder ? runtime.filePath(QStringLiteral("pelkor"))
                                             : QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        const auto ownerOnly = [](const QString &path) {
            // The mask keeps the user, group and other permission bits and drops the owner bits;
            // only the user's read, write and execute may be set.
            return (QFileInfo(path).permissions() & 0x0777)
                == (QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        };
        QString first;
        {
            KLVArchive archive({QStringLiteral("/x/a.zip")});
            KLVArchive other({QStringLiteral("/x/a.zip")});
            // Two archives on the same file must not share a preview root.
            QVERIFY(archive.previewRoot != other.previewRoot);
            archive.createPreviewFolder();
            first = *archive.previewRoot;
            QVERIFY2(first.startsWith(parent + QLatin1Char('/')), qPrintable(first));
            QVERIFY(ownerOnly(first));
            QVERIFY(!runtimeFolder || ownerOnly(parent));
            QFile preview(first + QStringLiteral("a.txt"));
            // The file left inside makes the folder non-empty, so deleting the folder must also
            // delete its contents.
            QVERIFY(preview.open(QIODevice::WriteOnly));
        }
        // Leaving the scope destroys the archive, and the folder goes with it.
        QVERIFY(!QFileInfo::exists(first));
    }

    void jobsOnOneArchiveRunInOrder()
    {
        auto archive = loaded({Entry {QStringLiteral("a"), false, 1}});
        QStringList completions;
        // Three jobs are queued back to back, and their completions must come in the order they
        // were queued.
        archive->extractAll(QStringLiteral("/one"),
                            [&](bool ok) { completions << QStringLiteral("extract %1").arg(ok); });
        archive->removeNodes({}, [&](bool ok) { completions << QStringLiteral("remove %1").arg(ok); });
        archive->clean({}, [&](bool ok) { completions << QStringLiteral("clean %1").arg(ok); });
        QTRY_COMPARE(completions.size(), 3);
        QCOMPARE(completions,
                 (QStringList {QStringLiteral("extract 1"), QStringLiteral("remove 1"), QStringLiteral("clean 1")}));
        // mid(1) skips the first recorded call, which was made before these jobs.
        QCOMPARE(archive->calls().mid(1),
                 (QStringList {QStringLiteral("extractAll /one"), QStringLiteral("removeNodes 0"),
                               QStringLiteral("clean 0")}));
    }

    void monitorsSeeUpdatesOnTheMainThreadAndTheEndInJobOrder()
    {
        auto archive = loaded({Entry {QStringLiteral("a"), false, 1}});
        auto extracting = std::make_shared<RecordingMonitor>();
        auto removing = std::make_shared<RecordingMonitor>();
        archive->extractAll(
            QStringLiteral("/one"), [&](bool) { extracting->events << QStringLiteral("completion"); }, extracting);
        archive->removeNodes(
            {}, [&](bool) { removing->events << QStringLiteral("completion"); }, removing);
        // The later job's finish is awaited, which covers every event of the earlier job.
        QTRY_VERIFY(removing->events.contains(QStringLiteral("finish")));

        // The extraction's monitor sees finish before the completion runs, while the removal's
        // sees the completion first; both orders are checked.
        QCOMPARE(extracting->events.mid(extracting->events.size() - 2),
                 (QStringList {QStringLiteral("finish"), QStringLiteral("completion")}));
        QCOMPARE(removing->events.mid(removing->events.size() - 2),
                 (QStringList {QStringLiteral("completion"), QStringLiteral("finish")}));
        QCOMPARE(extracting->fractions.constLast(), 1.0);
        QVERIFY(!extracting->calledOffMainThread && !removing->calledOffMainThread);
    }

    void aCancelFromTheMainThreadReachesTheWorker()
    {
        auto archive = loaded({Entry {QStringLiteral("a"), false, 1}});
        QSemaphore gate;
        // The gate holds the worker until release, so the cancel is made before the job takes any
        // step.
        archive->gate = &gate;
        archive->progressSteps = 1000;
        auto monitor = std::make_shared<RecordingMonitor>();
        bool done = false;
        archive->extractAll(
            QStringLiteral("/one"), [&](bool ok) { done = ok; }, monitor);
        monitor->cancel();
        gate.release();
        QTRY_VERIFY(done); // a cancelled job still reports success
        // The cancel stops the job before its first of 1000 steps.
        QCOMPARE(archive->lastJobSteps(), 0);
    }

    void completionsForAGoneOwnerAreDropped()
    {
        auto archive = loaded({Entry {QStringLiteral("a"), false, 1}});
        auto *window = new QObject;
        // Deleting this owner while the job is held at the gate must cause its completion to be
        // dropped.
        archive->setOwner(window);
        QSemaphore gate;
        archive->gate = &gate;
        bool completed = false;
        archive->extractAll(QStringLiteral("/one"), [&](bool) { completed = true; });
        delete window;
        gate.release();
        // Waits until the job has run all its steps, then 50 ms more so any queued completion
        // would have had time to arrive.
        QTRY_COMPARE(archive->lastJobSteps(), archive->progressSteps);
        QTest::qWait(50);
        QVERIFY(!completed);
    }

    void loadAsyncRunsOnTheQueueAndCompletesOnMain()
    {
        // Built without loaded(), so only loadAsync fills the tree here.
        auto archive = std::make_shared<FakeArchive>(QList<Entry> {Entry {QStringLiteral("a/b"), false, 3}});
        std::optional<bool> result;
        archive->loadAsync([&](bool loaded) { result = loaded; });
        QTRY_VERIFY(result.has_value());
        QVERIFY(*result);
        QCOMPARE(archive->fileCount, 1u);
        QVERIFY(archive->root->find(QStringLiteral("a/b")));
    }
};

QTEST_GUILESS_MAIN(ArchiveTreeTest)
#include "ArchiveTreeTest.moc"
