#include "KLVConf.h"
#include "KLVSettingsWindowController.h"
#include "ScriptedPresenter.h"
#include "SecretStore.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTest>

// Run with the session bus pointing nowhere: no Secret Service answers.
class PasswordsWithoutKeyringTest : public QObject
{
    Q_OBJECT

private slots:
    // Saving the list says, over the settings window, that it lasts only as
    // long as this run; the list is kept for the run.
    void savingSaysThePasswordsLastThisRunOnly()
    {
        ScriptedPresenter presenter;
        KLVSettingsWindowController *window = KLVSettingsWindowController::show();
        window->selectPage(QStringLiteral("passwords"));
        auto *text = window->findChild<QPlainTextEdit *>(QStringLiteral("passwordTextView"));
        QTRY_VERIFY(!text->isReadOnly());
        text->setPlainText(QStringLiteral("First-Secret\nSecond-Secret"));
        presenter.enqueue(Presenter::firstButtonResponse);
        QTest::mouseClick(window->findChild<QAbstractButton *>(QStringLiteral("passwordSaveButton")), Qt::LeftButton);
        QTRY_COMPARE(presenter.alerts.size(), 1);
        QCOMPARE(presenter.alerts.constFirst().message, QStringLiteral("The passwords are kept for this run only."));
        const auto *owner = qobject_cast<const QWidget *>(presenter.alerts.constFirst().owner.data());
        QCOMPARE(owner ? owner->window() : nullptr, window);
        QVERIFY(!SecretStore::instance().isPersistent());
        QCOMPARE(KLVConf::cache_entered_archive_passwords.value(), (QStringList {"First-Secret", "Second-Secret"}));
        window->close();
    }
};

QTEST_MAIN(PasswordsWithoutKeyringTest)
#include "PasswordsWithoutKeyringTest.moc"
