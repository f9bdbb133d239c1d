/*
 * Checks an archive window whose tree has been rebuilt after a rewrite, a change of name encoding
 * or a find-bar search: the selection must keep only nodes of the new tree, and actions must work
 * on what is shown selected. Each case makes its archive in a fresh folder and opens a listed
 * window. It queues the presenter's answers before clicking a button, then waits for the job's
 * progress sheet and for the relisting. It then checks the rows, the selected nodes, the buttons,
 * bsdtar's listing of the archive and how many alerts were shown.
 */
#include "../archive/WritingSupport.h"
#include "BrowserFixtures.h"
#include "KLVEncoding.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

using namespace BrowserFixtures;
using namespace WritingSupport;

namespace {

// Unlike click, this does not require the button to be enabled, so it can also assert that a
// button is off.
bool enabled(const QWidget *window, const char *name)
{
    return window->findChild<QAbstractButton *>(QString::fromLatin1(name))->isEnabled();
}

// The paths of the rows the outline has selected, sorted.
QStringList selectedRowPaths(const KLVArchiveWindowController *window)
{
    QStringList paths;
    // Paths come from the model's nodes, not from row text, so they keep their trailing "/" and
    // match the paths given to selectPaths; a node without a path counts as "".
    for (const QModelIndex &index : outlineOf(window)->selectionModel()->selectedRows())
        paths << modelOf(window)->nodeAt(index)->path().value_or(QString());
    paths.sort();
    return paths;
}

// Whether every selected node is the node the shown tree holds at its path.
bool selectionBelongsToTheShownTree(const KLVArchiveWindowController *window)
{
    const KLVArchiveViewController *browser = window->viewController();
    // This compares node pointers. A node left over from the old tree fails even when the new tree
    // has a row at the same path, because that row holds a different node.
    for (const KLVArchiveNodeRef &node : browser->selectedItems()) {
        const QModelIndex row = indexOfPath(modelOf(window), node->path().value_or(QString()));
        if (!row.isValid() || modelOf(window)->nodeAt(row) != node.data())
            return false;
    }
    return true;
}

bool waitForTree(const KLVArchiveWindowController *window)
{
    // listingContent stays true while the tree is being rebuilt after a job or an encoding change.
    return QTest::qWaitFor([window] { return !window->viewController()->listingContent(); }, 60000);
}

ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    // Returns 0 when stat fails. A changed inode shows that a new file has taken the archive's
    // name, not that the old file was written in place.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

// The archive window after its tree was replaced: by a rewrite, another name
// encoding, or the find bar. What is shown selected is what is acted on.
class ChangedTreeTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Closing one case's window must not quit the application before the later cases run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void afterAddingTheSelectedFolderIsSelectedInTheNewTree()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/proj.zip");
        QVERIFY(makeZip(archive,
                        {{"proj/"}, {"proj/docs/"}, {"proj/docs/a.txt", "a"}, {"proj/b.txt", "b"}, {"c.txt", "c"}}));
        writeFile(folder + QStringLiteral("/one.txt"), "1");
        writeFile(folder + QStringLiteral("/two.txt"), "2");
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        selectPaths(window, {"proj/docs/"});
        presenter.enqueue(QStringList {folder + QStringLiteral("/one.txt"), folder + QStringLiteral("/two.txt")});
        // The queued file list answers the add dialog, and the files go into the selected folder
        // proj/docs/.
        click(window, "addActionButton");
        QVERIFY(waitForJob(window));
        // The job's sheet can go away before the rewritten tree is listed, so this waits for the
        // added file's row and then for the listing to end.
        QVERIFY(QTest::qWaitFor([&] { return indexOfPath(modelOf(window), "proj/docs/one.txt").isValid(); }));
        QVERIFY(waitForTree(window));

        // The folder is selected, shown and acted on in the new tree.
        QCOMPARE(browser->root(), browser->archive()->root);
        // The selection is carried to the new tree by path: proj/docs/ is still the only selected
        // row, and its parent stays expanded.
        QCOMPARE(selectedRowPaths(window), QStringList {"proj/docs/"});
        QCOMPARE(browser->selectedItems().size(), 1);
        QVERIFY(selectionBelongsToTheShownTree(window));
        QVERIFY(outlineOf(window)->isExpanded(indexOfPath(modelOf(window), "proj/")));
        QVERIFY(statusOf(window).endsWith(QStringLiteral("(1 Folders)")));
        QVERIFY(enabled(window, "removeActionButton"));

