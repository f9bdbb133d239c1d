/*
 * Drives archive browser windows through drag-out and drop-in. The tests check when the selected
 * entries are extracted, how failures, cancels and passwords shape a drag, which mouse moves start
 * a drag rather than a row selection, and when dropped files are added to the archive. Each test
 * builds its archive below the shared temporary folder, opens it with openListed, queues answers
 * to alerts through a ScriptedPresenter, and closes the window at its end. JobAndDragCount watches
 * the events of the whole application, so it is created just before the steps whose sheets or
 * drags it must count.
 */
#include "../archive/WritingSupport.h"
#include "BrowserFixtures.h"
#include "KLVConf.h"
#include "KLVDropItemWorker.h"
#include "KLVEnterPasswordViewController.h"
#include "KLVProgressViewController.h"
#include "ScriptedPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QWindow>

using namespace BrowserFixtures;
using namespace WritingSupport;

namespace {

// Counts, while it exists, the progress sheets shown and the drags that
// ended (each drag is let go of once it ends).
class JobAndDragCount : public QObject
{
public:
    // Filtering on qApp sees the events of every object, not only the window's, so a progress
    // sheet made anywhere in the application is counted.
    JobAndDragCount() { qApp->installEventFilter(this); }

    int sheets = 0;
    int drags = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Counting Show events means a sheet that is hidden and shown again counts twice; the
        // tests expect exactly one Show per extraction job.
        if (event->type() == QEvent::Show && qobject_cast<KLVProgressViewController *>(watched))
            ++sheets;
        // A drag that has finished is queued for deletion, so it is counted only when the event
        // loop gets to that deferred delete; tests wait briefly before they read this count.
        if (event->type() == QEvent::DeferredDelete && qobject_cast<QDrag *>(watched))
            ++drags;
        // Returning false passes every event on unchanged, so counting never alters what the
        // windows receive.
        return false;
    }
};

// Each URL maps to its local path; a non-file URL gives an empty string instead of being dropped,
// so the list keeps the length and order of the URLs.
QStringList localPaths(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls)
        paths << url.toLocalFile();
    return paths;
}

// The data a drag of the window's selection would carry; null when no drag
// would start.
QMimeData *dragOut(KLVArchiveWindowController *window)
{
    return window->viewController()->draggingSessionWillBegin(outlineOf(window));
}

} // namespace

