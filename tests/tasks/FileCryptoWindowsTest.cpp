/*
 * Drives the encrypt and decrypt windows the way a user would: each test writes files into a
 * scratch folder, opens a window controller on them, types passwords into its fields and clicks
 * Confirm. The ScriptedPresenter records every alert and answers it from a queue, so each test
 * queues its answer before the click that leads to the alert. SHA-256 checksums taken before and
 * after show whether a job changed the files. The external zip and unzip tools make an already
 * encrypted file and check that encrypted output opens with the password.
 */
#include "KLVDecryptWindowController.h"
#include "KLVEncryptWindowController.h"
#include "KLVProgressViewController.h"
#include "ScriptedPresenter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An unreadable or missing file gives an empty array, while any readable file gives 32 bytes, so a
// vanished file never matches its earlier checksum.
QByteArray checksum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Every file's checksum in the folder, by name.
QMap<QString, QByteArray> checksums(const QString &folder)
{
    QMap<QString, QByteArray> sums;
    // Hidden files are included, so a leftover dot file from a job shows up as a new key and makes
    // the maps differ; folders are not listed.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        sums.insert(name, checksum(QDir(folder).filePath(name)));
    return sums;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failing QVERIFY or QCOMPARE here returns only from this helper, and the calling test goes
    // on after the failure has been recorded.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

int runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A timeout and a crash both come back as -1, which keeps them apart from the tool's own exit
    // codes such as 0.
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

template<typename Window> Window *openWindow(const QStringList &files)
{
    // The files are set before showWindow so the window sees them when it appears; callers keep
    // the result in a QPointer to watch the window delete itself.
    auto *window = new Window;
    window->files = files;
    window->showWindow();
    return window;
}

QPushButton *button(QWidget *window, const char *name)
{
    return window->findChild<QPushButton *>(QString::fromLatin1(name));
}

} // namespace

class FileCryptoWindowsTest : public QObject
{
    Q_OBJECT

private:
    // One folder serves every test function in this object, so each test uses its own subfolder
    // name to keep its files apart.
    QTemporaryDir m_scratch;

    QStringList makeFiles(const QString &folderName, const QStringList &names)
    {
        QDir(m_scratch.path()).mkpath(folderName);
        QStringList paths;
        for (const QString &name : names) {
            const QString path = m_scratch.filePath(folderName + QLatin1Char('/') + name);
            // Each file holds its own name plus 5000 'x' bytes, so the files differ from each
            // other and are not tiny.
            writeFile(path, QByteArray("contents of ") + name.toUtf8() + QByteArray(5000, 'x'));
            paths << path;
        }
        return paths;
    }

