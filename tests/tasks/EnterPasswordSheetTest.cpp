/*
 * Exercises the password sheet against a fake archive that accepts only the password right,
 * recording through finishCallback how often the sheet finished and with what. present wires a
 * callback to an Outcome and shows the sheet over a host window that stays visible for the whole
 * run. Tests type, click, press keys or pick menu entries, then wait for the callback, which comes
 * only after dismissal and may come later than the action. Candidate passwords and auto-trying are
 * reset before each test, so trials run only where a test turns them on.
 */
#include "FakeArchive.h"
#include "KLVConf.h"
#include "KLVEnterPasswordViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSemaphore>
#include <QTest>

namespace {

// calls counts finishCallback invocations; password holds the last value reported, nullopt when
// the sheet ended without one.
struct Outcome
{
    int calls = 0;
    std::optional<QString> password;
};

} // namespace

class EnterPasswordSheetTest : public QObject
{
    Q_OBJECT

private:
    QWidget m_host;

    template<typename T> static T *child(const KLVEnterPasswordViewController &sheet, const char *name)
    {
        return sheet.findChild<T *>(QString::fromLatin1(name));
    }
    static QLineEdit *secureField(const KLVEnterPasswordViewController &sheet)
    {
        return child<QLineEdit>(sheet, "passwordTextField");
    }
    static QLineEdit *plainField(const KLVEnterPasswordViewController &sheet)
    {
        return child<QLineEdit>(sheet, "plainPasswordTextField");
    }

    // A fresh archive per test keeps its recorded calls and password state apart from other tests.
    static std::shared_ptr<FakeArchive> lockedArchive()
    {
        auto archive = FakeArchive::make({{QStringLiteral("a.txt"), false, 3}});
        archive->acceptedPassword = QStringLiteral("right");
        return archive;
    }

    // Presents the sheet for the archive; the outcome records finishCallback.
    static void present(KLVEnterPasswordViewController &sheet, const KLVArchive::Ref &archive, QWidget *host,
                        Outcome &outcome)
    {
        sheet.archive = archive;
        // The callback holds outcome and sheet by reference, so both must outlive the
        // presentation; it also checks that the sheet is already dismissed when the result
        // arrives. Presenting again replaces it.
        sheet.finishCallback = [&outcome, &sheet](const std::optional<QString> &password) {
            QVERIFY(!sheet.isPresented());
            ++outcome.calls;
            outcome.password = password;
        };
        sheet.presentAsSheet(host);
    }

private slots:
    void initTestCase() { m_host.show(); }
    void init()
    {
        // With auto-trying off and an empty cache, no candidate is tried unless a test sets them.
        KLVConf::settings_auto_try_archive_passwords.setValue(false);
        KLVConf::cache_entered_archive_passwords.setValue({});
    }

