/*
 * Drives the compress window end to end. Each slot sets options through KLVConf, writes files into
 * a temporary folder, opens a KLVCompressWindowController on them, works its controls, and waits
 * until the controller is destroyed, which marks the end of the form or job. Alerts go to a
 * ScriptedPresenter that answers from a queue of button responses and records each request.
 * Reveals in the file manager go to RecordingDesktop, installed once in initTestCase. Results are
 * checked on disk and with unzip and 7zz run through run. init empties the folder; cleanup closes
 * any window, resets every option the slots change and waits for the keyring, so no slot inherits
 * another's state.
 */
#include "DesktopServices.h"
#include "KLVAddPasswordViewController.h"
#include "KLVCompressViewController.h"
#include "KLVCompressWindowController.h"
#include "KLVConf.h"
#include "KLVProgressView.h"
#include "ScriptedPresenter.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

// Records every path passed to showItemsInFileManager. openUrl reports success, the other queries
// report failure, and nothing is launched.
class RecordingDesktop : public DesktopServices
{
public:
    // Appended in call order, so tests can compare the exact sequence of reveals; init clears it
    // before each slot.
    QStringList shown;
    bool openUrl(const QUrl &) override { return true; }
    bool hasApplicationFor(const QString &) override { return false; }
    void showItemsInFileManager(const QStringList &paths) override { shown += paths; }
    bool startDetached(const QString &, const QStringList &, const QString &) override { return false; }
};

// Runs a step of the test just before each alert shows.
class PlantingPresenter : public ScriptedPresenter
{
public:
    // When empty, alerts behave as in ScriptedPresenter. When set, it runs just before the
    // scripted answer, letting a test change files at the moment the job asks.
    std::function<void()> beforeAlert;
    int runAlert(const AlertRequest &request) override
    {
        if (beforeAlert)
            beforeAlert();
        return ScriptedPresenter::runAlert(request);
    }
};

struct ToolRun
{
    // Stays -1 when the tool did not exit normally, so a crash never passes as exit code 0.
    int exitCode = -1;
    QString output;
};

ToolRun run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // stderr is merged into the output so a failure message from the tool appears in the check's
    // text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Closing stdin means a tool that tries to read input sees end of input instead of waiting out
    // the timeout.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // readAll returns whatever output is buffered once the process has finished or the 60 s wait
    // has ended.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes that do not compress, so that volumes fill up.
QByteArray noise(qsizetype size)
{
    // Left uninitialized because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed starting state, so every run produces the same bytes.
    quint32 state = 2463534242u;
    for (char &byte : bytes) {
        // Three shift-xor steps per byte, storing the low byte of the state. Data like this does
        // not shrink, so a 5 MiB input is still larger than two 2 MiB volumes.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    return bytes;
}

// Each name of a zip's central directory and whether it is marked as UTF-8.
QList<std::pair<QByteArray, bool>> centralNames(const QByteArray &zip)
{
    QList<std::pair<QByteArray, bool>> names;
    // Reads a little-endian 16-bit field at offset at, e.g. bytes 0x05 0x00 give 5.
    const auto number = [&](qsizetype at) { return quint16(uchar(zip.at(at)) | uchar(zip.at(at + 1)) << 8); };
    // Walks each central directory header signature, needing the 46-byte fixed header to fit
    // before reading fields. Bytes 28–29 hold the name length and bytes 8–9 the flags, whose 0x800
    // bit is the UTF-8 flag. The name starts right after the fixed header.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0 && at + 46 <= zip.size();
         at = zip.indexOf("PK\x01\x02", at + 4))
        names.append({zip.mid(at + 46, number(at + 28)), (number(at + 8) & 0x800) != 0});
    return names;
}

} // namespace

class CompressWindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Installed once in initTestCase and shared by every window the slots open.
    RecordingDesktop m_desktop;
    // QPointer turns null when the controller is destroyed, so windowClosed reports destruction,
    // not merely a hidden window.
    QPointer<KLVCompressWindowController> m_window;

    QString path(const QString &name) const { return m_folder.filePath(name); }
    // Unlike a QVERIFY, qFatal ends the whole run on a failed write; this helper has to return a
    // path, so it cannot return early from the slot.
    QString write(const QString &name, const QByteArray &content = "some text\n")
    {
        const QString file = path(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(file));
        return file;
    }

    // The window for the files, its panel loaded.
    KLVCompressViewController *open(const QStringList &files, const QString &toPath)
    {
        // Replaces m_window; slots that open twice close the first window and wait for it to go
        // before calling this again.
        m_window = new KLVCompressWindowController;
        // files and toPath are set before showWindow so the panel builds its name and target from
        // them.
        m_window->files = files;
        m_window->toPath = toPath;
        m_window->showWindow();
        KLVCompressViewController *view = m_window->contentViewController();
        // In one-click mode the job starts by itself and the window may close at once, so the
        // Compress button is not waited for.
        if (!KLVConf::settings_compress_oneclick_mode.value())
            [&] { QTRY_VERIFY(control<QAbstractButton>("compressButton")->isEnabled()); }();
        return view;
    }
    template<typename T> T *control(const char *name) const
    {
        // Returns null once the window is gone, so lookups after closing do not reach a destroyed
        // object.
        return m_window ? m_window->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    QLineEdit *nameField() const { return control<QLineEdit>("nameTextField"); }
    void compress() { QTest::mouseClick(control<QAbstractButton>("compressButton"), Qt::LeftButton); }
    void choose(const char *name, int index)
    {
        QComboBox *box = control<QComboBox>(name);
        box->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so it is
        // emitted by hand for the panel to react as it would to a click.
        emit box->activated(index);
    }
    bool windowClosed() const { return m_window.isNull(); }
    // The keyring outlives this program: what it holds is stored before the next step.
    void waitForSecrets()
    {
        bool settled = false;
        // The flag is set from the store's settled callback; QTRY_VERIFY keeps the event loop
        // running until that happens or the default timeout passes.
        SecretStore::instance().whenSettled(this, [&settled] { settled = true; });
        QTRY_VERIFY(settled);
    }
    // Files whose names the job's temporary output would have.
    QStringList leftOvers() const
    {
        QStringList found;
        // Searches subfolders and hidden files because the temporary output is a dot file beside
        // its target.
        QDirIterator it(m_folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.contains(QLatin1String(".part")))
                found << file;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        // QTemporaryDir can fail to create its folder, and every later path depends on it.
        QVERIFY(m_folder.isValid());
        // Installed before any window opens, so no reveal ever reaches the real file manager.
        DesktopServices::install(&m_desktop);
        // A password kept in the keyring by an earlier run would apply to every archive, so it is
        // reset first and the keyring is waited for.
        KLVConf::setCompressionPassword(QString());
        waitForSecrets();
    }

    void init()
    {
        QDir(m_folder.path()).removeRecursively();
        QDir().mkpath(m_folder.path());
        m_desktop.shown.clear();
        // Reveal after archiving is turned on so slots can check m_desktop.shown for what a
        // finished job reports.
        KLVConf::settings_select_in_finder_after_archived.setValue(true);
    }

    void cleanup()
    {
        if (m_window)
            m_window->close();
        // Waits for destruction, since closing may be deferred, before options are reset under a
        // still-live window.
        QTRY_VERIFY(windowClosed());
        // Every boolean option a slot may turn on is switched off again; trimming, format and
        // volume size go back to the fixed values all slots start from.
        for (const KLVConf::BoolOption *option :
             {&KLVConf::settings_compress_oneclick_mode, &KLVConf::settings_compress_separately,
              &KLVConf::settings_remove_files_after_compressed, &KLVConf::settings_compress_encrypt_name,
              &KLVConf::settings_compress_password_kept})
            option->setValue(false);
        KLVConf::settings_compress_trim_single_file_original_extension.setValue(true);
        KLVConf::settings_compress_format.setValue(0x50000);
        KLVConf::settings_compress_volume_size.setValue(0);
        KLVConf::setCompressionPassword(QString());
        waitForSecrets();
    }

    void namesTheArchive_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("trim");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("made");

        // Single Notes.txt gives Notes.zip with trimming and Notes.txt.zip without it. A dot file
        // has nothing to trim. Several files in d/Work take their folder's name, and toPath puts
        // the archive inside that folder. A typed name loses the surrounding spaces and the *, so
        // "  Re*port: 1  " becomes "Report: 1.zip". An extension typed in capitals is kept, not
        // doubled.
        QTest::newRow("one file, extension trimmed") << QStringList {"d/Notes.txt"} << true << ""
                                                     << "d/Notes.zip";
        QTest::newRow("one file, extension kept") << QStringList {"d/Notes.txt"} << false << ""
                                                  << "d/Notes.txt.zip";
        QTest::newRow("a dot file stays whole") << QStringList {"d/.profile"} << true << ""
                                                << "d/.profile.zip";
        QTest::newRow("three files name their folder") << QStringList {"d/Work/a", "d/Work/b", "d/Work/c"} << true << ""
                                                       << "d/Work/Work.zip";
        QTest::newRow("typed, cleaned") << QStringList {"d/Notes.txt"} << true << "  Re*port: 1  "
                                        << "d/Report: 1.zip";
        QTest::newRow("typed with the extension in capitals") << QStringList {"d/Notes.txt"} << true << "Pack.ZIP"
                                                              << "d/Pack.ZIP";
    }

    void namesTheArchive()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, trim);
        QFETCH(QString, typed);
        QFETCH(QString, made);
        KLVConf::settings_compress_trim_single_file_original_extension.setValue(trim);
        QStringList sources;
        for (const QString &name : files)
            sources << write(name);
        // The first source's folder is the target folder, so the three-file row writes into d/Work
        // itself.
        const QString folder = QFileInfo(sources.constFirst()).absolutePath();
        open(sources, folder);
        // With nothing typed, the field must already show exactly the name the archive is written
        // under.
        if (!typed.isEmpty())
            nameField()->setText(typed);
        else
            QCOMPARE(nameField()->text(), QFileInfo(path(made)).fileName());
        compress();
        QTRY_VERIFY(windowClosed());
        QVERIFY2(QFileInfo::exists(path(made)), qPrintable(path(made)));
        // unzip -t exits 0 only when every entry tests good.
        const ToolRun test = run(QStringLiteral("unzip"), {QStringLiteral("-t"), path(made)});
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        // Exactly one reveal, of the archive that was made.
        QCOMPARE(m_desktop.shown, QStringList {path(made)});
    }

    void formatChangesTheExtension()
    {
        open({write(QStringLiteral("d/Report.txt"))}, path(QStringLiteral("d")));
        nameField()->setText(QStringLiteral("a.b.zip"));
        // Only the last extension changes: a.b.zip becomes a.b.7z, and the inner dot stays part of
        // the name.
        QTest::mouseClick(control<QAbstractButton>("smallStyleButton"), Qt::LeftButton);
        QCOMPARE(nameField()->text(), QStringLiteral("a.b.7z"));
    }

    // An emptied name falls back to the automatic one; a clash there asks,
    // and Keep Both counts up past every name taken, volumes included.
    void keepBothFindsAFreeName()
    {
        const QStringList sources {write(QStringLiteral("d/Work/a")), write(QStringLiteral("d/Work/b"))};
        // Work.zip is taken by a file and Work 2.zip by a volume, so Keep Both has to skip both
        // and reach Work 3.zip.
        write(QStringLiteral("d/Work.zip"), "old");
        write(QStringLiteral("d/Work 2.zip.001"), "an old volume");
        ScriptedPresenter presenter;
        // The third button is Keep Both in the button list checked below.
        presenter.enqueue(Presenter::thirdButtonResponse);
        open(sources, path(QStringLiteral("d")));
        // An emptied field makes the window use the automatic name, Work.zip, which is taken.
        nameField()->clear();
        compress();
        QTRY_VERIFY(windowClosed());
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.first().message, QStringLiteral("Target file already exists!"));
        QCOMPARE(presenter.alerts.first().buttonTitles, (QStringList {"Overwrite", "Abort", "Keep Both"}));
        QCOMPARE(presenter.alerts.first().defaultTitle, QStringLiteral("Keep Both"));
        // Escape answers as Abort, the second button, so dismissing the alert never overwrites.
        QCOMPARE(presenter.alerts.first().escapeResponse, Presenter::secondButtonResponse);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("d/Work 3.zip"))));
        QCOMPARE(contentOf(path(QStringLiteral("d/Work.zip"))), QByteArray("old"));
    }

    // A folder with the archive's name is never overwritten: the alert offers
    // no Overwrite, and the folder keeps all it holds.
    void aFolderInTheWayIsKept()
    {
        const QString source = write(QStringLiteral("d/proj/a.txt"));
        // A folder, not a file, sits at proj.zip and holds a file that must survive.
        const QString inTheWay = write(QStringLiteral("d/proj.zip/precious.txt"), "keep me");
        ScriptedPresenter presenter;
        // With Overwrite left out, Keep Both moves to the second button.
        presenter.enqueue(Presenter::secondButtonResponse); // Keep Both
        open({path(QStringLiteral("d/proj"))}, path(QStringLiteral("d")));
        nameField()->clear();
        compress();
        QTRY_VERIFY(windowClosed());
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.first().buttonTitles, (QStringList {"Abort", "Keep Both"}));
        QCOMPARE(contentOf(inTheWay), QByteArray("keep me"));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("d/proj 2.zip"))));
        // The source stays because removing sources is off for this slot.
        QVERIFY(QFileInfo::exists(source));
    }

    void aTypedNameThatIsTakenKeepsTheForm()
    {
        const QString source = write(QStringLiteral("d/Notes.txt"));
        // The name the field was opened with counts as typed, and this volume makes it taken.
        write(QStringLiteral("d/Notes.zip.001"), "a volume");
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        open({source}, path(QStringLiteral("d")));
        compress();
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.first().message, QStringLiteral("File already exists!"));
        // The form stays open after the alert so the name can be changed instead of the job
        // starting.
        QVERIFY(!windowClosed());
        QVERIFY(control<QWidget>("compressView")->isVisible());
    }

    // The archive can never replace a source, nor be written into one.
    void aSourceIsNeverTheTarget()
    {
        const QString folder = path(QStringLiteral("d/Work"));
        const QString source = write(QStringLiteral("d/Work/a.txt"));
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        // The folder is both the only source and the target folder, so the archive would be
        // d/Work/Work.zip, inside its own source.
        open({folder}, folder);
        compress();
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.first().message, QStringLiteral("File already exists!"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("d/Work/Work.zip"))));

        // In separate mode, a zip named like its own archive is offered no Overwrite.
        m_window->close();
        QTRY_VERIFY(windowClosed());
        KLVConf::settings_compress_separately.setValue(true);
        const QString zip = write(QStringLiteral("d/Pack.zip"), "a source");
        // The second button is Skip in this three-button alert, so only the clashing item is
        // dropped.
        presenter.enqueue(Presenter::secondButtonResponse);
        // In separate mode each archive goes beside its item: Pack.zip's archive would be
        // d/Pack.zip itself, and a.txt's is d/Work/a.zip.
        open({zip, source}, path(QStringLiteral("d")));
        compress();
        QTRY_VERIFY(windowClosed());
        QCOMPARE(presenter.alerts.last().buttonTitles, (QStringList {"Abort", "Skip", "Keep Both"}));
        QCOMPARE(contentOf(zip), QByteArray("a source"));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("d/Work/a.zip"))));
    }

    void separateModeMakesOneArchiveBesideEachItem()
    {
        KLVConf::settings_compress_separately.setValue(true);
        const QString first = write(QStringLiteral("a/x.txt"));
        const QString second = write(QStringLiteral("b/y/inside.txt"));
        // toPath is the top folder, yet each archive is placed beside its own item.
        KLVCompressViewController *view = open({first, path(QStringLiteral("b/y"))}, m_folder.path());
        // The name cannot be typed because each archive takes its item's name.
        QVERIFY(!nameField()->isEnabled());
        QStringList titles;
        // Records every title change so the per-archive progress counts can be checked in order.
        connect(m_window, &QWidget::windowTitleChanged, this, [&](const QString &title) { titles << title; });
        // a/x.txt gives a/x.zip, with the extension trimmed and the archive in the item's own
        // folder.
        QCOMPARE(view->separateTargetPath(first), path(QStringLiteral("a/x.zip")));
        compress();
        QTRY_VERIFY(windowClosed());
        // One title per archive, counting the current one against the total.
        QCOMPARE(titles, (QStringList {"Creating archives: 1/2", "Creating archives: 2/2"}));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("a/x.zip"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("b/y.zip"))));
        // Reveals come in the same order as the items.
        QCOMPARE(m_desktop.shown, (QStringList {path(QStringLiteral("a/x.zip")), path(QStringLiteral("b/y.zip"))}));
    }

    // With the "2MB" preset every 7z volume but the last is exactly 2 MiB;
    // the set tests whole, and the file manager is shown its first volume.
    void volumesHaveTheirSize()
    {
        // 5 MiB that does not compress: two full 2 MiB volumes and a third holding the rest.
        const QString source = write(QStringLiteral("d/big.bin"), noise(5 * 1024 * 1024));
        open({source}, path(QStringLiteral("d")));
        // Custom style exposes the format and volume controls; index 1 of formatButton gives the
        // 7z name checked below.
        QTest::mouseClick(control<QAbstractButton>("customStyleButton"), Qt::LeftButton);
        choose("formatButton", 1);
        QTest::mouseClick(control<QAbstractButton>("volumeSwitchButton"), Qt::LeftButton);
        choose("volumeSizeBox", 1);
        // 2097152 is 2 × 1024 × 1024, the 2MB preset at index 1.
        QCOMPARE(KLVConf::settings_compress_volume_size.value(), quint64(2097152));
        QCOMPARE(nameField()->text(), QStringLiteral("big.7z"));
        compress();
        // Real compression of 5 MiB can take longer than the default QTRY timeout.
        QTRY_VERIFY_WITH_TIMEOUT(windowClosed(), 60000);
        const QString first = path(QStringLiteral("d/big.7z.001"));
        QCOMPARE(QFileInfo(first).size(), 2097152);
        QCOMPARE(QFileInfo(path(QStringLiteral("d/big.7z.002"))).size(), 2097152);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("d/big.7z.003"))));
        // A volume set leaves no file at the bare name.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("d/big.7z"))));
        // 7zz t on the first volume reads and tests the whole set.
        const ToolRun test = run(QStringLiteral("7zz"), {QStringLiteral("t"), first});
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        QCOMPARE(m_desktop.shown, QStringList {first});
    }

    // While the job runs, the progress names the archive (not the hidden file
    // it is written to) and the entry. Cancelling leaves no partial archive,
    // the archive that was at the name as it was, and the sources where they
    // were.
    void cancelKeepsTheOldArchive()
    {
        // Removal is on so the test can prove that cancelling keeps the source anyway.
        KLVConf::settings_remove_files_after_compressed.setValue(true);
        // 32 MiB gives the job enough time to be cancelled while it runs.
        const QString source = write(QStringLiteral("d/big.bin"), noise(32 * 1024 * 1024));
        const QString old = write(QStringLiteral("d/big.zip"), "the old archive");
        ScriptedPresenter presenter;
        // Overwrite is accepted, yet the old archive must survive because replacement happens only
        // after a successful job.
        presenter.enqueue(Presenter::firstButtonResponse); // Overwrite
        open({source}, path(QStringLiteral("d")));
        nameField()->clear();
        compress();
        // The progress view appears once the job has started.
        const auto *progress = m_window->findChild<KLVProgressView *>();
        QVERIFY(progress);
        // Waits until the entry being added is shown, which proves the job is running before
        // Cancel.
        QTRY_COMPARE(progress->findChild<QLabel *>(QStringLiteral("subtitleLabel"))->text(), QStringLiteral("big.bin"));
        QCOMPARE(progress->findChild<QLabel *>(QStringLiteral("titleLabel"))->text(), QStringLiteral("big.zip"));
        QTest::mouseClick(control<QAbstractButton>("cancelButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(windowClosed(), 60000);
        QCOMPARE(contentOf(old), QByteArray("the old archive"));
        QVERIFY(QFileInfo::exists(source));
        // No file with .part in its name may remain anywhere under the folder.
        QCOMPARE(leftOvers(), QStringList());
        // A cancelled job reveals nothing.
        QCOMPARE(m_desktop.shown, QStringList());
    }

    // Escape and Ctrl+W leave the form; a running job is stopped only by its
    // Cancel.
    void closeKeysLeaveTheFormButNotARunningJob_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }

    void closeKeysLeaveTheFormButNotARunningJob()
    {
        QFETCH(QKeySequence, keys);
        open({write(QStringLiteral("a.txt"))}, m_folder.path());
        // Key events reach the window only when it is active.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTest::keySequence(m_window, keys);
        // On the form, the key closes the window.
        QTRY_VERIFY(windowClosed());

        const QString source = write(QStringLiteral("d/big.bin"), noise(32 * 1024 * 1024));
        open({source}, path(QStringLiteral("d")));
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        compress();
        // Once the job runs, the same key must leave the window open.
        QTest::keySequence(m_window, keys);
        QVERIFY(m_window && m_window->isVisible());
        QTest::mouseClick(control<QAbstractButton>("cancelButton"), Qt::LeftButton);
        // Only Cancel ends the running job, and cleanup of its temporary output is checked right
        // after.
        QTRY_VERIFY_WITH_TIMEOUT(windowClosed(), 60000);
        QCOMPARE(leftOvers(), QStringList());
    }

    // Return compresses wherever the keyboard is when the window opens,
    // also when the name cannot be typed (one archive per item) and after
    // the add-password sheet's Confirm.
    void returnCompresses_data()
    {
        QTest::addColumn<bool>("separately");
        QTest::addColumn<bool>("password");
        QTest::newRow("as opened") << false << false;
        QTest::newRow("one archive per item") << true << false;
        QTest::newRow("after the password sheet") << false << true;
    }

    void returnCompresses()
    {
        QFETCH(bool, separately);
        QFETCH(bool, password);
        KLVConf::settings_compress_separately.setValue(separately);
        const QString first = write(QStringLiteral("d/one.txt"));
        const QString second = write(QStringLiteral("d/two.txt"));
        open({first, second}, path(QStringLiteral("d")));
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // The keys go to the control with the focus, or to the window itself.
        const auto keyboard = [this] {
            QWidget *focus = QApplication::focusWidget();
            // The cast gives both branches of the conditional the same QWidget pointer type.
            return focus && focus->window() == m_window ? focus : static_cast<QWidget *>(m_window.data());
        };
        if (password) {
            QTest::mouseClick(control<QAbstractButton>("passwordButton"), Qt::LeftButton);
            auto *sheet = m_window->findChild<KLVAddPasswordViewController *>();
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->isVisible());
            sheet->findChild<QLineEdit *>(QStringLiteral("passwordTextField"))->setText(QStringLiteral("pw"));
            sheet->findChild<QLineEdit *>(QStringLiteral("repasswordTextField"))->setText(QStringLiteral("pw"));
            QTest::mouseClick(sheet->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
            // Waits for the sheet to hide and the window to be active again, so Return reaches the
            // window and not the sheet.
            QTRY_VERIFY(!sheet->isVisible());
            QVERIFY(QTest::qWaitForWindowActive(m_window));
        }
        QTest::keyClick(keyboard(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(windowClosed(), 60000);
        // Two files in d: separate mode gives one archive per file, otherwise one archive named
        // after the folder d.
        const QStringList made = separately ? QStringList {"d/one.zip", "d/two.zip"} : QStringList {"d/d.zip"};
        for (const QString &archive : made)
            QVERIFY2(QFileInfo::exists(path(archive)), qPrintable(archive));
    }

    void overwriteReplacesOnlyOnSuccessAndTrashesTheSources()
    {
        KLVConf::settings_remove_files_after_compressed.setValue(true);
        const QString source = write(QStringLiteral("d/Notes.txt"));
        // The old archive at the automatic name forces the Overwrite prompt.
        write(QStringLiteral("d/Notes.zip"), "the old archive");
        // A plain file named like a volume of the archive: the prompt names
        // only the archive, so only the archive goes.
        write(QStringLiteral("d/Notes.zip.001"), "plain text");
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse); // Overwrite
        open({source}, path(QStringLiteral("d")));
        nameField()->clear();
        compress();
        QTRY_VERIFY(windowClosed());
        // The source was removed because the archive was written and removal is on.
        QVERIFY(!QFileInfo::exists(source));
        QFile plain(path(QStringLiteral("d/Notes.zip.001")));
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("plain text"));
        // The archive now at Notes.zip is the new one and tests good.
        const ToolRun test = run(QStringLiteral("unzip"), {QStringLiteral("-t"), path(QStringLiteral("d/Notes.zip"))});
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        QCOMPARE(leftOvers(), QStringList());
    }

    // Overwrite with volumes names the volumes of the set it replaces and
    // replaces exactly those; a file named like a later volume that does not
    // follow them stays.
    void overwriteWithVolumesNamesTheSetItReplaces()
    {
        const QString source = write(QStringLiteral("d/Notes.txt"));
        // The old set .001–.003 is followed by .005 after a gap at .004.
        for (const char *volume : {"001", "002", "003"})
            write(QStringLiteral("d/Notes.zip.") + QLatin1String(volume), "the old set");
        const QString unrelated = write(QStringLiteral("d/Notes.zip.005"), "plain text");
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse); // Overwrite
        open({source}, path(QStringLiteral("d")));
        // Custom style, volumes on and preset 1 make the new output a volume set of the same zip
        // format.
        QTest::mouseClick(control<QAbstractButton>("customStyleButton"), Qt::LeftButton);
        QTest::mouseClick(control<QAbstractButton>("volumeSwitchButton"), Qt::LeftButton);
        choose("volumeSizeBox", 1);
        nameField()->clear();
        compress();
        QTRY_VERIFY(windowClosed());
        QCOMPARE(presenter.alerts.size(), 1);
        // The informative text gives the target, then lists each old volume that Overwrite will
        // replace.
        QCOMPARE(presenter.alerts.first().informativeText,
                 path(QStringLiteral("d/Notes.zip"))
                     + QStringLiteral("\nOverwrite also replaces: Notes.zip.001, Notes.zip.002, Notes.zip.003"));
        QStringList left = QDir(path(QStringLiteral("d"))).entryList(QDir::Files | QDir::Hidden);
        // The small input fits in one new volume; old .002 and .003 are gone and .005 is kept.
        QCOMPARE(left, (QStringList {"Notes.txt", "Notes.zip.001", "Notes.zip.005"}));
        QCOMPARE(contentOf(unrelated), QByteArray("plain text"));
        // The new set has a single volume, so unzip can test .001 on its own.
        const ToolRun test
            = run(QStringLiteral("unzip"), {QStringLiteral("-t"), path(QStringLiteral("d/Notes.zip.001"))});
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
    }

    void aFailedJobLeavesNothing()
    {
        // The source went away before Compress: nothing to put in the archive.
        const QString gone = write(QStringLiteral("d/Notes.txt"));
        ScriptedPresenter presenter;
        // The queued answer closes the failure alert.
        presenter.enqueue(Presenter::firstButtonResponse);
        open({gone}, path(QStringLiteral("d")));
        // The file is removed after the window has read its list, so the job itself meets the
        // missing source.
        QFile::remove(gone);
        compress();
        QTRY_VERIFY(windowClosed());
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.first().message, QStringLiteral("Compress failed!"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("d/Notes.zip"))));
        QCOMPARE(leftOvers(), QStringList());
        QCOMPARE(m_desktop.shown, QStringList());
    }

    // Names that are not UTF-8 go in as their bytes, not marked as UTF-8;
    // with "remove files after compressing" on, the sources go to the Trash
    // once the archive holds every one of them.
    void namesThatAreNotUtf8GoInAsTheirBytes()
    {
        KLVConf::settings_remove_files_after_compressed.setValue(true);
        // The folder path as raw local bytes; the names below append single high bytes that are
        // not valid UTF-8.
        const QByteArray folder = QFile::encodeName(path(QStringLiteral("latin")));
        for (const QByteArray &made : {folder, QByteArray(folder + "/d\xe9j\xe0")})
            QCOMPARE(::mkdir(made.constData(), 0755), 0);
        for (const char *name : {"/caf\xe9.txt", "/d\xe9j\xe0/x.txt", "/plain.txt"}) {
            QFile file;
            // O_EXCL makes the call fail if the name already exists, so each file is freshly
            // created.
            const int descriptor = ::open(QByteArray(folder + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            // AutoCloseHandle lets QFile close the descriptor when it is destroyed at the end of
            // each iteration.
            QVERIFY(descriptor >= 0 && file.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
            QCOMPARE(file.write(name), qint64(qstrlen(name)));
        }
        // Nothing is queued; any alert would be recorded and fail the count check below.
        ScriptedPresenter presenter;
        open({path(QStringLiteral("latin"))}, m_folder.path());
        compress();
        QTRY_VERIFY(windowClosed());
        QCOMPARE(presenter.alerts.size(), 0);

        const QString zip = path(QStringLiteral("latin.zip"));
        QProcess unzip;
        // -Z1 lists one entry name per line, as the raw bytes stored in the archive.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
        QVERIFY(unzip.waitForFinished(60000));
        QList<QByteArray> listed = unzip.readAllStandardOutput().split('\n');
        // The trailing newline leaves an empty item, and sorting gives a fixed order to compare.
        listed.removeAll(QByteArray());
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed,
                 (QList<QByteArray> {"latin/", "latin/caf\xe9.txt", "latin/d\xe9j\xe0/", "latin/d\xe9j\xe0/x.txt",
                                     "latin/plain.txt"}));
        // Any name containing the byte 0xE9 must not carry the UTF-8 flag.
        for (const auto &[name, markedUtf8] : centralNames(contentOf(zip)))
            QVERIFY2(!markedUtf8 || !name.contains('\xe9'), name.constData());
        // The whole source folder is gone because removal is on and the archive holds all of it.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("latin"))));
    }

    // Only what the archive holds goes to the Trash: an item left out, a file
    // that appeared or changed after the archive was written, and the folders
    // above them stay; a folder the archive holds whole goes whole. (The
    // changes are made while the left-out items are named, between the job's
    // end and the removal.)
    void onlyWhatTheArchiveHoldsGoesToTheTrash()
    {
        KLVConf::settings_remove_files_after_compressed.setValue(true);
        const QString held = write(QStringLiteral("p/a.txt"));
        // A FIFO cannot go in the archive, so the job reports it left out, and that alert is when
        // beforeAlert runs.
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("p/pipe"))).constData(), 0600), 0);
        const QString alone = write(QStringLiteral("alone.txt"));
        const QString changed = write(QStringLiteral("q/changed.txt"));
        write(QStringLiteral("q/b.txt"));
        write(QStringLiteral("q/sub/c.txt"));
        PlantingPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        // These writes happen after the archive is made but before sources are removed.
        presenter.beforeAlert = [&] {
            write(QStringLiteral("q/new.txt"), "written after the archive");
            write(QStringLiteral("q/changed.txt"), "changed after the archive");
        };
        open({path(QStringLiteral("p")), alone, path(QStringLiteral("q"))}, m_folder.path());
        compress();
        QTRY_VERIFY(windowClosed());
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.first().message, QStringLiteral("Some items were left out."));
        // Removal may finish after the window closes, so the check is retried.
        QTRY_VERIFY(!QFileInfo::exists(alone));
        QStringList left;
        // System is included so the FIFO is listed; NoDotAndDotDot drops the . and .. entries.
        QDirIterator it(m_folder.path(), QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Strips the folder path and its slash to leave relative names, and skips the
            // archives.
            if (const QString item = it.next().mid(m_folder.path().size() + 1); !item.endsWith(u".zip"))
                left << item;
        }
        left.sort();
        // p stays because of its pipe, and q because of new.txt and changed.txt; a.txt, b.txt and
        // all of q/sub are gone.
        QCOMPARE(left, (QStringList {"p", "p/pipe", "q", "q/changed.txt", "q/new.txt"}));
        QVERIFY(!QFileInfo::exists(held));
        QCOMPARE(contentOf(changed), QByteArray("changed after the archive"));
    }

    // What an archive cannot hold is left out, and the person is told what.
    void leftOutItemsAreNamed()
    {
        write(QStringLiteral("p/a.txt"));
        const QString pipe = path(QStringLiteral("p/pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        open({path(QStringLiteral("p"))}, m_folder.path());
        compress();
        QTRY_VERIFY(windowClosed());
        QVERIFY(QFileInfo::exists(path(QStringLiteral("p.zip"))));
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.first().message, QStringLiteral("Some items were left out."));
        // The informative text names the full path of the item that was left out.
        QVERIFY(presenter.alerts.first().informativeText.contains(pipe));
    }

    // Names hidden with 7z, the password used but kept only when asked, and
    // never written to a settings file.
    void encryptedNames_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("password not kept") << false;
        QTest::newRow("password kept") << true;
    }

    void encryptedNames()
    {
        QFETCH(bool, keep);
        // The password contains a space and a non-ASCII letter.
        const QString password = QStringLiteral("pass wörd");
        const QString source = write(QStringLiteral("d/hidden-name.txt"));
        open({source}, path(QStringLiteral("d")));
        // Without an icon theme the button shows our own open and closed locks.
        const qint64 unlocked = control<QAbstractButton>("passwordButton")->icon().cacheKey();
        QVERIFY(!control<QAbstractButton>("passwordButton")->icon().isNull());
        QTest::mouseClick(control<QAbstractButton>("passwordButton"), Qt::LeftButton);
        auto *sheet = m_window->findChild<KLVAddPasswordViewController *>();
        QVERIFY(sheet);
        sheet->findChild<QLineEdit *>(QStringLiteral("passwordTextField"))->setText(password);
        sheet->findChild<QLineEdit *>(QStringLiteral("repasswordTextField"))->setText(password);
        sheet->findChild<QAbstractButton *>(QStringLiteral("encryptNameCheckBox"))->setChecked(true);
        QTest::mouseClick(sheet->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        // Hiding names takes 7z.
        QTRY_COMPARE(nameField()->text(), QStringLiteral("hidden-name.7z"));
        QCOMPARE(control<QAbstractButton>("passwordButton")->text(), QStringLiteral("Change Password"));
        QVERIFY(!control<QAbstractButton>("passwordButton")->icon().isNull());
        QVERIFY(control<QAbstractButton>("passwordButton")->icon().cacheKey() != unlocked);
        QAbstractButton *keepButton = control<QAbstractButton>("keepPasswordButton");
        QVERIFY(keepButton->isEnabled());
        if (keep)
            QTest::mouseClick(keepButton, Qt::LeftButton);
        // The password reaches KLVConf only when Keep is clicked.
        QCOMPARE(KLVConf::settings_compress_password.value(), keep ? password : QString());
        compress();
        QTRY_VERIFY_WITH_TIMEOUT(windowClosed(), 60000);

        const QString archive = path(QStringLiteral("d/hidden-name.7z"));
        // With -p and no password the listing fails, and because names are encrypted the file name
        // must not appear.
        const ToolRun listing = run(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-p"), archive});
        QVERIFY(listing.exitCode != 0);
        QVERIFY2(!listing.output.contains(QLatin1String("hidden-name.txt")), qPrintable(listing.output));
        const ToolRun test
            = run(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-p") + password, archive});
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));

        // Settings are flushed so every file on disk is current before it is searched.
        SettingsStore::flushAll();
        QDirIterator settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                              QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int read = 0;
        while (settings.hasNext()) {
            const QString file = settings.next();
            // No config file may hold the password's UTF-8 bytes, whether it was kept or not.
            QVERIFY2(!contentOf(file).contains(password.toUtf8()), qPrintable(file));
            ++read;
        }
        // At least one settings file must be read, or the search would pass without checking
        // anything.
        QVERIFY(read > 0);
    }

    void oneClickCompressesAtOnce()
    {
        // One-click mode starts the job when the window opens, with no click; the window closing
        // marks the end.
        KLVConf::settings_compress_oneclick_mode.setValue(true);
        KLVConf::settings_compress_format.setValue(0xE0000);
        const QString source = write(QStringLiteral("d/Notes.txt"));
        open({source}, path(QStringLiteral("d")));
        QTRY_VERIFY_WITH_TIMEOUT(windowClosed(), 60000);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("d/Notes.7z"))));
    }

    // A default password that is kept but could not be read from the keyring
    // is never silently left out.
    void oneClickRefusesWithoutItsPassword()
    {
        KLVConf::settings_compress_oneclick_mode.setValue(true);
        // Kept is on, but the stored password was cleared earlier, so none can be read and the job
        // must alert instead of making an archive.
        KLVConf::settings_compress_password_kept.setValue(true);
        const QString source = write(QStringLiteral("d/Notes.txt"));
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        open({source}, path(QStringLiteral("d")));
        QTRY_VERIFY(windowClosed());
        QCOMPARE(presenter.alerts.size(), 1);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("d/Notes.zip"))));
    }
};

QTEST_MAIN(CompressWindowTest)
#include "CompressWindowTest.moc"
