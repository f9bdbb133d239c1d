/*
 * Tests the add-password sheet through child widgets found by object name. present() opens a fresh
 * sheet over a visible parent and stores what finishCallback reports in m_result. The helpers type
 * into both entry fields and click buttons. Alerts go to a ScriptedPresenter, so a test expecting
 * one enqueues its answer first. cleanup() dismisses any open sheet, turns autosave off and
 * empties the saved passwords, then waits until SecretStore has settled.
 */
#include "KLVAddPasswordViewController.h"
#include "KLVConf.h"
#include "ScriptedPresenter.h"
#include "SecretStore.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>

namespace {

// `called` stays false until finishCallback fires, which tells "no report yet" apart from a
// cancel.
struct Result
{
    bool called = false;
    bool canceled = false;
    bool encryptName = false;
    std::optional<QString> password;
};

} // namespace

class AddPasswordSheetTest : public QObject
{
    Q_OBJECT

    QWidget m_parent;
    // QPointer turns null when the sheet is destroyed, so cleanup skips a sheet that is already
    // gone.
    QPointer<KLVAddPasswordViewController> m_sheet;
    Result m_result;

    void present(const std::optional<QString> &password = std::nullopt, bool encryptName = false)
    {
        // Reset, so a second present() in one test does not see the previous report;
        // clearAndCancel presents three times.
        m_result = {};
        m_sheet = new KLVAddPasswordViewController;
        m_sheet->password = password;
        m_sheet->encryptName = encryptName;
        // The second argument is the encrypt-names choice, stored as encryptName.
        m_sheet->finishCallback = [this](bool canceled, bool names, const std::optional<QString> &chosen) {
            m_result = {true, canceled, names, chosen};
        };
        // The parent was shown in initTestCase, so the sheet has a visible window to attach to.
        m_sheet->presentAsSheet(&m_parent);
    }
    QLineEdit *field(const char *name) const { return m_sheet->findChild<QLineEdit *>(QLatin1String(name)); }
    void click(const char *name)
    {
        QTest::mouseClick(m_sheet->findChild<QAbstractButton *>(QLatin1String(name)), Qt::LeftButton);
    }
    void type(const QString &first, const QString &second)
    {
        field("passwordTextField")->setText(first);
        field("repasswordTextField")->setText(second);
    }

private slots:
    void initTestCase() { m_parent.show(); }

    void cleanup()
    {
        if (m_sheet)
            m_sheet->dismissController();
        KLVConf::settings_autosave_entered_archive_passwords.setValue(false);
        // The keyring outlives this program: leave no saved password in it.
        KLVConf::cache_entered_archive_passwords.setValue({});
        bool settled = false;
        // QTRY_VERIFY runs the event loop until the settle callback sets the flag, or fails at its
        // timeout.
        SecretStore::instance().whenSettled(this, [&settled] { settled = true; });
        QTRY_VERIFY(settled);
    }