    void aTypedPasswordReachesTheArchiveBeforeThePresenter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << QStringLiteral("right") << true;
        QTest::newRow("wrong, still handed back") << QStringLiteral("wrong") << false;
    }

    void aTypedPasswordReachesTheArchiveBeforeThePresenter()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        const auto archive = lockedArchive();
        KLVEnterPasswordViewController sheet;
        Outcome outcome;
        present(sheet, archive, &m_host, outcome);
        QTest::keyClicks(secureField(sheet), typed);
        QTest::keyClick(secureField(sheet), Qt::Key_Return);
        // Return dismisses the sheet at once; the callback is awaited separately since it may
        // arrive later.
        QVERIFY(!sheet.isPresented());
        QVERIFY(QTest::qWaitFor([&] { return outcome.calls == 1; }));
        QCOMPARE(outcome.password, std::optional<QString>(typed));
        // Exactly one setPassword call is made either way; a wrong password is still handed back
        // and the archive stays locked.
        QCOMPARE(archive->calls(), QStringList {"setPassword"});
        QCOMPARE(archive->needsPassword(), !accepted);
    }

    void cancelEscapeEmptyAndNoArchive()
    {
        const auto archive = lockedArchive();
        KLVEnterPasswordViewController sheet;
        Outcome outcome;

        // Confirm with nothing typed keeps the sheet.
        present(sheet, archive, &m_host, outcome);
        QTest::mouseClick(child<QAbstractButton>(sheet, "confirmButton"), Qt::LeftButton);
        QVERIFY(sheet.isPresented());
        QCOMPARE(outcome.calls, 0);

        QTest::mouseClick(child<QAbstractButton>(sheet, "cancelButton"), Qt::LeftButton);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.password, std::nullopt);

        // The same sheet and outcome are reused, so calls keeps counting: cancel, Escape and the
        // archive-less confirm each add one.
        present(sheet, archive, &m_host, outcome);
        QTest::keyClick(sheet.window(), Qt::Key_Escape);
        QCOMPARE(outcome.calls, 2);
        QCOMPARE(outcome.password, std::nullopt);

        // Confirm with no archive set closes and reports nothing.
        present(sheet, nullptr, &m_host, outcome);
        secureField(sheet)->setText(QStringLiteral("right"));
        QTest::mouseClick(child<QAbstractButton>(sheet, "confirmButton"), Qt::LeftButton);
        QCOMPARE(outcome.calls, 3);
        QCOMPARE(outcome.password, std::nullopt);
        // Neither the empty confirm nor any later step gave the locked archive a password.
        QVERIFY(archive->calls().isEmpty());
    }

    void savedPasswordsAreTriedOnEveryPresentation()
    {
        KLVConf::settings_auto_try_archive_passwords.setValue(true);
        KLVConf::cache_entered_archive_passwords.setValue({"wrong", "right", "never"});
        KLVEnterPasswordViewController sheet;
        // Each presentation of the same sheet starts the trials again on a fresh archive; they
        // stop at right, the second candidate.
        for (int presentation = 0; presentation < 2; ++presentation) {
            const auto archive = lockedArchive();
            Outcome outcome;
            present(sheet, archive, &m_host, outcome);
            QVERIFY(QTest::qWaitFor([&] { return outcome.calls == 1; }));
            QCOMPARE(outcome.password, std::optional<QString>(QStringLiteral("right")));
            // The first was given to the archive before the second; the third never.
            QCOMPARE(archive->calls(), (QStringList {"setPassword", "setPassword"}));
            QVERIFY(!archive->needsPassword());
        }
    }

    void theEyeIsHiddenOnEachPresentationAndCandidatesStayInTheSecureField()
    {
        KLVEnterPasswordViewController sheet;
        const auto archive = lockedArchive();
        Outcome outcome;
        present(sheet, archive, &m_host, outcome);
        auto *eye = child<QAbstractButton>(sheet, "passwordEyeButton");
        QTest::keyClicks(secureField(sheet), QStringLiteral("typed"));
        QTest::mouseClick(eye, Qt::LeftButton);
        QVERIFY(secureField(sheet)->isHidden());
        QCOMPARE(plainField(sheet)->text(), QStringLiteral("typed"));
        QCOMPARE(sheet.enteredPassword(), QStringLiteral("typed"));
        QTest::keyClick(sheet.window(), Qt::Key_Escape);

        // Shown again with trials: the eye is off, the candidate only in the
        // secure field, and the eye cannot be turned on while trials run.
        KLVConf::settings_auto_try_archive_passwords.setValue(true);
        KLVConf::cache_entered_archive_passwords.setValue({"candidate"});
        // The archive's queue is busy until the test lets it go.
        QSemaphore gate;
        // The blocked task holds the archive's queue, so trials queued after it cannot start and
        // the sheet's trial state can be inspected; releasing the gate lets them run.
        archive->taskQueue->async([&gate] { gate.acquire(); });
        present(sheet, archive, &m_host, outcome);
        QVERIFY(!eye->isChecked());
        QVERIFY(!secureField(sheet)->isHidden());
        QVERIFY(plainField(sheet)->isHidden());
        QVERIFY(QTest::qWaitFor([&] { return secureField(sheet)->text() == QStringLiteral("candidate"); }));
        QVERIFY(!plainField(sheet)->text().contains(QStringLiteral("candidate")));
        QVERIFY(!eye->isEnabled());
        QVERIFY(child<QWidget>(sheet, "inputButtonsView")->isHidden());
        QVERIFY(!child<QWidget>(sheet, "tryPasswordsLabel")->isHidden());
        QVERIFY(child<QWidget>(sheet, "tryPasswordsCancelButton")->isHidden());
        gate.release();
        // All wrong: the loop ends with empty fields, waiting for a typed password.
        QVERIFY(QTest::qWaitFor([&] { return child<QWidget>(sheet, "tryPasswordsLabel")->isHidden(); }));
        QVERIFY(sheet.isPresented());
        QCOMPARE(secureField(sheet)->text(), QString());
        QVERIFY(secureField(sheet)->isEnabled());
        QVERIFY(!child<QWidget>(sheet, "inputButtonsView")->isHidden());
        QTest::keyClick(sheet.window(), Qt::Key_Escape);
    }

    void aPasswordChosenFromTheMenuIsConfirmedLater()
    {
        KLVConf::cache_entered_archive_passwords.setValue({"wrong"});
        KLVEnterPasswordViewController sheet;
        const auto archive = lockedArchive();
        Outcome outcome;
        present(sheet, archive, &m_host, outcome);
        QTest::mouseClick(child<QAbstractButton>(sheet, "keychainButton"), Qt::LeftButton);
        QMenu *menu = nullptr;
        // The menu may not be up when the click returns, so the active popup widget is polled
        // until it is a QMenu.
        QVERIFY(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }));
        menu->actions().constFirst()->trigger();
        QCOMPARE(secureField(sheet)->text(), QStringLiteral("wrong"));
        // Picking the entry only fills the secure field; the confirmation follows later.
        QCOMPARE(outcome.calls, 0);
        // Confirmed even though it is wrong; the presenter reports that.
        QVERIFY(QTest::qWaitFor([&] { return outcome.calls == 1; }));
        QCOMPARE(outcome.password, std::optional<QString>(QStringLiteral("wrong")));
        QVERIFY(archive->needsPassword());
    }
};

QTEST_MAIN(EnterPasswordSheetTest)
#include "EnterPasswordSheetTest.moc"