        // Removing it removes what is shown selected, and nothing is left selected.
        presenter.enqueue(Presenter::firstButtonResponse);
        // The queued first-button answer confirms removal; that confirmation is the one alert
        // counted at the end.
        click(window, "removeActionButton");
        QVERIFY(waitForJob(window));
        QCOMPARE(entriesOf(archive), (QStringList {"c.txt", "proj/", "proj/b.txt"}));
        QVERIFY(QTest::qWaitFor([&] { return !indexOfPath(modelOf(window), "proj/docs/").isValid(); }));
        QVERIFY(waitForTree(window));
        QVERIFY(browser->selectedItems().isEmpty());
        QVERIFY(selectedRowPaths(window).isEmpty());
        QVERIFY(!enabled(window, "removeActionButton") && !enabled(window, "extractActionButton"));
        QCOMPARE(presenter.alerts.size(), 1);
        window->close();
    }

    void anotherEncodingKeepsOnlyTheSelectedNamesItLeavesAlone()
    {
        const QString folder = freshFolder(m_dir);
        // Swapping the four bytes "CAFE" for the one-byte Latin-1 "café" keeps the length, so the
        // zip's offsets stay valid. The name is left without the UTF-8 flag, so how it reads
        // depends on the encoding chosen.
        const QString archive = folder + QStringLiteral("/legacy.zip");
        // A name stored as Latin-1 bytes without the UTF-8 flag.
        QVERIFY(run(QStringLiteral("python3"),
                    {"-c",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.writestr('plain.txt', b'p')\n"
                     "    z.writestr('CAFE.txt', b'c')\n"
                     "data = open(sys.argv[1], 'rb').read().replace(b'CAFE', 'caf\\xe9'.encode('latin-1'))\n"
                     "open(sys.argv[1], 'wb').write(data)\n",
                     archive}));
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        auto *encodings = window->findChild<QComboBox *>(QStringLiteral("textEncodingButton"));
        // setCurrentIndex alone does not emit activated, so the signal is emitted by hand as a
        // user's choice would, and then the relisting is awaited.
        const auto choose = [&](KLVEncoding encoding) {
            const int index = encodings->findText(label(encoding));
            QVERIFY(index >= 0);
            encodings->setCurrentIndex(index);
            emit encodings->activated(index);
            QVERIFY(waitForTree(window));
        };
        choose(KLVEncoding::iso_latin_1);
        selectPaths(window, {"plain.txt", QStringLiteral("caf\u00e9.txt")});

        // In the DOS code page the accented name reads otherwise.
        choose(KLVEncoding::dos_latin_us);
        QVERIFY(indexOfPath(modelOf(window), QStringLiteral("caf\u0398.txt")).isValid());
        // plain.txt reads the same in both encodings and stays selected, while byte 0xE9 now names
        // a different node, "cafΘ.txt", which is dropped from the selection.
        QCOMPARE(selectedRowPaths(window), QStringList {"plain.txt"});
        QCOMPARE(browser->selectedItems().size(), 1);
        QVERIFY(selectionBelongsToTheShownTree(window));

        // With nothing left selected, the actions on a selection are off.
        selectPaths(window, {QStringLiteral("caf\u0398.txt")});
        // Going back to Latin-1 renames the only selected node, so nothing stays selected and no
        // alert is expected.
        choose(KLVEncoding::iso_latin_1);
        QVERIFY(browser->selectedItems().isEmpty());
        QVERIFY(!enabled(window, "removeActionButton") && !enabled(window, "extractActionButton"));
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }

    void aFolderOfASearchResultStandsForWhatItShows()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/pictures.zip");
        QVERIFY(makeZip(archive,
                        {{"images/"},
                         {"images/photo1.jpg", "1"},
                         {"images/photo2.jpg", "2"},
                         {"images/draw.svg", "<svg/>"},
                         {"photo_top.jpg", "t"},
                         {"notes.txt", "n"}}));
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        // Shows the find bar; the typed "pho" filters the tree, so images/ shows only the two
        // photos and hides draw.svg.
        browser->startSearch();
        auto *field = window->findChild<QLineEdit *>(QStringLiteral("searchTextField"));
        QTest::keyClicks(field, QStringLiteral("pho"));
        QVERIFY(QTest::qWaitFor([&] { return !browser->searching(); }));
        QCOMPARE(rowNames(modelOf(window), indexOfPath(modelOf(window), "images/")),
                 (QStringList {"photo1.jpg", "photo2.jpg"}));
        // The selected folder is the search result's images/, which shows only the matching
        // photos.
        selectPaths(window, {"images/"});

        // Extracting the folder writes the photos shown in it.
        const QString destination = folder + QStringLiteral("/out");
        QDir().mkpath(destination);
        presenter.enqueue(QStringList {destination});
        click(window, "extractActionButton");
        QVERIFY(waitForJob(window));
        // Only the photos shown are written, under a folder named after the archive; draw.svg is
        // left out.
        QCOMPARE(filesBelow(destination), (QStringList {"pictures/photo1.jpg", "pictures/photo2.jpg"}));

        // Removing it removes them, and leaves the drawing the search hid.
        presenter.enqueue(Presenter::firstButtonResponse);
        click(window, "removeActionButton");
        QVERIFY(waitForJob(window));
        // Removing the folder deletes only the shown entries; images/ itself stays because
        // draw.svg is still in it.
        QCOMPARE(entriesOf(archive), (QStringList {"images/", "images/draw.svg", "notes.txt", "photo_top.jpg"}));

        // The find bar searches the new tree.
        QVERIFY(QTest::qWaitFor([&] { return !browser->listingContent() && !browser->searching(); }));
        // The query survives the rewrite, and in the new tree only photo_top.jpg matches, at the
        // top level.
        QCOMPARE(field->text(), QStringLiteral("pho"));
        QCOMPARE(rowNames(modelOf(window)), QStringList {"photo_top.jpg"});
        QVERIFY(browser->selectedItems().isEmpty());
        QCOMPARE(presenter.alerts.size(), 1);
        window->close();
    }

    void aCancelAfterTheNewArchiveIsInPlaceComesTooLate()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/many.zip");
        // Enough entries that the job is still busy with its new tree when
        // the new archive takes the old one's name.
        QVERIFY(makeZip(archive, {{"victim.txt", "v"}}, {}, 20, 1000));
        // The archive holds victim.txt plus 20 × 1000 = 20000 generated entries, which keeps the
        // job busy building its new tree.
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        selectPaths(window, {"victim.txt"});
        const ino_t before = inodeOf(archive);
        presenter.enqueue(Presenter::firstButtonResponse);
        click(window, "removeActionButton");
        // The sheet must already exist right after the click, since no event loop runs before the
        // cancel.
        auto *sheet = window->findChild<KLVProgressViewController *>();
        QVERIFY(sheet);
        // The main thread waits for the new archive without taking events, so
        // the cancel lands before the job's end can reach the window.
        QElapsedTimer waited;
        waited.start();
        // A busy wait that takes no events, so the job's end cannot reach the window before the
        // cancel.
        while (inodeOf(archive) == before && waited.elapsed() < 60000)
            QThread::usleep(50);
        QVERIFY(inodeOf(archive) != before);
        sheet->onCancelClicked();

        QVERIFY(QTest::qWaitFor([&] { return !window->findChild<KLVProgressViewController *>(); }, 60000));
        QVERIFY(waitForTree(window));
        QVERIFY(!entriesOf(archive).contains(QStringLiteral("victim.txt")));
        // The cancel comes after the new archive is in place, so the job counts as finished and
        // victim.txt stays removed.
        QVERIFY(!browser->archive()->lastJobCancelled());
        QCOMPARE(browser->root(), browser->archive()->root);
        QVERIFY(!indexOfPath(modelOf(window), "victim.txt").isValid());
        // Only the 20 generated folders remain at the top level.
        QCOMPARE(modelOf(window)->rowCount(), 20);
        QCOMPARE(presenter.alerts.size(), 1);
        window->close();
    }
};

// Creates the application and runs the private slots in the order they are declared.
QTEST_MAIN(ChangedTreeTest)
#include "ChangedTreeTest.moc"