    // Entries are compared as texts: composed and decomposed letters agree.
    void confirmChecksTheEntries_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the same twice") << "secret"
                                        << "secret" << true;
        QTest::newRow("different") << "secret"
                                   << "secreT" << false;
        // The first string holds é as one code point; the second holds e followed by a combining
        // acute accent.
        QTest::newRow("composed and decomposed")
            << QString::fromUtf8("caf\u00e9") << QString::fromUtf8("cafe\u0301") << true;
        // The test expects identical entries containing a line break to be refused.
        QTest::newRow("a line break") << "one\ntwo"
                                      << "one\ntwo" << false;
    }

    void confirmChecksTheEntries()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, accepted);
        ScriptedPresenter presenter;
        // This answers the mismatch alert; rows that are accepted leave it unused.
        presenter.enqueue(Presenter::firstButtonResponse);
        present();
        type(first, second);
        click("confirmButton");
        if (!accepted) {
            QCOMPARE(presenter.alerts.size(), 1);
            QVERIFY(m_sheet->isVisible());
            QCOMPARE(field("passwordTextField")->text(), first);
            // Giving queued events a moment lets a late callback show up before the check.
            QTest::qWait(10);
            QVERIFY(!m_result.called);
            return;
        }
        QVERIFY(presenter.alerts.isEmpty());
        // QTRY because the report may arrive through the event loop, not during the click.
        QTRY_VERIFY(m_result.called);
        QVERIFY(!m_result.canceled);
        QCOMPARE(m_result.password, first);
    }

    // Typed as a person types: password, Tab, the same again, Return. Tab
    // goes from the password straight to its verification.
    // Every field is named to a screen reader, the shown password too.
    void everyFieldHasAnAccessibleName()
    {
        present();
        for (QLineEdit *edit : m_sheet->findChildren<QLineEdit *>()) {
            const QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(edit);
            QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), qPrintable(edit->objectName()));
        }
    }

    void tabLeadsFromThePasswordToItsVerification()
    {
        ScriptedPresenter presenter;
        present();
        // Key events reach the focus widget only once the sheet's window is active.
        QVERIFY(QTest::qWaitForWindowActive(m_sheet->window()));
        field("passwordTextField")->setFocus();
        // keyClicks goes to whatever has focus, so the check after Tab shows where focus moved.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pw"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), field("repasswordTextField"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pw"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(presenter.alerts.isEmpty());
        QTRY_VERIFY(m_result.called);
        QVERIFY(!m_result.canceled);
        QCOMPARE(m_result.password, QStringLiteral("pw"));
    }

    void mismatchAlertText()
    {
        ScriptedPresenter presenter;
        presenter.enqueue(Presenter::firstButtonResponse);
        present();
        type(QStringLiteral("a"), QStringLiteral("b"));
        click("confirmButton");
        QCOMPARE(presenter.alerts.value(0).message, QStringLiteral("The passwords entered twice are inconsistent!"));
    }

    void aGivenPasswordIsReportedUnchanged()
    {
        // With a given password and encryptName on, confirming without typing must hand back both
        // unchanged.
        present(QStringLiteral("given"), true);
        QCOMPARE(field("repasswordTextField")->text(), QStringLiteral("given"));
        click("confirmButton");
        QTRY_VERIFY(m_result.called);
        QCOMPARE(m_result.password, QStringLiteral("given"));
        QVERIFY(m_result.encryptName);
    }

    void plainModeTakesThePlainText()
    {
        present();
        type(QStringLiteral("x"), QStringLiteral("y"));
        // The eye button swaps the hidden fields for the plain one and carries over the first
        // entry ("x"); confirm then reads the plain field.
        click("passwordEyeButton");
        QVERIFY(field("passwordTextField")->isHidden());
        QCOMPARE(field("plainPasswordTextField")->text(), QStringLiteral("x"));
        field("plainPasswordTextField")->setText(QStringLiteral("plain"));
        click("confirmButton");
        QTRY_VERIFY(m_result.called);
        QCOMPARE(m_result.password, QStringLiteral("plain"));
    }

    void clearAndCancel()
    {
        // Clear reports an empty password with encryptName off; cancel reports no password and
        // keeps encryptName as given.
        present(QStringLiteral("given"), true);
        click("clearButton");
        QTRY_VERIFY(m_result.called);
        QVERIFY(!m_result.canceled);
        QVERIFY(!m_result.encryptName);
        QCOMPARE(m_result.password, QString());

        present(QStringLiteral("given"), true);
        click("cancelButton");
        QTRY_VERIFY(m_result.called);
        QVERIFY(m_result.canceled);
        QVERIFY(m_result.encryptName);
        QCOMPARE(m_result.password, std::nullopt);

        present();
        // Escape on a fresh sheet counts as a cancel.
        QTest::keyClick(m_sheet->window(), Qt::Key_Escape);
        QTRY_VERIFY(m_result.called);
        QVERIFY(m_result.canceled);
    }

    // A saved password fills every field and is reported a moment later.
    void aSavedPasswordIsChosenFromTheMenu()
    {
        KLVConf::cache_entered_archive_passwords.setValue({QStringLiteral("saved one")});
        present();
        click("keychainButton");
        QMenu *menu = nullptr;
        // The keychain menu opens as a popup a moment after the click, so the test polls for it.
        QVERIFY(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }));
        menu->actions().constFirst()->trigger();
        QCOMPARE(field("repasswordTextField")->text(), QStringLiteral("saved one"));
        QCOMPARE(field("plainPasswordTextField")->text(), QStringLiteral("saved one"));
        // Right after the choice the fields are filled but the report is still pending.
        QVERIFY(!m_result.called);
        QTRY_VERIFY(m_result.called);
        QCOMPARE(m_result.password, QStringLiteral("saved one"));
    }

    void aConfirmedPasswordIsSavedWhenAutosaveIsOn()
    {
        // cleanup turns this off again and empties the saved list after the test.
        KLVConf::settings_autosave_entered_archive_passwords.setValue(true);
        present();
        type(QStringLiteral("remember me"), QStringLiteral("remember me"));
        click("confirmButton");
        QTRY_VERIFY(m_result.called);
        // The confirmed password has to be the first saved entry.
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value().value(0), QStringLiteral("remember me"));
    }
};

QTEST_MAIN(AddPasswordSheetTest)
#include "AddPasswordSheetTest.moc"
