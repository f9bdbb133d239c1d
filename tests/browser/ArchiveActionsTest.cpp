/*
 * Drives archive windows through their toolbar buttons, keys and sheets, then checks the files on
 * disk, the archive's entries, the outline model and what was asked of the user. ScriptedPresenter
 * answers open panels and alerts from answers queued before each action and records every request.
 * RecordingDesktop records the URLs a window asks to open instead of opening them. State shared
 * between tests is the KLVConf settings and the Trash folder, and init resets both. Each test
 * works in its own folder inside m_dir.
 */
#include "../archive/WritingSupport.h"
#include "BrowserFixtures.h"
#include "KLVCleanArchiveViewController.h"
#include "KLVConf.h"
#include "KLVEncoding.h"
#include "KLVProgressViewController.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QProgressBar>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <optional>

using namespace BrowserFixtures;
using namespace WritingSupport;

namespace {

// Looks the button up by object name anywhere below the window; it gives null for an unknown name,
// and callers dereference the result at once.
QAbstractButton *buttonOf(const QWidget *window, const char *name)
{
    return window->findChild<QAbstractButton *>(QString::fromLatin1(name));
}

// The window an alert or panel belongs to.
const QWidget *ownerWindow(const QPointer<const QObject> &owner)
{
    // QPointer clears itself when its object is destroyed, so data() then gives null and the cast
    // gives null too. A non-widget owner also yields nullptr. Taking window() lets a panel owned
    // by any child widget compare equal to its top-level window.
    const auto *widget = qobject_cast<const QWidget *>(owner.data());
    return widget ? widget->window() : nullptr;
}

QString trashFolder()
{
    // The files folder receives what was moved to the Trash; init deletes its parent so the
    // records kept beside it go as well.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
}

} // namespace

class ArchiveActionsTest : public QObject
{
    Q_OBJECT

private:
    // Root of every test's folders; QTemporaryDir deletes it and its contents when the test object
    // is destroyed.
    QTemporaryDir m_dir;

