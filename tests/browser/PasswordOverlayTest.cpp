/*
 * Tests how archive windows ask for passwords, using two 7z archives that initTestCase builds with
 * 7zz. The first has encrypted names, so an overlay covers the listing until the right password is
 * entered. The second has only its data encrypted, so a sheet asks for the password only when an
 * action needs it. ScriptedPresenter records alerts and answers them from a queue. CandidateWatch
 * collects each text the overlay's secure field takes, which is how the automatic trial of saved
 * passwords is seen. init turns auto-try and autosave off and empties the cached passwords, so
 * each test sets up its own.
 */
#include "../archive/WritingSupport.h"
#include "BrowserFixtures.h"
#include "KLVConf.h"
#include "KLVEncryptMaskView.h"
#include "KLVEnterPasswordViewController.h"
#include "KLVProgressViewController.h"
#include "RecordingDesktop.h"
#include "ScriptedPresenter.h"
#include "SecretStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

using namespace BrowserFixtures;
using namespace WritingSupport;

namespace {

// Records every text the secure field of an overlay shown in the watched view
// takes.
class CandidateWatch : public QObject
{
public:
    // Only a reference to the list is kept, so the list must live as long as the watch; in every
    // test both are locals of the same slot.
    explicit CandidateWatch(QStringList &texts)
        : m_texts(texts)
    {
    }

    // Watches a container: when an encrypt overlay is polished as its child, it hooks the
    // overlay's secure field. It always returns false, so no event is filtered out.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::ChildPolished)
            return false;
        // A ChildPolished event is a QChildEvent, so the static cast holds; qobject_cast then
        // leaves out every child that is not an overlay.
        auto *overlay = qobject_cast<KLVEncryptMaskView *>(static_cast<QChildEvent *>(event)->child());
        if (overlay)
            QObject::connect(overlay->findChild<QLineEdit *>("enterTextField"), &QLineEdit::textChanged, this,
                             [this](const QString &text) {
                                 // Empty texts are skipped, so clearing the field, as after a
                                 // stopped trial, is not counted as a candidate.
                                 if (!text.isEmpty())
                                     m_texts << text;
                             });
        return false;
    }

private:
    QStringList &m_texts;
};

} // namespace

class PasswordOverlayTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_hidden; // names encrypted
    QString m_locked; // data encrypted, names readable

    // Returns null once the overlay is gone, which the tests use as the sign that a password was
    // accepted.
    static KLVEncryptMaskView *overlayOf(const KLVArchiveWindowController *window)
    {
        return window->viewController()->encryptMaskView();
    }
    static QLineEdit *fieldOf(const KLVEncryptMaskView *overlay, const char *name)
    {
        return overlay->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    static void submit(KLVEncryptMaskView *overlay, const QString &password)
    {
        QLineEdit *field = fieldOf(overlay, "enterTextField");
        field->setText(password);
        // Return in the secure field submits the password.
        QTest::keyClick(field, Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Each test closes its window; without this the application would quit at the first close.
        QApplication::setQuitOnLastWindowClosed(false);
        writeFile(m_dir.filePath("src/docs/a.txt"), "alpha");
        writeFile(m_dir.filePath("src/b.txt"), "beta");
        m_hidden = m_dir.filePath("hidden.7z");
        m_locked = m_dir.filePath("locked.7z");
        // -mhe=on encrypts the headers so the names cannot be read, -p sets the password to
        // "right", and -bso0 silences the normal output.
        QVERIFY(run("sh",
                    {"-c",
                     QStringLiteral("cd '%1' && 7zz a -bso0 -mhe=on -pright '%2' docs b.txt")
                         .arg(m_dir.filePath("src"), m_hidden)}));
        // Without -mhe the names stay readable and only the file data is encrypted.
        QVERIFY(run(
            "sh",
            {"-c",
             QStringLiteral("cd '%1' && 7zz a -bso0 -pright '%2' docs b.txt").arg(m_dir.filePath("src"), m_locked)}));
    }

    void init()
    {
        KLVConf::settings_auto_try_archive_passwords.setValue(false);
        KLVConf::settings_autosave_entered_archive_passwords.setValue(false);
        KLVConf::cache_entered_archive_passwords.setValue({});
        KLVConf::settings_exit_after_extracted_all.setValue(false);
    }

    void encryptedNamesShowTheOverlayUntilTheRightPassword()
    {
        ScriptedPresenter presenter;
        KLVArchiveWindowController *window = openListed(m_hidden);
        QVERIFY(window);
        KLVEncryptMaskView *overlay = overlayOf(window);
        QVERIFY(overlay);
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->geometry(), window->findChild<QWidget *>("containerView")->rect());
        // The status stays at opening while the overlay waits for a password.
        QCOMPARE(statusOf(window), QStringLiteral("Opening: %1").arg(m_hidden));
        QVERIFY(window->findChild<QToolButton *>("encryptedIconImageView")->isVisible());
        QVERIFY(fieldOf(overlay, "plainTextField")->isHidden());

        // Enter on an empty field tests nothing.
        QTest::keyClick(fieldOf(overlay, "enterTextField"), Qt::Key_Return);
        // The field stays enabled, which shows that no password test started.
        QVERIFY(fieldOf(overlay, "enterTextField")->isEnabled());

        // Queues the answer to the one alert the wrong password raises.
        presenter.enqueue(Presenter::firstButtonResponse);
        submit(overlay, QStringLiteral("wrong"));
        QVERIFY(QTest::qWaitFor([&] { return presenter.alerts.size() == 1; }));
        QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("Password incorrect!"));
        // A wrong password keeps the same overlay, and its text is left in place to be edited.
        QCOMPARE(overlayOf(window), overlay);
        QCOMPARE(fieldOf(overlay, "enterTextField")->text(), QStringLiteral("wrong"));
        QVERIFY(fieldOf(overlay, "enterTextField")->isEnabled());

        submit(overlay, QStringLiteral("right"));
        // Both the overlay being gone and the listing being finished are waited for before the
        // rows are read.
        QVERIFY(QTest::qWaitFor([&] { return !overlayOf(window) && !window->viewController()->listingContent(); }));
        QCOMPARE(rowNames(modelOf(window)), (QStringList {"b.txt *", "docs"}));
        QVERIFY(!window->viewController()->archiveNeedPassword());
        // Still one alert: the right password raised none.
        QCOMPARE(presenter.alerts.size(), 1);
        window->close();
    }

    void theEyeCopiesTheTextBetweenTheFields()
    {
        KLVArchiveWindowController *window = openListed(m_hidden);
        QVERIFY(window);
        KLVEncryptMaskView *overlay = overlayOf(window);
        QLineEdit *secure = fieldOf(overlay, "enterTextField");
        QLineEdit *plain = fieldOf(overlay, "plainTextField");
        QTest::keyClicks(secure, QStringLiteral("typed"));
        // The eye hides the secure field, shows the plain one with the same text and moves the
        // focus there; a second click copies the edited text back.
        QTest::mouseClick(overlay->findChild<QAbstractButton *>("passwordEyeButton"), Qt::LeftButton);
        QVERIFY(secure->isHidden() && !plain->isHidden());
        QCOMPARE(plain->text(), QStringLiteral("typed"));
        QVERIFY(plain->hasFocus());
        QTest::keyClicks(plain, QStringLiteral("2"));
        QTest::mouseClick(overlay->findChild<QAbstractButton *>("passwordEyeButton"), Qt::LeftButton);
        QVERIFY(!secure->isHidden() && plain->isHidden());
        QCOMPARE(secure->text(), QStringLiteral("typed2"));
        window->close();
    }

    void savedPasswordsAreTriedUntilTheRightOneWhichMovesToTheFront()
    {
        KLVConf::settings_auto_try_archive_passwords.setValue(true);
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);
        // The trial stops at the right password, which then moves to the front while the others
        // keep their order: first, right, third becomes right, first, third.
        KLVConf::cache_entered_archive_passwords.setValue({"first", "right", "third"});
        // The window is made and shown in two steps so that the watch is installed before the
        // overlay appears as a child of the container.
        auto *window = new KLVArchiveWindowController(m_hidden);
        // Each candidate is written into the overlay's secure field as it is
        // tried; the field is watched from the moment the overlay is shown.
        QStringList tried;
        CandidateWatch watch(tried);
        window->findChild<QWidget *>("containerView")->installEventFilter(&watch);
        window->showWindow();
        QVERIFY(QTest::qWaitFor([&] { return !overlayOf(window) && !window->viewController()->listingContent(); }));
        QCOMPARE(tried, (QStringList {"first", "right"}));
        QCOMPARE(rowNames(modelOf(window)), (QStringList {"b.txt *", "docs"}));
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), (QStringList {"right", "first", "third"}));
        // Runs only when the environment asks for it: it waits until the secret store has settled
        // its writes, then reads the stored list with secret-tool and checks that "right" comes
        // before "first".
        if (!qEnvironmentVariableIsEmpty("PELKOR_TEST_SECRET_SERVICE")) {
            bool settled = false;
            SecretStore::instance().whenSettled(this, [&] { settled = true; });
            QVERIFY(QTest::qWaitFor([&] { return settled; }));
            const QByteArray stored
                = runOutput("secret-tool",
                            {"lookup", "server", SecretStore::serviceName, "user", "cache_entered_archive_passwords"});
            QVERIFY2(stored.indexOf("\"right\"") >= 0 && stored.indexOf("\"right\"") < stored.indexOf("\"first\""),
                     stored.constData());
        }
        window->close();
    }

    void stoppingTheTrialLeavesTheOverlayIdle()
    {
        KLVConf::settings_auto_try_archive_passwords.setValue(true);
        QStringList wrong;
        // Fifty wrong candidates keep the trial running long enough to be stopped partway.
        for (int i = 0; i < 50; ++i)
            wrong << QStringLiteral("wrong %1").arg(i);
        KLVConf::cache_entered_archive_passwords.setValue(wrong);
        QStringList tried;
        CandidateWatch watch(tried);
        auto *window = new KLVArchiveWindowController(m_hidden);
        window->findChild<QWidget *>("containerView")->installEventFilter(&watch);
        window->showWindow();
        // Waits up to 60 seconds for at least two candidates to be tried.
        QVERIFY(QTest::qWaitFor([&] { return tried.size() >= 2; }, 60000));
        KLVEncryptMaskView *overlay = overlayOf(window);
        QVERIFY(overlay->isTryingPasswords());
        // The eye is disabled while passwords are being tried.
        QVERIFY(!overlay->findChild<QAbstractButton *>("passwordEyeButton")->isEnabled());
        QTest::mouseClick(overlay->findChild<QAbstractButton *>("tryPasswordsCancelButton"), Qt::LeftButton);
        // The count is taken right after the cancel; the 500 ms wait below checks that no more
        // candidates come in.
        const qsizetype triedWhenStopped = tried.size();
        QVERIFY(!overlay->isTryingPasswords());
        QCOMPARE(fieldOf(overlay, "enterTextField")->text(), QString());
        QVERIFY(fieldOf(overlay, "enterTextField")->isEnabled());
        QVERIFY(overlay->findChild<QWidget *>("tryPasswordsLabel")->isHidden());
        // The answer for the candidate under test is dropped: nothing more is tried.
        QTest::qWait(500);
        QCOMPARE(tried.size(), triedWhenStopped);
        QCOMPARE(overlayOf(window), overlay);
        window->close();
    }

    void dataEncryptionAsksOnlyWhenAnActionNeedsIt()
    {
        ScriptedPresenter presenter;
        RecordingDesktop desktop;
        KLVArchiveWindowController *window = openListed(m_locked);
        QVERIFY(window);
        // The names are readable, so no overlay is shown even though the archive needs a password.
        QVERIFY(!overlayOf(window));
        QVERIFY(window->viewController()->archiveNeedPassword());

        // A wrong password in the sheet is reported and the action dropped.
        const QString destination = m_dir.filePath("out-locked");
        QDir().mkpath(destination);
        presenter.enqueue(Presenter::firstButtonResponse);
        // Extract All opens the password sheet because the data is encrypted.
        QTest::mouseClick(window->findChild<QAbstractButton *>("extractAllActionButton"), Qt::LeftButton);
        auto *sheet = window->findChild<KLVEnterPasswordViewController *>();
        QVERIFY(sheet && sheet->isPresented());
        sheet->findChild<QLineEdit *>("passwordTextField")->setText(QStringLiteral("wrong"));
        QTest::mouseClick(sheet->findChild<QAbstractButton *>("confirmButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return presenter.alerts.size() == 1; }));
        QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("Password incorrect!"));
        // No progress controller exists, so the extraction was dropped after the wrong password.
        QVERIFY(!window->findChild<KLVProgressViewController *>());

        // The right one lets the action go on.
        QTest::mouseClick(window->findChild<QAbstractButton *>("extractAllActionButton"), Qt::LeftButton);
        QVERIFY(sheet->isPresented());
        // The sheet opens again with the password hidden.
        QVERIFY(!sheet->findChild<QAbstractButton *>("passwordEyeButton")->isChecked());
        sheet->findChild<QLineEdit *>("passwordTextField")->setText(QStringLiteral("right"));
        QTest::mouseClick(sheet->findChild<QAbstractButton *>("confirmButton"), Qt::LeftButton);
        QVERIFY(waitForJob(window));
        // The extracted file is looked for in a folder named after the archive, beside it.
        QCOMPARE(readFile(m_dir.filePath("locked/docs/a.txt")), QByteArray("alpha"));
        QVERIFY(!window->viewController()->archiveNeedPassword());
        QCOMPARE(presenter.alerts.size(), 1);

        // Unlocked, the password button only confirms.
        presenter.enqueue(Presenter::firstButtonResponse);
        // Once the archive is unlocked, clicking the encrypted icon only shows a confirmation.
        QTest::mouseClick(window->findChild<QAbstractButton *>("encryptedIconImageView"), Qt::LeftButton);
        QCOMPARE(presenter.alerts.constLast().message, QStringLiteral("Password confirmed!"));
        window->close();
    }
};

QTEST_MAIN(PasswordOverlayTest)
#include "PasswordOverlayTest.moc"
