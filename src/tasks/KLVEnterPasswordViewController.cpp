/*
 * A sheet that asks for the password of archive and hands finishCallback either a password or
 * nothing. When an archive is set, each presentation first runs the saved-password trial, and an
 * accepted candidate finishes the sheet directly. A typed or picked password closes the sheet at
 * once and reaches the callback only after the archive has tested it. Cancel and finish both stop
 * the trial and dismiss the sheet before calling back, and so does confirmPassword.
 */
#include "KLVEnterPasswordViewController.h"

#include "ui_KLVEnterPasswordViewController.h"

#include "ArchivePasswordCheck.h"
#include "Dispatch.h"
#include "KLVAnalytics.h"
#include "PasswordFields.h"
#include "SavedPasswordMenu.h"
#include "SavedPasswordTrial.h"

namespace {

// The wait before the field takes focus again after the candidates run out.
constexpr int focusDelayMs = 300;

} // namespace

KLVEnterPasswordViewController::KLVEnterPasswordViewController(QWidget *parent)
    : SheetViewController(parent)
    , ui(std::make_unique<Ui::KLVEnterPasswordViewController>())
    , m_trial(new SavedPasswordTrial(this))
{
    ui->setupUi(this);
    setWindowTitle(tr("Enter Password"));
    connect(ui->confirmButton, &QAbstractButton::clicked, this, &KLVEnterPasswordViewController::onConfirmClicked);
    connect(ui->cancelButton, &QAbstractButton::clicked, this, &KLVEnterPasswordViewController::onCancelClicked);
    connect(ui->passwordEyeButton, &QAbstractButton::clicked, this,
            &KLVEnterPasswordViewController::onPasswordEyeClicked);
    connect(ui->keychainButton, &QAbstractButton::clicked, this, &KLVEnterPasswordViewController::onKeychainClicked);
    connect(ui->passwordTextField, &QLineEdit::returnPressed, this,
            &KLVEnterPasswordViewController::onPasswordFinished);
    connect(ui->plainPasswordTextField, &QLineEdit::returnPressed, this,
            &KLVEnterPasswordViewController::onPasswordFinished);

    // Candidates are tested on the archive set at that moment, the same way a typed password is.
    m_trial->check = [this](const QString &candidate, SavedPasswordTrial::Answer answer) {
        checkArchivePassword(archive, candidate, this, std::move(answer));
    };
    m_trial->showCandidate = [this](const QString &candidate) { ui->passwordTextField->setText(candidate); };
    // An accepted candidate ends the sheet with that candidate as the answer, with no confirm
    // needed.
    m_trial->accepted = [this](const QString &candidate) { finish(candidate); };
    m_trial->started = [this] { setTrying(true); };
    m_trial->stopped = [this] { candidatesExhausted(); };

    setTrying(false);
    ui->plainPasswordTextField->hide();
    // The trial's cancel button stays hidden: setTrying here never shows it, so the trial runs
    // until a candidate is accepted, they run out, or the sheet ends.
    ui->tryPasswordsCancelButton->hide();
}

KLVEnterPasswordViewController::~KLVEnterPasswordViewController() = default;

void KLVEnterPasswordViewController::viewWillAppear()
{
    // Each presentation starts with the password hidden: a saved password
    // tried below must never show in plain text.
    showPlainPassword(false);
    setTrying(false);
    // Without an archive there is nothing to test against, so no trial runs and the person types
    // at once.
    if (archive)
        m_trial->start();
}

QString KLVEnterPasswordViewController::enteredPassword() const
{
    return PasswordFields::visibleText(ui->passwordTextField, ui->plainPasswordTextField);
}

void KLVEnterPasswordViewController::setTrying(bool trying)
{
    ui->passwordTextField->setEnabled(!trying);
    ui->plainPasswordTextField->setEnabled(!trying);
    ui->passwordEyeButton->setEnabled(!trying);
    ui->keychainButton->setEnabled(!trying);
    ui->inputButtonsView->setHidden(trying);
    ui->tryPasswordsLabel->setHidden(!trying);
}

void KLVEnterPasswordViewController::showPlainPassword(bool show)
{
    ui->passwordEyeButton->setChecked(show);
    PasswordFields::showPlain(ui->passwordTextField, ui->plainPasswordTextField, show);
}

void KLVEnterPasswordViewController::candidatesExhausted()
{
    ui->passwordTextField->clear();
    ui->plainPasswordTextField->clear();
    // Focus is queued while setTrying re-enables the field right away, so the field is enabled by
    // the time it takes focus.
    Dispatch::toMainAfter(focusDelayMs, this, [this] { ui->passwordTextField->setFocus(); });
    setTrying(false);
}

void KLVEnterPasswordViewController::recordEvent(const QString &action) const
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString());
}

void KLVEnterPasswordViewController::onConfirmClicked()
{
    recordEvent(QStringLiteral("confirm clicked"));
    // An empty field makes Confirm do nothing beyond the event; Return below behaves the same.
    if (!enteredPassword().isEmpty())
        confirmPassword();
}

void KLVEnterPasswordViewController::onPasswordFinished()
{
    recordEvent(QStringLiteral("password entered"));
    if (!enteredPassword().isEmpty())
        confirmPassword();
}

void KLVEnterPasswordViewController::onCancelClicked()
{
    cancel(QStringLiteral("cancel clicked"));
}

void KLVEnterPasswordViewController::cancelOperation()
{
    // The same ending as the Cancel button, under its own event name: the callback gets nothing.
    cancel(QStringLiteral("canceled"));
}

void KLVEnterPasswordViewController::onPasswordEyeClicked(bool checked)
{
    recordEvent(QStringLiteral("password eye clicked"));
    showPlainPassword(checked);
}

void KLVEnterPasswordViewController::onKeychainClicked()
{
    SavedPasswordMenu::popUp(ui->keychainButton,
                             {[this](const QString &password) {
                                  ui->passwordTextField->setText(password);
                                  ui->plainPasswordTextField->setText(password);
                              },
                              [this] {
                                  // A pick that arrives after the sheet has closed does not
                                  // confirm a second time.
                                  if (isPresented())
                                      confirmPassword();
                              }});
}

void KLVEnterPasswordViewController::confirmPassword()
{
    const QString password = enteredPassword();
    // With no archive the sheet ends with nothing, even when a password was typed.
    if (!archive) {
        finish(std::nullopt);
        return;
    }
    // The sheet closes at once; the presenter hears of the password once the
    // archive has tested it, behind any job already queued on the archive.
    m_trial->stop();
    dismissController();
    // finishCallback is captured by value. It gets the typed password once the test completes,
    // whatever the test answered.
    checkArchivePassword(archive, password, this, [callback = finishCallback, password](bool) {
        if (callback)
            callback(password);
    });
}

void KLVEnterPasswordViewController::cancel(const QString &eventAction)
{
    recordEvent(eventAction);
    // The event is recorded before the sheet closes, so it carries this sheet's class name.
    finish(std::nullopt);
}

void KLVEnterPasswordViewController::finish(const std::optional<QString> &password)
{
    // This is reached by cancel, by an accepted candidate, and by confirmPassword when there is no
    // archive. The callback is optional.
    m_trial->stop();
    dismissController();
    if (finishCallback)
        finishCallback(password);
}