    // A small archive in a fresh folder, with extracting everything set to
    // move it to the Trash and close the window; empty when not made.
    QString archiveToTrashAndClose()
    {
        // Both settings are read when the job ends, so they must be set before the click; init
        // turns them off again for the next test.
        KLVConf::settings_remove_archive_after_decompressed.setValue(true);
        KLVConf::settings_exit_after_extracted_all.setValue(true);
        // An empty string signals that makeZip failed, and callers check it with QVERIFY.
        const QString archive = freshFolder(m_dir) + QStringLiteral("/sample.zip");
        return makeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}}) ? archive : QString();
    }

    // big.zip in the folder: big.bin (3 MiB that do not compress) and
    // small.txt, stored; empty when not made.
    static QString bigAndSmallZip(const QString &folder)
    {
        // 3 << 20 is 3,145,728 bytes. That is more than the 1 << 20 (1 MiB) FileSizeLimit that the
        // removal tests set, so rewriting an archive that keeps big.bin cannot fit under the
        // limit.
        writeFile(folder + QStringLiteral("/src/big.bin"), noise(3 << 20, 3));
        writeFile(folder + QStringLiteral("/src/small.txt"), "small");
        // zip runs inside src, so the entries are named big.bin and small.txt without a folder; -0
        // stores them and -q keeps zip quiet.
        return run(QStringLiteral("sh"),
                   {"-c", QStringLiteral("cd '%1/src' && zip -q -0 ../big.zip big.bin small.txt").arg(folder)})
            ? folder + QStringLiteral("/big.zip")
            : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Some tests close windows, and with this left on, closing the last one would quit the
        // application in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        // Its records too, so that trashed names are not made unique.
        QDir(QFileInfo(trashFolder()).path()).removeRecursively();
        // Runs before each test function, so a setting turned on by one test does not carry into
        // the next.
        KLVConf::settings_exit_after_extracted_all.setValue(false);
        KLVConf::settings_remove_archive_after_decompressed.setValue(false);
    }

    void extractingTheSelectionDropsTheSharedTopFolder_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("written");
        // Both selected items lie under proj, so proj is dropped and they land under sample, the
        // archive's name without its suffix.
        QTest::newRow("a file and a folder below one top folder")
            << QStringList {"proj/a.txt", "proj/sub/"} << QStringList {"sample/a.txt", "sample/sub/b.txt"};
        // A single deep file loses its whole folder path: proj/sub/b.txt is written as
        // sample/b.txt.
        QTest::newRow("one deep file") << QStringList {"proj/sub/b.txt"} << QStringList {"sample/b.txt"};
        // No folder is shared by proj/c.txt and top.txt, so both keep their full paths.
        QTest::newRow("entries of two top levels")
            << QStringList {"proj/c.txt", "top.txt"} << QStringList {"sample/proj/c.txt", "sample/top.txt"};
    }

    void extractingTheSelectionDropsTheSharedTopFolder()
    {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, written);
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/sample.zip");
        QVERIFY(makeZip(archive,
                        {{"proj/"},
                         {"proj/a.txt", "a"},
                         {"proj/sub/"},
                         {"proj/sub/b.txt", "b"},
                         {"proj/c.txt", "c"},
                         {"top.txt", "t"}}));
        // Made before the window opens, so the window's panels and alerts go to it.
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        selectPaths(window, selected);
        const QString destination = folder + QStringLiteral("/out");
        QDir().mkpath(destination);
        // Answers the destination panel that Extract opens.
        presenter.enqueue(QStringList {destination});
        click(window, "extractActionButton");
        QVERIFY(waitForJob(window));
        QCOMPARE(presenter.openPanels.size(), 1);
        QCOMPARE(presenter.openPanels.constFirst().message, QStringLiteral("Choose destination of files extracting"));
        // The panel offers folders only, not files.
        QVERIFY(!presenter.openPanels.constFirst().canChooseFiles);
        // The panel is the window's own.
        QCOMPARE(ownerWindow(presenter.openPanels.constFirst().owner), window);
        // filesBelow lists the files under the destination, and here they match the row's written
        // paths.
        QCOMPARE(filesBelow(destination), written);
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }

    void extractingEverythingBesideAReadOnlyArchiveAsksForAFolder()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/sample.zip");
        QVERIFY(makeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}}));
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        const QString elsewhere = folder + QStringLiteral("/elsewhere");
        QDir().mkpath(elsewhere);
        // Every folder except elsewhere now reports as not writable, including the archive's own
        // folder. That makes Extract All ask where to write instead of writing beside the archive.
        window->viewController()->isWritableFolder
            = [elsewhere](const QString &path) { return QDir(path) == QDir(elsewhere); };

        // Cancelling the panel does nothing.
        presenter.enqueue(QStringList());
        click(window, "extractAllActionButton");
        // An empty answer cancels the panel. The test waits until it is used, then gives 100 ms
        // for a job to appear, and no progress sheet may show.
        QVERIFY(QTest::qWaitFor([&] { return presenter.allAnswersUsed(); }));
        QTest::qWait(100);
        QVERIFY(!window->findChild<KLVProgressViewController *>());

        presenter.enqueue(QStringList {elsewhere});
        click(window, "extractAllActionButton");
        QVERIFY(waitForJob(window));
        // Two panels in all, the cancelled one and this one.
        QCOMPARE(presenter.openPanels.size(), 2);
        QCOMPARE(presenter.openPanels.constLast().message, QStringLiteral("Select target path"));
        QCOMPARE(filesBelow(elsewhere), (QStringList {"sample/a.txt", "sample/b.txt"}));
        // The archive stays because init turned off moving it to the Trash.
        QVERIFY(QFileInfo::exists(archive));
        window->close();
    }

    void extractingEverythingCanTrashEveryVolumeAndClose_data()
    {
        QTest::addColumn<bool>("exitAfterwards");
        QTest::newRow("window stays") << false;
        QTest::newRow("window closes") << true;
    }

    void extractingEverythingCanTrashEveryVolumeAndClose()
    {
        QFETCH(bool, exitAfterwards);
        KLVConf::settings_remove_archive_after_decompressed.setValue(true);
        KLVConf::settings_exit_after_extracted_all.setValue(exitAfterwards);
        const QString folder = freshFolder(m_dir);
        writeFile(folder + QStringLiteral("/src/data.bin"), noise(200000, 7));
        // -s 64k splits the stored data into 65,536-byte volumes. 200,000 bytes fill three of them
        // (196,608 bytes) with the rest in a fourth, which gives split.z01 to split.z03 plus
        // split.zip, the four listed below.
        QVERIFY(run(QStringLiteral("sh"),
                    {"-c", QStringLiteral("cd '%1/src' && zip -q -0 -s 64k ../split.zip data.bin").arg(folder)}));
        const QStringList volumes {folder + "/split.z01", folder + "/split.z02", folder + "/split.z03",
                                   folder + "/split.zip"};
        for (const QString &volume : volumes)
            QVERIFY2(QFileInfo::exists(volume), qPrintable(volume));

        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        QPointer<KLVArchiveWindowController> window = openListed(folder + QStringLiteral("/split.zip"));
        QVERIFY(window);
        // The archive knows all four volumes, not only the split.zip it was opened from.
        QCOMPARE(window->viewController()->archive()->paths->size(), volumes.size());
        click(window, "extractAllActionButton");
        // The test waits up to 60 s for split.zip, the volume it opened, to leave the folder.
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(volumes.constLast()); }, 60000));
        // A single file is extracted beside the archive under its own name.
        QCOMPARE(sha256(folder + QStringLiteral("/data.bin")), sha256(folder + QStringLiteral("/src/data.bin")));
        for (const QString &volume : volumes) {
            QVERIFY(!QFileInfo::exists(volume));
            // Each volume keeps its own name in the Trash, since init emptied the Trash and its
            // records.
            QVERIFY(QFileInfo::exists(trashFolder() + u'/' + QFileInfo(volume).fileName()));
        }
        QVERIFY(presenter.alerts.isEmpty());
        // qWaitFor is true only when the window is destroyed within 2 s, so the row that keeps the
        // window also proves it stayed that long.
        QCOMPARE(QTest::qWaitFor([&] { return !window; }, 2000), exitAfterwards);
        if (window)
            window->close();
    }

    // The move runs on a worker; a volume it could not move is named, and the
    // window stays even when it was to close.
    void aVolumeLeftOutOfTheTrashIsNamedAndTheWindowStays()
    {
        const QString archive = archiveToTrashAndClose();
        QVERIFY(!archive.isEmpty());
        ScriptedPresenter presenter;
        // Dismisses the failure alert.
        presenter.enqueue(Presenter::firstButtonResponse);
        RecordingDesktop desktop;
        QPointer<KLVArchiveWindowController> window = openListed(archive);
        QVERIFY(window);
        // Written on the worker that runs the move and read here, so it is atomic.
        std::atomic<QThread *> trashedOn {nullptr};
        // Returning every volume it was handed makes the job treat them all as not moved, so the
        // alert names the single archive.
        window->viewController()->trash = [&trashedOn](const QStringList &volumes) {
            trashedOn = QThread::currentThread();
            return volumes;
        };
        click(window, "extractAllActionButton");
        QVERIFY(QTest::qWaitFor([&] { return !presenter.alerts.isEmpty(); }, 10000));
        QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("The archive could not be moved to the Trash."));
        QCOMPARE(presenter.alerts.constFirst().informativeText, archive);
        // The hook ran, and on a thread other than the test's.
        QVERIFY(trashedOn.load() && trashedOn.load() != QThread::currentThread());
        // Gives a close that should not happen 200 ms to happen before the window is checked.
        QTest::qWait(200);
        QVERIFY(window);
        QVERIFY(QFileInfo::exists(archive));
        window->close();
    }

    void aCancelledExtractionTrashesNothing()
    {
        const QString archive = archiveToTrashAndClose();
        QVERIFY(!archive.isEmpty());
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        QPointer<KLVArchiveWindowController> window = openListed(archive);
        QVERIFY(window);
        // The archive's queue is busy, so the extraction waits behind it.
        QSemaphore busy;
        // No permit is free, so this task blocks the archive's queue until the release below. The
        // extraction queues behind it and is cancelled before it can start.
        window->viewController()->archive()->taskQueue->async([&busy] { busy.acquire(); });
        click(window, "extractAllActionButton");
        // The sheet is already there when the click returns, with the job still waiting in the
        // queue.
        auto *sheet = window->findChild<KLVProgressViewController *>();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->findChild<QAbstractButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        busy.release();
        // The test waits for the sheet to go while the window stays.
        QVERIFY(QTest::qWaitFor([&] { return window && !window->findChild<KLVProgressViewController *>(); }, 10000));
        QTest::qWait(200);
        QVERIFY(window);
        QVERIFY(QFileInfo::exists(archive));
        // Nothing was trashed: the Trash folder is missing or holds nothing.
        QVERIFY(!QFileInfo::exists(trashFolder()) || QDir(trashFolder()).isEmpty());
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }

    void addingWithAFolderSelectedPutsTheFilesIntoIt()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/sample.zip");
        QVERIFY(makeZip(archive, {{"docs/"}, {"docs/readme.txt", "r"}, {"a.txt", "a"}}));
        writeFile(folder + QStringLiteral("/new.txt"), "new");
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        // With a folder selected, the added file goes into that folder instead of the root.
        selectPaths(window, {"docs/"});
        presenter.enqueue(QStringList {folder + QStringLiteral("/new.txt")});
        click(window, "addActionButton");
        QVERIFY(waitForJob(window));
        QCOMPARE(presenter.openPanels.constFirst().message, QStringLiteral("Select files to add"));
        QCOMPARE(ownerWindow(presenter.openPanels.constFirst().owner), window);
        // docs/new.txt joins the entries, and the other entries are unchanged.
        QCOMPARE(entriesOf(archive), (QStringList {"a.txt", "docs/", "docs/new.txt", "docs/readme.txt"}));
        // The outline shows the archive as it now is.
        QVERIFY(QTest::qWaitFor([&] { return indexOfPath(modelOf(window), "docs/new.txt").isValid(); }));
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }

    // Cancel of an add asks the rewrite to stop; the window stays busy under
    // its sheet until the rewrite has ended and its temporary file is gone,
    // and the archive is as it was.
    void aCancelledAddKeepsTheWindowBusyUntilItHasEnded()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/sample.zip");
        QVERIFY(makeZip(archive, {{"a.txt", "a"}}));
        // Hash of the untouched archive, compared after the cancel.
        const QByteArray before = sha256(archive);
        // Zeros that take no room on the disk and long to compress.
        const QString large = folder + QStringLiteral("/large.bin");
        writeFile(large, "");
        // qint64(4) << 30 is 4,294,967,296 bytes; written as int, the shift would overflow 32
        // bits. Resizing an empty file adds zeros without writing them.
        QVERIFY(QFile::resize(large, qint64(4) << 30));
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        presenter.enqueue(QStringList {large});
        click(window, "addActionButton");
        QPointer<KLVProgressViewController> sheet;
        // The assignment inside the lambda keeps the sheet once it appears; QPointer then goes
        // null when the sheet is destroyed.
        QVERIFY(QTest::qWaitFor([&] { return sheet = window->findChild<KLVProgressViewController *>(); }, 10000));
        const auto *progress = sheet->findChild<QProgressBar *>(QStringLiteral("progressIndicator"));
        // Progress above 0 means the rewrite is underway, so the cancel lands in the middle of it.
        // A null sheet means the add ended first, which the next line reports.
        QVERIFY(QTest::qWaitFor([&] { return !sheet || progress->value() > 0; }, 60000));
        QVERIFY2(sheet, "the add ended before it could be cancelled");
        QTest::mouseClick(sheet->findChild<QAbstractButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        // The temporary files start with a dot, so QDir::Hidden is needed to list them.
        const auto temporaries
            = [&] { return QDir(folder).entryList({QStringLiteral(".pelkor-*")}, QDir::Files | QDir::Hidden); };
        // The order matters: the temporaries must be gone while the sheet still shows. If the
        // sheet goes first, the next check fails.
        QVERIFY(QTest::qWaitFor([&] { return !sheet || temporaries().isEmpty(); }, 60000));
        QVERIFY2(sheet, "the sheet closed while the rewrite still wrote");
        QVERIFY(QTest::qWaitFor([&] { return !sheet; }, 60000));
        // The cancelled rewrite left the archive byte for byte as it was.
        QCOMPARE(sha256(archive), before);
        QVERIFY(temporaries().isEmpty());
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }

    void removingNeedsConfirmationAndAFailureIsShown()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = bigAndSmallZip(folder);
        QVERIFY(!archive.isEmpty());
        const QByteArray before = sha256(archive);
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        selectPaths(window, {"small.txt"});

        // Cancel in the confirmation leaves the archive alone.
        presenter.enqueue(Presenter::secondButtonResponse);
        click(window, "removeActionButton");
        QCOMPARE(presenter.alerts.constLast().message,
                 QStringLiteral("Are you sure you want to remove the selected items?"));
        QCOMPARE(presenter.alerts.constLast().buttonTitles, (QStringList {"Remove", "Cancel"}));
        // Cancel is the default button, so Return alone does not remove anything.
        QCOMPARE(presenter.alerts.constLast().defaultTitle, QStringLiteral("Cancel"));
        QCOMPARE(presenter.alerts.constLast().informativeText,
                 QStringLiteral("small.txt will be removed from the archive."));
        // Cancelling started no job.
        QVERIFY(!window->findChild<KLVProgressViewController *>());
        QCOMPARE(sha256(archive), before);

        // A full disk while rewriting: the failure is shown, the original kept.
        presenter.enqueue(Presenter::firstButtonResponse);
        presenter.enqueue(Presenter::firstButtonResponse);
        {
            // Held in this block so that the later removal has room. The rewrite would keep the 3
            // MiB big.bin, which is over the 1 MiB limit.
            FileSizeLimit limit(1 << 20);
            click(window, "removeActionButton");
            QVERIFY(waitForJob(window));
        }
        // Three alerts so far: the cancelled confirmation, the confirmed one, and the failure.
        QCOMPARE(presenter.alerts.size(), 3);
        QCOMPARE(presenter.alerts.constLast().message, QStringLiteral("Operation failed!"));
        // The failure belongs to the archive's window, not to the closing progress sheet.
        QCOMPARE(ownerWindow(presenter.alerts.constLast().owner), window);
        QCOMPARE(sha256(archive), before);
        // After a failure, small.txt is still selected.
        QCOMPARE(window->viewController()->selectedItems().size(), 1);

        // Confirmed with room to write: the entry goes.
        presenter.enqueue(Presenter::firstButtonResponse);
        click(window, "removeActionButton");
        QVERIFY(waitForJob(window));
        QCOMPARE(entriesOf(archive), QStringList {"big.bin"});
        QVERIFY(QTest::qWaitFor([&] { return !indexOfPath(modelOf(window), "small.txt").isValid(); }));
        // A successful removal leaves nothing selected.
        QVERIFY(window->viewController()->selectedItems().isEmpty());
        window->close();
    }

    // Two windows on one archive: what one removes goes from the other's rows
    // too, as the file on disk changed under it.
    void anotherWindowOnTheArchiveFollowsItsRewrite()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = bigAndSmallZip(folder);
        QVERIFY(!archive.isEmpty());
        ScriptedPresenter presenter;
        QPointer<KLVArchiveWindowController> first = openListed(archive);
        // A second window on the same file, listed before the first one changes it.
        QPointer<KLVArchiveWindowController> second = openListed(archive);
        QVERIFY(first && second);
        QVERIFY(indexOfPath(modelOf(second), "small.txt").isValid());
        selectPaths(first, {"small.txt"});
        presenter.enqueue(Presenter::firstButtonResponse);
        click(first, "removeActionButton");
        QVERIFY(waitForJob(first));
        QCOMPARE(entriesOf(archive), QStringList {"big.bin"});
        // The second window relists, and when listingContent is false its rows reflect the
        // rewritten file.
        QTRY_VERIFY_WITH_TIMEOUT(
            !second->viewController()->listingContent() && !indexOfPath(modelOf(second), "small.txt").isValid(), 60000);
        // The entry that stayed is still shown.
        QVERIFY(indexOfPath(modelOf(second), "big.bin").isValid());
        first->close();
        second->close();
    }

    // Every failure alert of the window carries the job's own reason: a
    // removal on a full disk, or after the archive was deleted, moved or
    // replaced on disk since the window opened it, and an extraction of the
    // selection into a folder that cannot be made.
    void everyFailureSaysWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full disk") << "full disk"
                                   << "There is not enough space on the disk.";
        QTest::newRow("deleted") << "deleted"
                                 << "it was moved or deleted.";
        QTest::newRow("moved") << "moved"
                               << "it was moved or deleted.";
        QTest::newRow("replaced") << "replaced"
                                  << "it was replaced or damaged.";
        // The reason is empty here; that branch checks for a prefix followed by further text
        // instead.
        QTest::newRow("extracting the selection") << "extract" << QString();
    }

    void everyFailureSaysWhy()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QString folder = freshFolder(m_dir);
        const QString archive = bigAndSmallZip(folder);
        QVERIFY(!archive.isEmpty());
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        selectPaths(window, {"small.txt"});
        // The file is changed after the window listed it, so the window still holds the old
        // listing.
        if (fault == QStringLiteral("deleted"))
            QVERIFY(QFile::remove(archive));
        else if (fault == QStringLiteral("moved"))
            QVERIFY(QFile::rename(archive, folder + QStringLiteral("/elsewhere.zip")));
        else if (fault == QStringLiteral("replaced"))
            writeFile(archive, "no longer an archive");

        if (fault == QStringLiteral("extract")) {
            // A folder inside a file cannot be made.
            presenter.enqueue(QStringList {folder + QStringLiteral("/src/small.txt/inside")});
            // Dismisses the Extract failed alert.
            presenter.enqueue(Presenter::firstButtonResponse);
            click(window, "extractActionButton");
            QVERIFY(waitForJob(window));
        } else {
            presenter.enqueue(Presenter::firstButtonResponse);
            presenter.enqueue(Presenter::firstButtonResponse);
            // Only the full disk row sets a limit, and it lasts until the end of this else block.
            std::optional<FileSizeLimit> limit;
            if (fault == QStringLiteral("full disk"))
                limit.emplace(1 << 20);
            click(window, "removeActionButton");
            QVERIFY(waitForJob(window));
        }
        // The test waits until the confirmation and the failure alert have both taken their
        // answers.
        QTRY_VERIFY(presenter.allAnswersUsed());
        const Presenter::AlertRequest &failure = presenter.alerts.constLast();
        QCOMPARE(ownerWindow(failure.owner), window);
        if (fault == QStringLiteral("extract")) {
            QCOMPARE(failure.message, QStringLiteral("Extract failed!"));
            const QString usual
                = QStringLiteral("The file could not be extracted properly, you can feedback this file for help.");
            // The usual text must be followed by a blank line and at least one more character,
            // which is the job's own reason.
            QVERIFY2(failure.informativeText.startsWith(usual + QStringLiteral("\n\n"))
                         && failure.informativeText.size() > usual.size() + 2,
                     qPrintable(failure.informativeText));
        } else {
            QCOMPARE(failure.message, QStringLiteral("Operation failed!"));
            // Each removal fault ends its text with the reason from its row.
            QVERIFY2(failure.informativeText.endsWith(reason), qPrintable(failure.informativeText));
        }
        window->close();
    }

    void cleaningRemovesTheChosenJunk()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/junk.zip");
        QVERIFY(makeZip(archive,
                        {{"__MACOSX/"},
                         {"__MACOSX/._a.txt", "x"},
                         {"docs/"},
                         {"docs/.DS_Store", "x"},
                         {"docs/Thumbs.db", "x"},
                         {"docs/b.txt", "b"},
                         {"a.txt", "a"}}));
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        // Clean opens a sheet where the kinds of junk are chosen with check boxes.
        click(window, "cleanActionButton");
        auto *clean = window->findChild<KLVCleanArchiveViewController *>();
        QVERIFY(clean);
        QVERIFY(clean->isPresented());
        QCOMPARE(clean->window()->windowTitle(), QStringLiteral("Clean up junk files"));
        const QStringList boxes {"windowsCheckbox", "macosCheckbox", "gitCheckbox", "svnCheckbox", "hiddenCheckbox"};
        for (const QString &box : boxes)
            clean->findChild<QCheckBox *>(box)->setChecked(box == QStringLiteral("macosCheckbox"));
        QTest::mouseClick(clean->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QVERIFY(waitForJob(window));
        // __MACOSX and its entry and docs/.DS_Store are gone. docs/Thumbs.db stays because its box
        // was not checked.
        QCOMPARE(entriesOf(archive), (QStringList {"a.txt", "docs/", "docs/Thumbs.db", "docs/b.txt"}));
        // The top rows are a.txt and docs; __MACOSX no longer shows.
        QVERIFY(QTest::qWaitFor([&] { return rowNames(modelOf(window)) == QStringList {"a.txt", "docs"}; }));
        QVERIFY(presenter.alerts.isEmpty());
        window->close();
    }

    void theCleanSheetReportsTheBoxesInOrder_data()
    {
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("canceled");
        QTest::addColumn<QList<KLVArchiveCleanOption>>("options");
        QTest::newRow("confirm, none") << QStringList() << "confirmButton" << false << QList<KLVArchiveCleanOption>();
        // The boxes are checked hidden first, but the callback lists macos_tempfiles before
        // hidden, so the order is fixed by the sheet and not by the clicks.
        QTest::newRow("confirm, macOS and hidden")
            << QStringList {"hiddenCheckbox", "macosCheckbox"} << "confirmButton" << false
            << QList<KLVArchiveCleanOption> {KLVArchiveCleanOption::macos_tempfiles, KLVArchiveCleanOption::hidden};
        // Cancelling still reports the checked options, with canceled set.
        QTest::newRow("cancel keeps the boxes") << QStringList {"gitCheckbox"} << "cancelButton" << true
                                                << QList<KLVArchiveCleanOption> {KLVArchiveCleanOption::git};
        // An empty button name makes the test press Escape.
        QTest::newRow("escape") << QStringList {"svnCheckbox"} << "" << true
                                << QList<KLVArchiveCleanOption> {KLVArchiveCleanOption::svn};
    }

    void theCleanSheetReportsTheBoxesInOrder()
    {
        QFETCH(QStringList, checked);
        QFETCH(QString, button);
        QFETCH(bool, canceled);
        QFETCH(QList<KLVArchiveCleanOption>, options);
        QWidget host;
        host.show();
        // QPointer's template argument is deduced from the new object; the pointer goes null when
        // the sheet deletes itself.
        QPointer clean = new KLVCleanArchiveViewController(&host);
        int calls = 0;
        // Called once per answer. The QCOMPAREs inside check the reported state against the row.
        clean->callback = [&](bool wasCanceled, const QList<KLVArchiveCleanOption> &chosen) {
            ++calls;
            QCOMPARE(wasCanceled, canceled);
            QCOMPARE(chosen, options);
        };
        // Boxes are set before the sheet shows, so what they hold is what the callback must
        // report.
        for (QCheckBox *box : clean->findChildren<QCheckBox *>())
            box->setChecked(checked.contains(box->objectName()));
        clean->presentAsSheet(&host);
        if (button.isEmpty())
            QTest::keyClick(clean->window(), Qt::Key_Escape);
        else
            QTest::mouseClick(clean->findChild<QAbstractButton *>(button), Qt::LeftButton);
        // One answer gives exactly one callback, whether confirmed, cancelled or escaped.
        QCOMPARE(calls, 1);
        // The sheet deletes itself after answering.
        QVERIFY(QTest::qWaitFor([&] { return !clean; }));
    }

    void anotherEncodingRedecodesTheNamesForLaterJobs()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/gbk.zip");
        // Names stored as GBK bytes without the UTF-8 flag, as old Chinese tools write them.
        // Written with ASCII stand-ins of the same length, then patched.
        static const char script[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ["ZZZZ/", "ZZZZ/YYYY.txt", "XXXX.txt"]:
        z.writestr(zipfile.ZipInfo(name, (2020, 5, 17, 10, 30, 0)), b"" if name.endswith("/") else b"text")
data = open(sys.argv[1], "rb").read()
for stand_in, name in [(b"ZZZZ", "中文"), (b"YYYY", "文件"), (b"XXXX", "说明")]:
    data = data.replace(stand_in, name.encode("gbk"))
open(sys.argv[1], "wb").write(data)
)";
        // The script gets the archive path as sys.argv[1].
        QVERIFY(run(QStringLiteral("python3"), {"-c", QString::fromUtf8(script), archive}));
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        KLVArchiveWindowController *window = openListed(archive);
        QVERIFY(window);
        auto *encodings = window->findChild<QComboBox *>(QStringLiteral("textEncodingButton"));
        // Enabled for a ZIP.
        QVERIFY(encodings->isEnabled());
        // setCurrentIndex does not emit activated, which Qt emits only for user choices, so the
        // signal is emitted by hand. The helper then waits for the relisting to end.
        const auto choose = [&](const QString &text) {
            const int index = encodings->findText(text);
            QVERIFY2(index >= 0, qPrintable(text));
            encodings->setCurrentIndex(index);
            emit encodings->activated(index);
            QVERIFY(QTest::qWaitFor([&] { return !window->viewController()->listingContent(); }));
        };
        // Decoded as Latin-1, the names come out wrong and the Chinese folder name is not among
        // the rows.
        choose(label(KLVEncoding::iso_latin_1));
        QVERIFY(!rowNames(modelOf(window)).contains(QStringLiteral("中文")));
        choose(label(KLVEncoding::gb18030));
        // With GB18030 the top rows are the folder and the text file.
        QCOMPARE(rowNames(modelOf(window)), (QStringList {"中文", "说明.txt"}));

        selectPaths(window, {"中文/文件.txt"});
        const QString destination = folder + QStringLiteral("/out");
        QDir().mkpath(destination);
        presenter.enqueue(QStringList {destination});
        click(window, "extractActionButton");
        QVERIFY(waitForJob(window));
        // Later jobs use the chosen encoding. The file is written under its decoded name, and the
        // shared top folder is dropped below gbk, the archive's name.
        QCOMPARE(filesBelow(destination), QStringList {"gbk/文件.txt"});
        window->close();
    }

    void aWrongEncodingKeepsEveryEntryApart()
    {
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/gbk.zip");
        // Two GBK names whose second bytes no Japanese DOS character takes.
        static const char script[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, data in [("XX.txt", b"one"), ("YY.txt", b"two"), ("a.txt", b"three")]:
        z.writestr(zipfile.ZipInfo(name, (2020, 5, 17, 10, 30, 0)), data)
data = open(sys.argv[1], "rb").read()
for stand_in, name in [(b"XX", "\u4fa1"), (b"YY", "\u4fa2")]:
    data = data.replace(stand_in, name.encode("gbk"))
open(sys.argv[1], "wb").write(data)
)";
        QVERIFY(run(QStringLiteral("python3"), {"-c", QString::fromUtf8(script), archive}));
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        QPointer<KLVArchiveWindowController> window = openListed(archive);
        QVERIFY(window);
        auto *encodings = window->findChild<QComboBox *>(QStringLiteral("textEncodingButton"));
        // The wrong encoding for these names.
        const int japanese = encodings->findText(label(KLVEncoding::dos_japanese));
        encodings->setCurrentIndex(japanese);
        emit encodings->activated(japanese);
        QVERIFY(QTest::qWaitFor([&] { return !window->viewController()->listingContent(); }));
        // Three rows, so no two entries were decoded to one name.
        QCOMPARE(modelOf(window)->rowCount(), 3);
        // The status line counts all three files.
        QVERIFY(statusOf(window).contains(QStringLiteral("a total of 3 Files")));

        // Every entry is written, or the extraction says it failed.
        presenter.enqueue(Presenter::firstButtonResponse);
        click(window, "extractAllActionButton");
        QVERIFY(waitForJob(window));
        // Either result passes, but not a silent loss: no alert means all three files were
        // written, and an alert must be Extract failed with the window still open.
        if (presenter.alerts.isEmpty()) {
            QCOMPARE(filesBelow(folder + QStringLiteral("/gbk")).size(), 3);
        } else {
            QCOMPARE(presenter.alerts.constLast().message, QStringLiteral("Extract failed!"));
            QVERIFY(window);
        }
        window->close();
    }

    void entriesWrittenOverEachOtherFailTheExtraction()
    {
        // The window is set to close after extracting all, and the failed extraction must keep it
        // open.
        KLVConf::settings_exit_after_extracted_all.setValue(true);
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/twice.zip");
        // Two entries of one path, written in two ways.
        QVERIFY(makeZip(archive, {{"a.txt", "first"}, {"./a.txt", "second"}, {"b.txt", "b"}}));
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        QPointer<KLVArchiveWindowController> window = openListed(archive);
        QVERIFY(window);
        // Dismisses the failure alert.
        presenter.enqueue(Presenter::firstButtonResponse);
        click(window, "extractAllActionButton");
        QVERIFY(waitForJob(window));
        // Exactly one alert, the failure.
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("Extract failed!"));
        QVERIFY(window);
        window->close();
    }

    void aDamagedArchiveFailsToExtractEverythingAndStays_data()
    {
        QTest::addColumn<int>("method");
        // ZIP compression method 0 stores the data and 8 deflates it; both are passed to the
        // script as argv[2].
        QTest::newRow("stored") << 0;
        QTest::newRow("deflated") << 8;
    }

    void aDamagedArchiveFailsToExtractEverythingAndStays()
    {
        QFETCH(int, method);
        KLVConf::settings_remove_archive_after_decompressed.setValue(true);
        KLVConf::settings_exit_after_extracted_all.setValue(true);
        const QString folder = freshFolder(m_dir);
        const QString archive = folder + QStringLiteral("/damaged.zip");
        // 4 KB overwritten inside the middle member, and the last 60 bytes cut.
        static const char script[] = R"(
import random, sys, zipfile
random.seed(7)
path, method = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", method) as z:
    z.writestr("a.txt", b"alpha\n" * 2000)
    z.writestr("big.bin", b"".join(b"line %d of the text\n" % i for i in range(20000)) if method else random.randbytes(65536))
    z.writestr("c.txt", b"gamma\n" * 2000)
    member = z.getinfo("big.bin")
data = bytearray(open(path, "rb").read())
start = member.header_offset + 30 + len(member.filename) + len(member.extra) + member.compress_size // 2
data[start:start + 4096] = b"\xaa" * 4096
open(path, "wb").write(bytes(data[:-60]))
)";
        // The script finds big.bin's data at header_offset plus the 30-byte fixed local header,
        // the name and the extra field. It overwrites 4096 bytes from halfway through the
        // compressed data, then drops the final 60 bytes of the file.
        QVERIFY(run(QStringLiteral("python3"), {"-c", QString::fromUtf8(script), archive, QString::number(method)}));
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        QPointer<KLVArchiveWindowController> window = openListed(archive);
        QVERIFY(window);
        // The damaged archive still lists all three entries.
        QCOMPARE(rowNames(modelOf(window)), (QStringList {"a.txt", "big.bin", "c.txt"}));
        presenter.enqueue(Presenter::firstButtonResponse);
        click(window, "extractAllActionButton");
        QVERIFY(waitForJob(window));
        QVERIFY(QTest::qWaitFor([&] { return !presenter.alerts.isEmpty(); }, 5000));
        QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("Extract failed!"));
        // The alert names the member whose data was overwritten.
        QVERIFY2(presenter.alerts.constFirst().informativeText.contains(QStringLiteral("big.bin")),
                 qPrintable(presenter.alerts.constFirst().informativeText));
        QTest::qWait(200);
        QVERIFY(window);
        // The damaged archive is kept, although the settings ask for it to go to the Trash and the
        // window to close.
        QVERIFY(QFileInfo::exists(archive));
        QVERIFY(!QFileInfo::exists(trashFolder()) || QDir(trashFolder()).isEmpty());
        window->close();
    }

    void theEncodingMenuIsOnlyForTheArchiveLibrary()
    {
        const QString folder = freshFolder(m_dir);
        writeFile(folder + QStringLiteral("/src/a.txt"), "a");
        // 7zz's a command makes a.7z, and -bso0 silences its standard output.
        QVERIFY(run(QStringLiteral("7zz"), {"a", "-bso0", folder + QStringLiteral("/a.7z"), folder + "/src/a.txt"}));
        KLVArchiveWindowController *window = openListed(folder + QStringLiteral("/a.7z"));
        QVERIFY(window);
        const auto *encodings = window->findChild<QComboBox *>(QStringLiteral("textEncodingButton"));
        // Disabled for a 7z archive, and holding a single item.
        QVERIFY(!encodings->isEnabled());
        QCOMPARE(encodings->count(), 1);
        window->close();
    }

    void buttonsFollowTheSelectionAndTheFormat()
    {
        const QString folder = freshFolder(m_dir);
        const QString zip = folder + QStringLiteral("/a.zip");
        QVERIFY(makeZip(zip, {{"a.txt", "a"}}));
        KLVArchiveWindowController *window = openListed(zip);
        QVERIFY(window);
        const auto enabled = [&](const char *name) { return buttonOf(window, name)->isEnabled(); };
        // Add, Extract All and Clean need no selection.
        QVERIFY(enabled("addActionButton") && enabled("extractAllActionButton") && enabled("cleanActionButton"));
        // Extract and Remove stay disabled until something is selected.
        QVERIFY(!enabled("extractActionButton") && !enabled("removeActionButton"));
        selectPaths(window, {"a.txt"});
        QVERIFY(enabled("extractActionButton") && enabled("removeActionButton"));
        window->close();

        writeFile(folder + QStringLiteral("/src/a.txt"), "a");
        QVERIFY(run(QStringLiteral("7zz"), {"a", "-bso0", folder + QStringLiteral("/a.7z"), folder + "/src/a.txt"}));
        window = openListed(folder + QStringLiteral("/a.7z"));
        QVERIFY(window);
        selectPaths(window, {"a.txt"});
        QVERIFY(enabled("extractActionButton") && enabled("extractAllActionButton"));
        // For 7z, only the extracting actions are offered, even with a selection.
        QVERIFY(!enabled("addActionButton") && !enabled("removeActionButton") && !enabled("cleanActionButton"));
        window->close();
    }

    void ctrlDownOpensThePreparedSelection()
    {
        const QString folder = freshFolder(m_dir);
        const QString zip = folder + QStringLiteral("/a.zip");
        QVERIFY(makeZip(zip, {{"docs/"}, {"docs/a.txt", "a"}, {"b.txt", "b"}}));
        RecordingDesktop desktop;
        KLVArchiveWindowController *window = openListed(zip);
        QVERIFY(window);
        // Nothing selected: nothing opens and nothing is shown.
        QTest::keyClick(outlineOf(window), Qt::Key_Down, Qt::ControlModifier);
        QTest::qWait(100);
        // Turns the recorded URLs into local paths, in the order they were opened.
        const auto openedPaths = [&desktop] {
            QStringList paths;
            for (const QUrl &url : desktop.openedUrls)
                paths << url.toLocalFile();
            return paths;
        };
        QVERIFY(openedPaths().isEmpty());

        selectPaths(window, {"docs/a.txt", "b.txt"});
        QTest::keyClick(outlineOf(window), Qt::Key_Down, Qt::ControlModifier);
        QVERIFY(QTest::qWaitFor([&] { return openedPaths().size() == 2; }));
        const QStringList prepared = window->viewController()->preparedSelections();
        // The files opened are the prepared ones, in the same order.
        QCOMPARE(openedPaths(), prepared);
        // In outline order, each a copy of its entry in the preview folder.
        QVERIFY(prepared.constFirst().endsWith(QStringLiteral("/b.txt")));
        // The prepared copy holds the entry's bytes.
        QCOMPARE(readFile(prepared.constFirst()), QByteArray("b"));
        QVERIFY(prepared.constLast().endsWith(QStringLiteral("/docs/a.txt")));
        QCOMPARE(readFile(prepared.constLast()), QByteArray("a"));
        window->close();
    }

    // An empty entry is prepared like any other, and goes to be opened.
    void anEmptyEntryIsOpenedToo()
    {
        const QString folder = freshFolder(m_dir);
        const QString zip = folder + QStringLiteral("/empty.zip");
        // An entry given no content is an empty file, and it has no trailing slash, so it is not a
        // folder.
        QVERIFY(makeZip(zip, {{"empty.txt"}, {"b.txt", "b"}}));
        RecordingDesktop desktop;
        KLVArchiveWindowController *window = openListed(zip);
        QVERIFY(window);
        selectPaths(window, {"empty.txt"});
        QTest::keyClick(outlineOf(window), Qt::Key_Down, Qt::ControlModifier);
        QVERIFY(QTest::qWaitFor([&] { return !desktop.openedUrls.isEmpty(); }));
        const QString prepared = desktop.openedUrls.constFirst().toLocalFile();
        QVERIFY(prepared.endsWith(QStringLiteral("/empty.txt")));
        // The prepared copy exists with size 0.
        QCOMPARE(QFileInfo(prepared).size(), 0);
        window->close();
    }

    // A double click and Return on the outline open the selected files; with
    // a folder selected they open or close the folder and open nothing.
    void doubleClickAndReturnOpenTheSelectedFiles_data()
    {
        QTest::addColumn<bool>("byReturn");
        QTest::newRow("double click") << false;
        QTest::newRow("Return") << true;
    }

    void doubleClickAndReturnOpenTheSelectedFiles()
    {
        QFETCH(bool, byReturn);
        const QString folder = freshFolder(m_dir);
        const QString zip = folder + QStringLiteral("/a.zip");
        QVERIFY(makeZip(zip, {{"docs/"}, {"docs/a.txt", "a"}, {"b.txt", "b"}}));
        RecordingDesktop desktop;
        KLVArchiveWindowController *window = openListed(zip);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        // Return goes to the outline as a key press, while the double click is emitted directly as
        // the signal for the clicked row.
        const auto activate = [&](const QString &clicked) {
            if (byReturn)
                QTest::keyClick(outline, Qt::Key_Return);
            else
                emit outline->doubleClicked(indexOfPath(modelOf(window), clicked));
        };

        selectPaths(window, {"docs/", "b.txt"});
        // With the folder among the selection, activating expands it and opens nothing.
        activate(QStringLiteral("b.txt"));
        QVERIFY(outline->isExpanded(indexOfPath(modelOf(window), "docs/")));
        // Gives any late open 100 ms before the test checks that nothing opened.
        QTest::qWait(100);
        QVERIFY(desktop.openedUrls.isEmpty());

        selectPaths(window, {"b.txt"});
        activate(QStringLiteral("b.txt"));
        // With only b.txt selected, one file opens.
        QVERIFY(QTest::qWaitFor([&] { return desktop.openedUrls.size() == 1; }));
        QCOMPARE(desktop.openedUrls.constFirst().toLocalFile(),
                 window->viewController()->preparedSelections().value(0));
        QCOMPARE(readFile(desktop.openedUrls.constFirst().toLocalFile()), QByteArray("b"));
        window->close();
    }

    // The keys of Add, Extract, Extract All and Remove run them from
    // anywhere in the window, as the buttons do.
    void theKeysRunTheToolbarsActions_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("extractedAll");
        // Each row names what to check: the panel prompt, the alert message, or whether everything
        // was extracted.
        QTest::newRow("Alt+A adds") << QKeySequence(Qt::ALT | Qt::Key_A) << "Add" << QString() << false;
        QTest::newRow("Ctrl+E extracts") << QKeySequence(Qt::CTRL | Qt::Key_E) << "Extract" << QString() << false;
        QTest::newRow("Ctrl+Shift+E extracts all")
            << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E) << QString() << QString() << true;
        QTest::newRow("Delete removes") << QKeySequence(Qt::Key_Delete) << QString()
                                        << "Are you sure you want to remove the selected items?" << false;
    }

    void theKeysRunTheToolbarsActions()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, panel);
        QFETCH(QString, alert);
        QFETCH(bool, extractedAll);
        const QString folder = freshFolder(m_dir);
        const QString zip = folder + QStringLiteral("/keys.zip");
        QVERIFY(makeZip(zip, {{"a.txt", "a"}, {"b.txt", "b"}}));
        ScriptedPresenter presenter;
        QPointer<KLVArchiveWindowController> window = openListed(zip);
        QVERIFY(window);
        selectPaths(window, {"a.txt"});
        // Cancelled panels and alerts: what was asked is what counts.
        if (!panel.isEmpty())
            presenter.enqueue(QStringList());
        if (!alert.isEmpty())
            presenter.enqueue(Presenter::secondButtonResponse);
        // The keys go to the window, not to the outline, so they must work wherever the focus is.
        QTest::keySequence(window, keys);
        if (!panel.isEmpty()) {
            // QTRY waits, in case the panel opens after the keys are handled.
            QTRY_COMPARE(presenter.openPanels.size(), 1);
            QCOMPARE(presenter.openPanels.constFirst().prompt, panel);
        }
        if (!alert.isEmpty()) {
            QCOMPARE(presenter.alerts.size(), 1);
            QCOMPARE(presenter.alerts.constFirst().message, alert);
        }
        if (extractedAll)
            QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + QStringLiteral("/keys/b.txt")), QByteArray("b"), 30000);
        if (window)
            window->close();
    }

    // Delete removes the selection as the Remove button does, after the same
    // confirmation; where Remove is not offered it does nothing.
    void deleteAsksToRemoveTheSelection()
    {
        const QString folder = freshFolder(m_dir);
        const QString zip = folder + QStringLiteral("/a.zip");
        QVERIFY(makeZip(zip, {{"a.txt", "a"}, {"b.txt", "b"}}));
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(zip);
        QVERIFY(window);
        // Nothing selected: Delete asks nothing.
        QTest::keyClick(outlineOf(window), Qt::Key_Delete);
        QVERIFY(presenter.alerts.isEmpty());

        selectPaths(window, {"a.txt"});
        presenter.enqueue(Presenter::secondButtonResponse);
        QTest::keyClick(outlineOf(window), Qt::Key_Delete);
        // Exactly one confirmation was asked, the same one the Remove button asks.
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constLast().message,
                 QStringLiteral("Are you sure you want to remove the selected items?"));
        // Cancelling started no job.
        QVERIFY(!window->findChild<KLVProgressViewController *>());

        presenter.enqueue(Presenter::firstButtonResponse);
        // Confirmed this time, so a.txt goes.
        QTest::keyClick(outlineOf(window), Qt::Key_Delete);
        QVERIFY(waitForJob(window));
        QCOMPARE(entriesOf(zip), QStringList {"b.txt"});
        window->close();
    }
};

// QTEST_MAIN builds the application object and runs every private slot of the class as a test. The
// moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ArchiveActionsTest)
#include "ArchiveActionsTest.moc"