class DragDropTest : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run; every archive and source file the tests make goes below it and is
    // removed with it.
    QTemporaryDir m_dir;

    // Builds a zip holding a folder with a file and a subfolder, plus two top-level files. Entries
    // ending in a slash are folders and carry no contents. It returns an empty string when the zip
    // cannot be made, which each caller checks with QVERIFY before going on.
    QString sampleZip()
    {
        const QString archive = freshFolder(m_dir) + QStringLiteral("/sample.zip");
        if (!makeZip(archive,
                     {{"docs/"},
                      {"docs/a.txt", "alpha"},
                      {"docs/sub/"},
                      {"docs/sub/b.txt", "beta"},
                      {"top.txt", "top"},
                      {"zz.txt", "zz"}}))
            return {};
        return archive;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Each test closes its window at the end; without this, closing the last window would quit
        // the application in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void aDragExtractsTheSelectionOnceWhenTheTargetAsks()
    {
        const QString archive = sampleZip();
        QVERIFY(!archive.isEmpty());
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        JobAndDragCount count;
        // A folder and a file are selected, so the drag must carry the folder's whole subtree
        // (docs/a.txt and docs/sub/b.txt) as well as top.txt.
        selectPaths(window, {"docs/", "top.txt"});
        // The folder that the extracted copies go to. It is read before the drag so the checks
        // below can show that it stays empty until the URLs are asked for.
        const QString previews = *window->viewController()->archive()->previewRoot;

        std::unique_ptr<QMimeData> data(dragOut(window));
        QVERIFY(data);
        // Only a URI list is offered, and at this point nothing has been written: the data is
        // promised, not yet made.
        QCOMPARE(data->formats(), QStringList {"text/uri-list"});
        // Nothing is written while the drag is under way, nor while a target
        // looks at the data with the button still held.
        QVERIFY(filesBelow(previews).isEmpty());
        // The status field is a neutral spot for the press and release, away from the outline's
        // rows, so the selection stays as it is.
        QWidget *status = window->findChild<QWidget *>(QStringLiteral("bottomStatusTextField"));
        const QPoint onStatus = status->mapTo(window, status->rect().center());
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, onStatus);
        // While the left button is held, asking for the URLs gives an empty list and starts no
        // job, so a target that only inspects the data during the drag causes no extraction.
        QVERIFY(data->urls().isEmpty());
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, onStatus);
        QVERIFY(filesBelow(previews).isEmpty());
        QCOMPARE(count.sheets, 0);

        // The first request after the button is up runs one extraction job (one progress sheet).
        // It returns once the copies exist, since they are read right after.
        const QStringList paths = localPaths(data->urls());
        QCOMPARE(count.sheets, 1);
        // One path per selected item, in the order selected here; the folder comes back as a
        // single path, not as one path per file inside it.
        QCOMPARE(paths.size(), 2);
        QCOMPARE(QFileInfo(paths.at(0)).fileName(), QStringLiteral("docs"));
        QCOMPARE(QFileInfo(paths.at(1)).fileName(), QStringLiteral("top.txt"));
        QCOMPARE(readFile(paths.at(0) + QStringLiteral("/a.txt")), QByteArray("alpha"));
        QCOMPARE(readFile(paths.at(0) + QStringLiteral("/sub/b.txt")), QByteArray("beta"));
        QCOMPARE(readFile(paths.at(1)), QByteArray("top"));
        // canonicalPath resolves symbolic links, so the prefix check holds even when the preview
        // root is reached through a link.
        QVERIFY(paths.at(0).startsWith(QDir(previews).canonicalPath()));
        // Asked again, as bytes this time: the same list, no second job.
        QCOMPARE(
            QString::fromUtf8(data->data(QStringLiteral("text/uri-list")))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
            (QStringList {QUrl::fromLocalFile(paths.at(0)).toString(), QUrl::fromLocalFile(paths.at(1)).toString()}));
        // The byte form reuses the list the first request made: the sheet count stays at 1.
        QCOMPARE(count.sheets, 1);
        QVERIFY(presenter.alerts.isEmpty());

        // A later drag writes its copies again, over the earlier ones.
        std::unique_ptr<QMimeData> again(dragOut(window));
        // A new drag runs its own job (the second sheet) and lands on the same paths as the first.
        QCOMPARE(localPaths(again->urls()), paths);
        QCOMPARE(count.sheets, 2);
        window->close();
    }

    void aFailedOrCancelledExtractionHandsOutNoAddresses_data()
    {
        // Two ways the job ends without copies: a write that fails, whose alert the queued
        // first-button answer dismisses, and a cancel from the progress sheet, which raises no
        // alert.
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("alerts");
        QTest::newRow("a copy that cannot be written") << false << 1;
        QTest::newRow("cancelled in the sheet") << true << 0;
    }

    void aFailedOrCancelledExtractionHandsOutNoAddresses()
    {
        QFETCH(bool, cancel);
        QFETCH(int, alerts);
        const QString archive = sampleZip();
        QVERIFY(!archive.isEmpty());
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        const KLVArchive::Ref opened = window->viewController()->archive();
        selectPaths(window, {"docs/", "top.txt"});
        // Starts at zero, so the blocking task below waits in acquire until the timer releases it,
        // after the cancel click.
        QSemaphore busy;
        if (cancel) {
            // The job waits behind another; the person cancels meanwhile.
            opened->taskQueue->async([&busy] { busy.acquire(); });
            // Fires 100 ms later on the GUI thread, while the test is still waiting for the job
            // below; that is why capturing by reference is valid here.
            QTimer::singleShot(100, window, [&] {
                auto *sheet = window->findChild<KLVProgressViewController *>();
                QVERIFY(sheet);
                QTest::mouseClick(sheet->findChild<QAbstractButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
                busy.release();
            });
        } else {
            // A file where the folder's copy must go.
            writeFile(*opened->previewRoot + QStringLiteral("/docs"), "in the way");
            presenter.enqueue(Presenter::firstButtonResponse);
        }
        std::unique_ptr<QMimeData> data(dragOut(window));
        QVERIFY(data);
        // Neither the URL list nor the raw bytes hold anything, so a target gets no paths from a
        // failed or cancelled job.
        QVERIFY(data->urls().isEmpty());
        QVERIFY(data->data(QStringLiteral("text/uri-list")).isEmpty());
        // The alert comes once the target has its answer.
        QTest::qWait(100);
        // 1 for the failed write and 0 for the cancel, as the data rows set.
        QCOMPARE(presenter.alerts.size(), alerts);
        if (alerts)
            QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("Extract failed!"));
        window->close();
    }

    void thePasswordComesBeforeTheDrag()
    {
        const QString folder = freshFolder(m_dir);
        writeFile(folder + QStringLiteral("/src/b.txt"), "beta");
        const QString archive = folder + QStringLiteral("/locked.7z");
        QVERIFY(
            run("sh", {"-c", QStringLiteral("cd '%1/src' && 7zz a -bso0 -pright '%2' b.txt").arg(folder, archive)}));
        KLVConf::settings_auto_try_archive_passwords.setValue(false);
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        // The window opens and lists the entries but still reports that a password is needed.
        QVERIFY(window->viewController()->archiveNeedPassword());
        selectPaths(window, {"b.txt"});
        // Fills the password sheet's field and presses its confirm button; the sheet must already
        // be presented when this runs.
        const auto answerSheet = [&](const QString &password) {
            auto *sheet = window->findChild<KLVEnterPasswordViewController *>();
            QVERIFY(sheet && sheet->isPresented());
            sheet->findChild<QLineEdit *>(QStringLiteral("passwordTextField"))->setText(password);
            QTest::mouseClick(sheet->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        };

        // Refused: no drag, nothing written.
        presenter.enqueue(Presenter::firstButtonResponse);
        // While a password is needed, starting a drag gives null and shows the password sheet
        // instead. The queued answer is for the alert that follows the wrong password.
        QVERIFY(!dragOut(window));
        answerSheet(QStringLiteral("wrong"));
        QVERIFY(QTest::qWaitFor([&] { return presenter.alerts.size() == 1; }));
        QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("Password incorrect!"));
        // A refused password leaves no drop worker behind, and no file is written below the
        // preview root.
        QVERIFY(!window->viewController()->dropWorker());
        QVERIFY(filesBelow(*window->viewController()->archive()->previewRoot).isEmpty());

        // Taken: the next drag goes out at once.
        QVERIFY(!dragOut(window));
        answerSheet(QStringLiteral("right"));
        // The right password is accepted without blocking; the test waits until the archive no
        // longer needs one before it drags.
        QVERIFY(QTest::qWaitFor([&] { return !window->viewController()->archiveNeedPassword(); }));
        std::unique_ptr<QMimeData> data(dragOut(window));
        QVERIFY(data);
        const QList<QUrl> urls = data->urls();
        QCOMPARE(urls.size(), 1);
        QCOMPARE(readFile(urls.constFirst().toLocalFile()), QByteArray("beta"));
        window->close();
    }

    void aVerticalMoveFromAnUnselectedRowSelectsRows_data()
    {
        // A mostly vertical move from an unselected row selects a range, a.txt through d.txt,
        // which makes four rows, and starts no drag. The same distance sideways, or any move from
        // a selected row, starts one drag and leaves one row selected.
        QTest::addColumn<bool>("startSelected");
        QTest::addColumn<bool>("down"); // else across, by as much
        QTest::addColumn<bool>("drags");
        QTest::addColumn<int>("selectedRows");
        QTest::newRow("down from an unselected row") << false << true << false << 4;
        QTest::newRow("across from an unselected row") << false << false << true << 1;
        QTest::newRow("down from a selected row") << true << true << true << 1;
    }

    void aVerticalMoveFromAnUnselectedRowSelectsRows()
    {
        QFETCH(bool, startSelected);
        QFETCH(bool, down);
        QFETCH(bool, drags);
        QFETCH(int, selectedRows);
        const QString archive = freshFolder(m_dir) + QStringLiteral("/rows.zip");
        QVERIFY(makeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"d.txt", "d"}, {"e.txt", "e"}}));
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        if (startSelected)
            selectPaths(window, {"a.txt"});
        const QRect first = outline->visualRect(indexOfPath(modelOf(window), "a.txt"));
        // Three rows down (onto d.txt), or as far across, a little off straight.
        const int distance = first.height() * 3;
        // Two pixels on the other axis keep the path slightly slanted, so the decision must go by
        // the main direction rather than by a perfectly straight line.
        const QPoint move = down ? QPoint(2, distance) : QPoint(distance, 2);
        const QPoint start = outline->viewport()->mapTo(window, first.center());
        QWindow *shown = window->windowHandle();
        JobAndDragCount count;
        QTest::mousePress(shown, Qt::LeftButton, {}, start);
        // The move goes through a point a quarter of the way before it reaches the end, so the
        // view sees more than one motion event.
        QTest::mouseMove(shown, start + move / 4);
        QTest::mouseMove(shown, start + move);
        QTest::mouseRelease(shown, Qt::LeftButton, {}, start + move);
        // Gives the event loop time to deliver a finished drag's deferred delete, which
        // JobAndDragCount counts.
        QTest::qWait(50);
        QCOMPARE(count.drags, drags ? 1 : 0);
        QCOMPARE(outline->selectionModel()->selectedRows().size(), selectedRows);
        window->close();
    }

    void aDropAddsIntoTheFolderUnderTheMouse_data()
    {
        // A folder row or the space below the rows accepts the drop and adds into that folder or
        // the root; a file row refuses it. Cancel in the question leaves the entries as before.
        QTest::addColumn<QString>("over"); // an entry path, or empty for below the rows
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("entries");
        const QStringList before {"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt", "top.txt", "zz.txt"};
        QTest::newRow("folder row, OK") << "docs/sub/" << Presenter::firstButtonResponse << true
                                        << QStringList {"docs/",          "docs/a.txt",       "docs/sub/",
                                                        "docs/sub/b.txt", "docs/sub/new.txt", "top.txt",
                                                        "zz.txt"};
        QTest::newRow("folder row, Cancel") << "docs/" << Presenter::secondButtonResponse << true << before;
        QTest::newRow("file row") << "top.txt" << 0 << false << before;
        QTest::newRow("below the rows, OK")
            << "" << Presenter::firstButtonResponse << true
            << QStringList {"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt", "new.txt", "top.txt", "zz.txt"};
    }

    void aDropAddsIntoTheFolderUnderTheMouse()
    {
        QFETCH(QString, over);
        QFETCH(int, answer);
        QFETCH(bool, accepted);
        QFETCH(QStringList, entries);
        const QString archive = sampleZip();
        QVERIFY(!archive.isEmpty());
        // The dropped file sits beside the archive, outside it, and is named new.txt.
        const QString dropped = QFileInfo(archive).path() + QStringLiteral("/new.txt");
        writeFile(dropped, "new");
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        // Expanded so that docs/sub/ has a visible row to aim at.
        outline->expandAll();
        QWidget *rows = outline->viewport();
        // The empty-space case presses 20 pixels in and 5 above the viewport's bottom, which
        // assumes the viewport is taller than the six expanded rows.
        const QPoint at = over.isEmpty() ? QPoint(20, rows->height() - 5)
                                         : outline->visualRect(indexOfPath(modelOf(window), over)).center();

        QMimeData data;
        // A second URL that is not a local file goes along; only the local file shows up in the
        // question's informative text.
        data.setUrls({QUrl::fromLocalFile(dropped), QUrl(QStringLiteral("https://example.org/skipped.txt"))});
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(rows, &enter);
        // The enter event alone settles acceptance: a copy over a folder row or below the rows,
        // ignore over a file row.
        QCOMPARE(enter.dropAction(), accepted ? Qt::CopyAction : Qt::IgnoreAction);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::NoButton, {});
        QApplication::sendEvent(rows, &drop);
        QCOMPARE(drop.isAccepted(), accepted);
        // The question comes after the drop has been answered.
        QVERIFY(presenter.alerts.isEmpty());
        if (accepted) {
            presenter.enqueue(answer);
            // The answer is queued only now; the question appears later, from the event loop, once
            // the drop event has returned.
            QVERIFY(QTest::qWaitFor([&] { return presenter.alerts.size() == 1; }));
            QCOMPARE(presenter.alerts.constFirst().message,
                     QStringLiteral("Are you sure you want to append files to this archive?"));
            QCOMPARE(presenter.alerts.constFirst().informativeText, dropped);
            QCOMPARE(presenter.alerts.constFirst().buttonTitles, (QStringList {"OK", "Cancel"}));
            // Only OK starts the append job, which the test waits for before reading the entries
            // back.
            if (answer == Presenter::firstButtonResponse)
                QVERIFY(waitForJob(window));
        }
        // Gives the refused and cancelled cases time to show that the archive stays as before.
        QTest::qWait(50);
        QCOMPARE(entriesOf(archive), entries);
        QCOMPARE(presenter.alerts.size(), accepted ? 1 : 0);
        window->close();
    }

    void dropsOntoArchivesThatCannotChangeAreRefused()
    {
        const QString folder = freshFolder(m_dir);
        writeFile(folder + QStringLiteral("/src/a.txt"), "a");
        // A 7z archive made with default options, which this test expects the window to refuse to
        // add to.
        QVERIFY(run(QStringLiteral("7zz"), {"a", "-bso0", folder + QStringLiteral("/a.7z"), folder + "/src/a.txt"}));
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(folder + QStringLiteral("/a.7z"));
        QVERIFY(window);
        QWidget *rows = outlineOf(window)->viewport();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/src/a.txt"))});
        const QPoint below(20, rows->height() - 5);
        QDropEvent drop(below, Qt::CopyAction, &data, Qt::NoButton, {});
        QApplication::sendEvent(rows, &drop);
        // Refused outright, with no question asked afterwards.
        QVERIFY(!drop.isAccepted());
        QTest::qWait(50);
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }
};

QTEST_MAIN(DragDropTest)
#include "DragDropTest.moc"
