/*
 * Stress-tests concurrent access to a KLVArchive. The test zips 300 small files with the external
 * zip tool and loads the result. It then starts three jobs together: an asynchronous reload,
 * removal of folder d0/, and a search on a global worker. While they run, the main thread walks
 * the whole tree on every poll until a shared counter shows that all three completions have
 * arrived. At the end it checks that each job succeeded and that the removal took away 30 files.
 */
#include "KLVArchive.h"
#include "ProcessSetup.h"
#include "WritingSupport.h"

#include <QTemporaryDir>

using namespace WritingSupport;

namespace {

// Reads everything a window shows of the current tree, on the main thread.
qint64 readTree(const KLVArchive &archive)
{
    // Every value read is added to a running total, so each read really takes place and leaves a
    // result the test can check.
    qint64 seen = archive.fileCount + archive.folderCount + archive.digest.value_or(QString()).size();
    QList<KLVArchiveNodeRef> pending {archive.root};
    // Depth-first walk with an explicit stack: takeLast pops the newest node and its children are
    // pushed, so each node is visited once.
    while (!pending.isEmpty()) {
        const KLVArchiveNodeRef node = pending.takeLast();
        seen += node->name().value_or(QString()).size() + node->size() + node->columnText("Kind").size();
        if (const auto path = node->path())
            seen += archive.nodeCache.contains(*path) ? 1 : 0;
        pending.append(node->children());
    }
    return seen;
}

} // namespace

// The tree a window reads is never changed by a worker: a listing, a rewrite
// and a search run while the main thread keeps reading (run under the race
// detector by scripts/test.sh --sanitize).
class ArchiveThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ProcessSetup::prepare(); }

    void theMainThreadReadsWhileJobsRun()
    {
        QTemporaryDir scratch;
        const QString source = scratch.filePath("src");
        for (int folder = 0; folder < 10; ++folder)
            for (int file = 0; file < 30; ++file)
                writeFile(QStringLiteral("%1/d%2/f%3.txt").arg(source).arg(folder).arg(file),
                          noise(200, folder * 31 + file));
        const QString zip = scratch.filePath("tree.zip");
        QProcess zipper;
        zipper.setWorkingDirectory(source);
        zipper.start("zip", {"-qr", zip, "."});
        QVERIFY(zipper.waitForFinished());

        const KLVArchive::Ref archive = KLVArchive::open(zip);
        QVERIFY(archive->load());
        // 10 folders of 30 files each give 300 files.
        QCOMPARE(archive->fileCount, 300u);

        // One for each of the three jobs; each completion lowers it once, and the wait ends at
        // zero.
        int pending = 3;
        bool loaded = false;
        archive->loadAsync([&](bool ok) {
            loaded = ok;
            --pending;
        });
        JobEnd removal;
        archive->removeNodes(
            {archive->root->find("d0/")},
            [&](bool ok) {
                removal.completion()(ok);
                --pending;
            },
            removal.monitor);
        // The browser's search: a worker reads the tree it was handed.
        KLVArchiveNodeRef found;
        const KLVArchiveNodeRef searched = archive->root;
        // The root is captured by value so the worker holds its own reference; found and pending
        // are written only inside the block posted back with Dispatch::toMain.
        Dispatch::global([searched, &found, &pending] {
            KLVArchiveNode::SearchOptions options;
            options.pattern = "f1";
            QList<KLVArchiveNodeRef> folders;
            const KLVArchiveNodeRef result = searched->search(options, folders);
            Dispatch::toMain([result, &found, &pending] {
                found = result;
                --pending;
            });
        });

        qint64 reads = 0;
        // qWaitFor runs the event loop between polls, which lets the completions arrive; the tree
        // is read once per poll, for up to 120000 ms.
        QVERIFY(QTest::qWaitFor(
            [&] {
                reads += readTree(*archive);
                return pending == 0;
            },
            120000));
        QVERIFY(reads > 0);
        QVERIFY(loaded && removal.success);
        QVERIFY(found);
        QVERIFY(!archive->root->find("d0/"));
        // Removing d0/ drops its 30 files: 300 - 30 = 270.
        QCOMPARE(archive->fileCount, 270u);
    }
};

QTEST_GUILESS_MAIN(ArchiveThreadsTest)
#include "ArchiveThreadsTest.moc"