    // Clicks Confirm and waits until the job's alert has been answered.
    static void confirmAndWait(QWidget *window, ScriptedPresenter &presenter, qsizetype alertsBefore)
    {
        QTest::mouseClick(button(window, "confirmButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return presenter.alerts.size() > alertsBefore; }, 60000));
    }

private slots:
    void filesMakeTheRoundTripThroughBothWindows()
    {
        ScriptedPresenter presenter;
        // The name with a space checks that such paths reach the job intact.
        const QStringList files = makeFiles(QStringLiteral("round"), {"a.txt", "b.bin", "c d.txt"});
        QMap<QString, QByteArray> before;
        for (const QString &path : files)
            before.insert(path, checksum(path));

        QPointer<KLVEncryptWindowController> encrypt = openWindow<KLVEncryptWindowController>(files);
        QCOMPARE(encrypt->windowTitle(), QStringLiteral("Encrypt selected files - Pelkor"));
        auto *encryptView = qobject_cast<KLVEncryptViewController *>(encrypt->contentViewController());
        // Leading and trailing spaces are part of the password; the later unzip call with the same
        // spaced string shows they were kept, not trimmed.
        encryptView->passwordTextField()->setText(QStringLiteral(" pw with spaces "));
        encryptView->repasswordTextField()->setText(QStringLiteral(" pw with spaces "));
        presenter.enqueue(Presenter::firstButtonResponse);
        QTest::mouseClick(button(encrypt, "confirmButton"), Qt::LeftButton);

        // The job cannot stop halfway, so its sheet offers no Cancel.
        auto *sheet = encrypt->findChild<KLVProgressViewController *>();
        QVERIFY(sheet);
        QVERIFY(!button(sheet, "cancelButton")->isEnabled());

        // The alert counts up from zero here because this presenter is new to this test.
        QVERIFY(QTest::qWaitFor([&] { return presenter.alerts.size() == 1; }, 60000));
        QCOMPARE(presenter.alerts.last().message, QStringLiteral("Encryption is complete!"));
        QVERIFY(encrypt); // still there for half a second after the alert
        QVERIFY(QTest::qWaitFor([&] { return encrypt.isNull(); }, 5000));

        for (const QString &path : files) {
            // A changed checksum shows the file was replaced in place, and unzip -t exiting with 0
            // shows the new content is a valid zip that opens with the password.
            QVERIFY(before.value(path) != checksum(path));
            QCOMPARE(runTool(QStringLiteral("unzip"), {"-t", "-P", " pw with spaces ", path}), 0);
        }

        QPointer<KLVDecryptWindowController> decrypt = openWindow<KLVDecryptWindowController>(files);
        QCOMPARE(decrypt->windowTitle(), QStringLiteral("Decrypt selected files - Pelkor"));
        qobject_cast<KLVDecryptViewController *>(decrypt->contentViewController())
            ->passwordTextField()
            ->setText(QStringLiteral(" pw with spaces "));
        presenter.enqueue(Presenter::firstButtonResponse);
        // One alert, from encryption, is already recorded, so the wait needs a second one.
        confirmAndWait(decrypt, presenter, 1);
        QCOMPARE(presenter.alerts.last().message, QStringLiteral("Decryption is complete!"));
        QVERIFY(QTest::qWaitFor([&] { return decrypt.isNull(); }, 5000));
        // Matching checksums prove decryption restored each file byte for byte.
        for (const QString &path : files)
            QCOMPARE(checksum(path), before.value(path));
    }

    // Each refusal is told, changes no file, and leaves the window open with
    // what was typed.
    void refusalsChangeNothing_data()
    {
        QTest::addColumn<bool>("encrypting");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("repeated");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informativeText");

        QTest::newRow("empty password, second field typed")
            << true << QString() << QStringLiteral("pw") << QStringLiteral("Please enter the password!") << QString();
        QTest::newRow("passwords differ")
            << true << QStringLiteral("pw") << QStringLiteral("pw2")
            << QStringLiteral("The passwords entered twice are inconsistent!") << QString();
        QTest::newRow("one file already encrypted")
            << true << QStringLiteral("pw") << QStringLiteral("pw") << QStringLiteral("Encryption failed!")
            << QStringLiteral("Encrypted document already exists:\nlocked.txt");
        QTest::newRow("empty decrypt password")
            << false << QString() << QString() << QStringLiteral("Please enter the password!") << QString();
        QTest::newRow("nothing to decrypt")
            << false << QStringLiteral("pw") << QString() << QStringLiteral("Decryption failed!")
            << QStringLiteral("No encrypted files found!");
    }

    void refusalsChangeNothing()
    {
        QFETCH(bool, encrypting);
        QFETCH(QString, password);
        QFETCH(QString, repeated);
        QFETCH(QString, message);
        QFETCH(QString, informativeText);

        ScriptedPresenter presenter;
        // The data tag names the folder, with spaces turned into dashes, so "passwords differ"
        // works in refusal-passwords-differ and rows never share files.
        const QString folderName = QStringLiteral("refusal-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        QStringList files = makeFiles(folderName, {"plain.txt", "other.txt"});
        const QString folder = QFileInfo(files.first()).absolutePath();
        if (encrypting) {
            // An encrypted document among plain files refuses the whole list.
            const QString locked = QDir(folder).filePath(QStringLiteral("locked.txt"));
            writeFile(locked, "secret");
            // -j stores the file without its folder path and -P sets the old password, producing a
            // real encrypted zip.
            QCOMPARE(runTool(QStringLiteral("zip"), {"-j", "-q", "-P", "old", locked + ".zip", locked}), 0);
            // The zip takes the plain file's name, so locked.txt is an encrypted document that
            // does not look like one by its name; the expected alert names it.
            QVERIFY(QFile::remove(locked) && QFile::rename(locked + ".zip", locked));
            files << locked;
        }
        // Taken after locked.txt exists, so the final comparison covers the encrypted file too.
        const QMap<QString, QByteArray> before = checksums(folder);

        // A pointer to the shared base lets both branches hand their window to the same confirm,
        // check and close steps.
        QPointer<FileCryptoWindowController> window;
        if (encrypting) {
            auto *encrypt = openWindow<KLVEncryptWindowController>(files);
            auto *view = qobject_cast<KLVEncryptViewController *>(encrypt->contentViewController());
            view->passwordTextField()->setText(password);
            view->repasswordTextField()->setText(repeated);
            window = encrypt;
        } else {
            auto *decrypt = openWindow<KLVDecryptWindowController>(files);
            qobject_cast<KLVDecryptViewController *>(decrypt->contentViewController())
                ->passwordTextField()
                ->setText(password);
            window = decrypt;
        }
        presenter.enqueue(Presenter::firstButtonResponse);
        // Zero earlier alerts, because each data row makes a fresh presenter.
        confirmAndWait(window, presenter, 0);
        QCOMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.last().message, message);
        QCOMPARE(presenter.alerts.last().informativeText, informativeText);

        QTest::qWait(700); // past the half second a success would close after
        QVERIFY(window);
        QVERIFY(window->isVisible());
        // Equal maps mean no file was changed, added or removed in the folder.
        QCOMPARE(checksums(folder), before);
        // A refusal leaves the window open, so it is closed here before the next row starts.
        window->close();
    }

    void cancelEscapeAndCtrlWCloseTheWindow()
    {
        const QStringList files = makeFiles(QStringLiteral("closing"), {"a.txt"});
        QPointer<KLVEncryptWindowController> byButton = openWindow<KLVEncryptWindowController>(files);
        QTest::mouseClick(button(byButton, "cancelButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return byButton.isNull(); }, 5000));

        QPointer<KLVDecryptWindowController> byEscape = openWindow<KLVDecryptWindowController>(files);
        // Key events go to the active window, so the test waits for it before sending Escape.
        QVERIFY(QTest::qWaitForWindowActive(byEscape));
        QTest::keyClick(
            qobject_cast<KLVDecryptViewController *>(byEscape->contentViewController())->passwordTextField(),
            Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return byEscape.isNull(); }, 5000));

        QPointer<KLVEncryptWindowController> byCtrlW = openWindow<KLVEncryptWindowController>(files);
        QVERIFY(QTest::qWaitForWindowActive(byCtrlW));
        // Ctrl+W is sent to the window itself rather than to a field, so the shortcut has to work
        // at window level.
        QTest::keySequence(byCtrlW, QKeySequence(Qt::CTRL | Qt::Key_W));
        QVERIFY(QTest::qWaitFor([&] { return byCtrlW.isNull(); }, 5000));
    }
};

QTEST_MAIN(FileCryptoWindowsTest)
#include "FileCryptoWindowsTest.moc"
