#include "ChildProcesses.h"
#include "DesktopServices.h"
#include "KLVConf.h"
#include "KLVDecompressViewController.h"
#include "KLVDecompressWindowController.h"
#include "KLVWindowController.h"
#include "ScriptedPresenter.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

constexpr int alertOk = 1000;

// Remembers what the engine reveals instead of opening a file manager.
class RecordingDesktop : public DesktopServices
{
public:
    RecordingDesktop() { DesktopServices::install(this); }
    ~RecordingDesktop() override { DesktopServices::install(nullptr); }

    QStringList shown;

    bool openUrl(const QUrl &url) override
    {
        shown << QDir::cleanPath(url.toLocalFile());
        return true;
    }
    bool hasApplicationFor(const QString &) override { return true; }
    void showItemsInFileManager(const QStringList &paths) override { shown << paths; }
    bool startDetached(const QString &, const QStringList &, const QString &) override { return true; }
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList trashed()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

class ExtractWindowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ScriptedPresenter> m_presenter;
    std::unique_ptr<RecordingDesktop> m_desktop;

    QString path(const QString &name) const { return m_folder->filePath(name); }

    // Runs a fixture tool in the test folder; the test fails when it does.
    void run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess process;
        process.setWorkingDirectory(m_folder->path());
        process.start(program, arguments);
        QVERIFY2(process.waitForStarted(), qPrintable(program));
        process.write(input);
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(120000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }

    // The sources every fixture packs: src/hello.txt and src/data.bin.
    void writeSources(qint64 dataSize = 3000)
    {
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("src")));
        QFile hello(path(QStringLiteral("src/hello.txt")));
        QVERIFY(hello.open(QIODevice::WriteOnly));
        hello.write("hello from the archive\n");
        hello.close();
        QFile data(path(QStringLiteral("src/data.bin")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        // Random bytes: a stored copy is as big as the data.
        QList<quint32> block(1 << 20);
        for (qint64 left = dataSize; left > 0; left -= 4 * block.size()) {
            QRandomGenerator::global()->fillRange(block.data(), block.size());
            data.write(reinterpret_cast<const char *>(block.constData()), std::min<qint64>(left, 4 * block.size()));
        }
    }

    // Checks that the archive landed in its own folder beside it.
    void verifyExtracted(const QString &folderName)
    {
        const QString folder = path(folderName);
        QCOMPARE(readAll(folder + "/hello.txt"), readAll(path(QStringLiteral("src/hello.txt"))));
        QCOMPARE(readAll(folder + "/data.bin"), readAll(path(QStringLiteral("src/data.bin"))));
    }

    // Opens the extract window for the archives; QPointer: it deletes itself.
    QPointer<KLVDecompressWindowController> openWindow(const QStringList &names)
    {
        auto *window = new KLVDecompressWindowController;
        for (const QString &name : names)
            window->files << path(name);
        window->toPath = m_folder->path();
        window->showWindow();
        return window;
    }

    template<typename T> static T *child(KLVDecompressWindowController *window, const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    // Waits until the window shows its password panel, idle.
    static bool waitForPasswordPanel(KLVDecompressWindowController *window)
    {
        return QTest::qWaitFor([&] {
            return window && child<QWidget>(window, "encryptView")->isVisible()
                && child<QLineEdit>(window, "passwordTextField")->isEnabled();
        });
    }

    // The window for a 7z archive with encrypted names, once it tries the
    // 200 wrong saved passwords; none when it does not. Each candidate costs a
    // run of the 7z engine: the trial is still busy when the test acts.
    QPointer<KLVDecompressWindowController> openWhileTryingManyPasswords()
    {
        writeSources();
        run("7zz", {"a", "-bd", "-mhe=on", "-pright", "locked.7z", "./src/hello.txt"});
        KLVConf::settings_auto_try_archive_passwords.setValue(true);
        QStringList candidates;
        for (int i = 0; i < 200; ++i)
            candidates << QStringLiteral("wrong%1").arg(i);
        KLVConf::cache_entered_archive_passwords.setValue(candidates);
        QPointer<KLVDecompressWindowController> window = openWindow({"locked.7z"});
        const bool trying = QTest::qWaitFor(
            [&] { return window && child<QAbstractButton>(window, "tryPasswordsCancelButton")->isVisible(); }, 30000);
        return trying ? window : nullptr;
    }

    static QStringList alertMessages(const ScriptedPresenter &presenter)
    {
        QStringList messages;
        for (const Presenter::AlertRequest &alert : presenter.alerts)
            messages << alert.message;
        return messages;
    }

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_presenter = std::make_unique<ScriptedPresenter>();
        m_desktop = std::make_unique<RecordingDesktop>();
        KLVConf::settings_open_after_extracted.setValue(true);
        KLVConf::settings_remove_archive_after_decompressed.setValue(false);
        KLVConf::settings_auto_try_archive_passwords.setValue(false);
        KLVConf::settings_autosave_entered_archive_passwords.setValue(false);
        KLVConf::cache_entered_archive_passwords.setValue({});
    }

    void cleanup()
    {
        for (KLVWindowController *window : KLVWindowController::openControllers())
            window->close();
        m_desktop.reset();
        m_presenter.reset();
        m_folder.reset();
    }

    void anEmptyListClosesTheWindowAtOnce()
    {
        QPointer<KLVDecompressWindowController> window = openWindow({});
        QTRY_VERIFY(!window);
    }

    // Each archive lands in its own folder; one that is missing, no archive
    // or damaged gets its alert and the batch goes on.
    void everyArchiveLandsInItsOwnFolderAndFailuresDoNotStopTheBatch()
    {
        writeSources();
        run("python3",
            {"-c",
             "import zipfile, tarfile\n"
             "with zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    z.write('src/hello.txt', 'hello.txt'); z.write('src/data.bin', 'data.bin')\n"
             "with tarfile.open('c.tar.gz', 'w:gz') as t:\n"
             "    t.add('src/hello.txt', 'hello.txt'); t.add('src/data.bin', 'data.bin')\n"
             "open('garbage.zip', 'wb').write(b'not an archive at all' * 10)\n"
             "whole = open('a.zip', 'rb').read()\n"
             "open('damaged.zip', 'wb').write(whole[:len(whole) // 2])\n"});
        run("7zz", {"a", "-bd", "b.7z", "./src/hello.txt", "./src/data.bin"});
        m_presenter->enqueue(alertOk);
        m_presenter->enqueue(alertOk);
        m_presenter->enqueue(alertOk);

        QPointer<KLVDecompressWindowController> window
            = openWindow({"a.zip", "gone.zip", "garbage.zip", "b.7z", "damaged.zip", "c.tar.gz"});
        QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);

        verifyExtracted(QStringLiteral("a"));
        verifyExtracted(QStringLiteral("b"));
        verifyExtracted(QStringLiteral("c"));
        QCOMPARE(alertMessages(*m_presenter), (QStringList {"Open failed!", "Extract failed!", "Extract failed!"}));
        QTRY_COMPARE(m_desktop->shown, (QStringList {path("a"), path("b"), path("c")}));
        // Nothing goes to the Trash unless asked for.
        QVERIFY(QFile::exists(path("a.zip")));
        QVERIFY(trashed().isEmpty());
    }

    // A failed extraction says why, in the job's own words.
    void aFailureSaysWhy()
    {
        writeSources();
        run("python3",
            {"-c",
             "import tarfile\n"
             "with tarfile.open('pipe.tar', 'w') as t:\n"
             "    t.add('src/hello.txt', 'hello.txt')\n"
             "    pipe = tarfile.TarInfo('pipe'); pipe.type = tarfile.FIFOTYPE; t.addfile(pipe)\n"});
        m_presenter->enqueue(alertOk);
        QPointer<KLVDecompressWindowController> window = openWindow({"pipe.tar"});
        QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
        QCOMPARE(alertMessages(*m_presenter), QStringList {"Extract failed!"});
        const QString reason = m_presenter->alerts.constFirst().informativeText;
        QVERIFY2(reason.contains(QLatin1String("named pipes")) && reason.contains(QLatin1String("pipe")),
                 qPrintable(reason));
    }

    void aWrongPasswordKeepsThePanelAndTheRightOneExtracts_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::newRow("zip with encrypted entries") << "locked.zip";
        QTest::newRow("7z with encrypted names") << "locked.7z";
    }

    void aWrongPasswordKeepsThePanelAndTheRightOneExtracts()
    {
        QFETCH(QString, archive);
        writeSources();
        if (archive.endsWith(".zip"))
            run("zip", {"-j", "-P", "right", archive, "src/hello.txt", "src/data.bin"});
        else
            run("7zz", {"a", "-bd", "-mhe=on", "-pright", archive, "./src/hello.txt", "./src/data.bin"});

        QPointer<KLVDecompressWindowController> window = openWindow({archive});
        QVERIFY(waitForPasswordPanel(window));
        QVERIFY(!child<QWidget>(window, "progressView")->isVisible());
        QVERIFY(!child<QWidget>(window, "tryPasswordsCancelButton")->isVisible());

        m_presenter->enqueue(alertOk);
        child<QLineEdit>(window, "passwordTextField")->setText("wrong");
        child<QAbstractButton>(window, "encryptConfirmButton")->click();
        QTRY_COMPARE(m_presenter->alerts.size(), 1);
        QCOMPARE(m_presenter->alerts.first().message, QStringLiteral("Password incorrect!"));
        QVERIFY(window);
        QVERIFY(child<QWidget>(window, "encryptView")->isVisible());
        QTRY_VERIFY(child<QLineEdit>(window, "passwordTextField")->isEnabled());

        // Enter in the plain field submits what it shows.
        child<QAbstractButton>(window, "passwordEyeButton")->click();
        auto *plain = child<QLineEdit>(window, "plainPasswordTextField");
        QVERIFY(plain->isVisible());
        plain->setText("right");
        QTest::keyClick(plain, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
        verifyExtracted(QStringLiteral("locked"));
        QCOMPARE(m_presenter->alerts.size(), 1);
    }

    // With trying on, the saved passwords are tried in order: the second one
    // opens the archive without typing and moves to the front of the list.
    void aSavedPasswordIsFoundWithoutTyping()
    {
        writeSources();
        run("7zz", {"a", "-bd", "-mhe=on", "-pright", "locked.7z", "./src/hello.txt", "./src/data.bin"});
        KLVConf::settings_auto_try_archive_passwords.setValue(true);
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);
        KLVConf::cache_entered_archive_passwords.setValue({"first", "right", "third"});

        QPointer<KLVDecompressWindowController> window = openWindow({"locked.7z"});
        QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
        verifyExtracted(QStringLiteral("locked"));
        QVERIFY(m_presenter->alerts.isEmpty());
        QTRY_COMPARE(KLVConf::cache_entered_archive_passwords.value(), (QStringList {"right", "first", "third"}));
    }

    // The trial can be stopped; candidates never show in plain text.
    void theTrialCanBeStoppedAndShowsNoCandidateInPlainText()
    {
        QPointer<KLVDecompressWindowController> window = openWhileTryingManyPasswords();
        QVERIFY(window);
        auto *stop = child<QAbstractButton>(window, "tryPasswordsCancelButton");
        QVERIFY(child<QLabel>(window, "tryPasswordsLabel")->isVisible());
        QVERIFY(!child<QWidget>(window, "inputButtonsView")->isVisible());
        QTRY_VERIFY(child<QLineEdit>(window, "passwordTextField")->text().startsWith("wrong"));
        QVERIFY(child<QLineEdit>(window, "plainPasswordTextField")->text().isEmpty());

        stop->click();
        QVERIFY(!stop->isVisible());
        QVERIFY(child<QWidget>(window, "inputButtonsView")->isVisible());
        QVERIFY(child<QLineEdit>(window, "passwordTextField")->isEnabled());
        QVERIFY(child<QLineEdit>(window, "passwordTextField")->text().isEmpty());
        QTest::qWait(200);
        QVERIFY(child<QLineEdit>(window, "passwordTextField")->text().isEmpty());
        QVERIFY(window && child<QWidget>(window, "encryptView")->isVisible());

        child<QAbstractButton>(window, "encryptCancelButton")->click();
        QTRY_VERIFY(!window);
        QVERIFY(!QFileInfo::exists(path("hello.txt")));
    }

    // While 7zz lists a 7z, Cancel is offered and Escape cancels: the window
    // closes and 7zz ends, however long it would list.
    void escapeStopsA7zListing()
    {
        writeSources();
        run("7zz", {"a", "a.7z", "src/hello.txt"});
        // A 7zz that begins a listing and never ends it.
        const QString standIn = path("bin/7zz");
        QVERIFY(QDir().mkpath(path("bin")));
        QFile script(standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf 'Listing archive: a.7z\\n\\n--\\nPath = a.7z\\nType = 7z\\n\\n----------\\n'\n"
                     "while :; do :; done\n");
        script.close();
        QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PELKOR_7ZZ", QFile::encodeName(standIn));
        const auto restore = qScopeGuard([] { qunsetenv("PELKOR_7ZZ"); });
        const auto listing = [] { return childRunning(QStringLiteral("/usr/bin/dash")) > 0; };

        QPointer<KLVDecompressWindowController> window = openWindow({"a.7z"});
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY_WITH_TIMEOUT(listing(), 30000);
        QVERIFY(child<QAbstractButton>(window, "progressCancelButton")->isVisible());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!listing(), 30000);
    }

    // Escape closes the window while it waits for a password, never while
    // saved passwords are being tried.
    void escapeClosesTheWindowOnlyWhileItWaits()
    {
        QPointer<KLVDecompressWindowController> window = openWhileTryingManyPasswords();
        QVERIFY(window);
        auto *stop = child<QAbstractButton>(window, "tryPasswordsCancelButton");
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(window && window->isVisible());

        stop->click();
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window);
        QVERIFY(!QFileInfo::exists(path("hello.txt")));
    }

    // Cancel stops an extraction under way: the window closes, what was
    // written is removed and the archive stays where it is. The reader stalls
    // once it has written data, so the job cannot end before the click, however
    // fast the disk.
    void cancelRemovesThePartialOutputAndTrashesNothing()
    {
        writeSources(4 * 1024 * 1024);
        run("zip", {"-0", "-j", "big.zip", "src/data.bin", "src/hello.txt"});
        QFile::remove(path("src/data.bin"));
        KLVConf::settings_remove_archive_after_decompressed.setValue(true);
        qputenv("PELKOR_TEST_READER_FAULT", "spin:extract");
        const auto stopStalling = qScopeGuard([] { qunsetenv("PELKOR_TEST_READER_FAULT"); });

        QPointer<KLVDecompressWindowController> window = openWindow({"big.zip"});
        std::weak_ptr<KLVArchive> archive;
        QTRY_VERIFY_WITH_TIMEOUT((archive = window->contentViewController()->archive).lock(), 30000);
        // The reader writes into the job's working folder, which is there
        // while the extraction is under way.
        const auto workingFolders
            = [this] { return QDir(m_folder->path()).entryList({".pelkor-*-extract"}, QDir::Dirs | QDir::Hidden); };
        QTRY_VERIFY_WITH_TIMEOUT(!workingFolders().isEmpty(), 30000);
        QVERIFY(window);
        child<QAbstractButton>(window, "progressCancelButton")->click();
        QTRY_VERIFY(!window);
        // The job holds its archive until it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(archive.expired(), 30000);

        QVERIFY(!QFileInfo::exists(path("big")));
        QVERIFY(workingFolders().isEmpty());
        QVERIFY(!QFileInfo::exists(path("data.bin")));
        QVERIFY(QFile::exists(path("big.zip")));
        QVERIFY(trashed().isEmpty());
        QVERIFY(m_desktop->shown.isEmpty());
        QVERIFY(m_presenter->alerts.isEmpty());
    }

    // After a real success every volume of the set goes to the Trash, on a
    // worker: a Trash on another disk never holds up the window.
    void removeAfterExtractTrashesEveryVolume()
    {
        writeSources(300 * 1024);
        run("7zz", {"a", "-bd", "-mx0", "-v100k", "split.7z", "./src/hello.txt", "./src/data.bin"});
        const QStringList volumes = QDir(m_folder->path()).entryList({"split.7z.*"}, QDir::Files, QDir::Name);
        QVERIFY(volumes.size() >= 3);
        KLVConf::settings_remove_archive_after_decompressed.setValue(true);

        QPointer<KLVDecompressWindowController> window = openWindow({"split.7z.001"});
        std::atomic<QThread *> trashedOn {nullptr};
        window->contentViewController()->trash = [&trashedOn](const QStringList &paths) {
            trashedOn = QThread::currentThread();
            return moveToTrash(paths);
        };
        QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
        verifyExtracted(QStringLiteral("split"));
        QCOMPARE(trashed(), volumes);
        QVERIFY(trashedOn.load());
        QVERIFY(trashedOn.load() != QThread::currentThread());
        for (const QString &volume : volumes)
            QVERIFY(!QFileInfo::exists(path(volume)));
    }
};

QTEST_MAIN(ExtractWindowTest)
#include "ExtractWindowTest.moc"
