/*
 * Runs the password sheet for a new archive. viewWillAppear fills both password fields and the
 * check box from the initial values. Confirm, Cancel, Clear, the close keys and the saved-password
 * menu all end in finish, which validates the entry, dismisses the sheet and posts finishCallback
 * to the event loop. The plain field mirrors the masked pair while the eye button is on, and
 * finish reads whichever of them is shown. Once one action has passed finish, m_finished makes
 * every later one do nothing.
 */
#include "KLVAddPasswordViewController.h"

#include "ui_KLVAddPasswordViewController.h"

#include "Dispatch.h"
#include "KLVAnalytics.h"
#include "KLVConf.h"
#include "Presenter.h"
#include "SavedPasswordMenu.h"

KLVAddPasswordViewController::KLVAddPasswordViewController(QWidget *parent)
    : SheetViewController(parent)
    , ui(std::make_unique<Ui::KLVAddPasswordViewController>())
{
    ui->setupUi(this);
    deleteOnDismiss = true;
    // Starts masked: the plain field is shown only while the eye button is toggled on.
    ui->plainPasswordTextField->setHidden(true);
    connect(ui->confirmButton, &QAbstractButton::clicked, this, &KLVAddPasswordViewController::onConfirmClicked);
    connect(ui->cancelButton, &QAbstractButton::clicked, this, &KLVAddPasswordViewController::onCancelClicked);
    connect(ui->clearButton, &QAbstractButton::clicked, this, &KLVAddPasswordViewController::onClearClicked);
    connect(ui->passwordEyeButton, &QAbstractButton::toggled, this,
            &KLVAddPasswordViewController::onPasswordEyeClicked);
    connect(ui->keychainButton, &QAbstractButton::clicked, this, &KLVAddPasswordViewController::onKeychainClicked);
}

KLVAddPasswordViewController::~KLVAddPasswordViewController() = default;

void KLVAddPasswordViewController::viewWillAppear()
{
    ui->encryptNameCheckBox->setChecked(encryptName);
    // An absent password leaves both fields empty. Both get the same text, so an untouched initial
    // password passes the match check in finish.
    ui->passwordTextField->setText(password.value_or(QString()));
    ui->repasswordTextField->setText(password.value_or(QString()));
    ui->passwordTextField->setFocus();
}

void KLVAddPasswordViewController::onConfirmClicked()
{
    sendEvent(QStringLiteral("confirm clicked"));
    finish(false);
}

void KLVAddPasswordViewController::onCancelClicked()
{
    sendEvent(QStringLiteral("cancel clicked"));
    finish(true);
}

void KLVAddPasswordViewController::cancelOperation()
{
    sendEvent(QStringLiteral("canceled"));
    finish(true);
}

// Clear counts as a confirm, not a cancel. Both masked fields are emptied so they match, and
// finish then reports canceled as false with an empty string, which is not remembered.
void KLVAddPasswordViewController::onClearClicked()
{
    sendEvent(QStringLiteral("clear clicked"));
    ui->passwordTextField->clear();
    ui->repasswordTextField->clear();
    ui->plainPasswordTextField->clear();
    ui->encryptNameCheckBox->setChecked(false);
    finish(false);
}

void KLVAddPasswordViewController::onPasswordEyeClicked(bool showPlainText)
{
    sendEvent(QStringLiteral("password eye clicked"));
    // Switching to plain copies the first masked field into the plain one. Switching back writes
    // the plain text into both masked fields, so text edited in plain mode matches itself
    // afterwards.
    ui->passwordTextField->setHidden(showPlainText);
    ui->repasswordTextField->setHidden(showPlainText);
    ui->repasswordLabel->setHidden(showPlainText);
    ui->plainPasswordTextField->setHidden(!showPlainText);
    if (showPlainText) {
        ui->plainPasswordTextField->setText(ui->passwordTextField->text());
        ui->plainPasswordTextField->setFocus();
    } else {
        ui->passwordTextField->setText(ui->plainPasswordTextField->text());
        ui->passwordTextField->setFocus();
        ui->repasswordTextField->setText(ui->plainPasswordTextField->text());
    }
}

void KLVAddPasswordViewController::onKeychainClicked()
{
    // A picked saved password fills all three fields, so it is there whichever view is shown. The
    // second handler ends the sheet through the confirm path.
    SavedPasswordMenu::popUp(ui->keychainButton,
                             {[this](const QString &saved) {
                                  ui->passwordTextField->setText(saved);
                                  ui->repasswordTextField->setText(saved);
                                  ui->plainPasswordTextField->setText(saved);
                              },
                              [this] { finish(false); }});
}

void KLVAddPasswordViewController::finish(bool canceled)
{
    // After a completed finish, later clicks and keys change nothing and the callback is not
    // called again.
    if (m_finished)
        return;
    std::optional<QString> chosen;
    if (!canceled) {
        QString text;
        // When the plain field is shown, only it is read and there is no second entry to compare.
        if (ui->passwordTextField->isHidden()) {
            text = ui->plainPasswordTextField->text();
        } else {
            text = ui->passwordTextField->text();
            // Entries that look alike are alike, however they were composed.
            if (text.normalized(QString::NormalizationForm_C)
                != ui->repasswordTextField->text().normalized(QString::NormalizationForm_C)) {
                // The sheet stays open with m_finished unset, so the person can correct the entry
                // and confirm again.
                Presenter::AlertRequest alert;
                alert.owner = this;
                alert.message = tr("The passwords entered twice are inconsistent!");
                alert.style = Presenter::AlertStyle::warning;
                Presenter::current().runAlert(alert);
                return;
            }
        }
        // 7z archives take their password on a line of their own.
        if (text.contains(u'\n') || text.contains(u'\r')) {
            Presenter::AlertRequest alert;
            alert.owner = this;
            alert.message = tr("A password cannot contain a line break.");
            Presenter::current().runAlert(alert);
            return;
        }
        // An empty password is not remembered, but it still reaches the callback as an empty
        // string, unlike the nullopt of a cancel.
        if (!text.isEmpty())
            KLVConf::rememberPassword(text);
        chosen = text;
    }
    // Set only after validation has passed, so a rejected entry keeps the sheet usable.
    m_finished = true;
    // Read before dismissController, while the UI still exists.
    const bool names = ui->encryptNameCheckBox->isChecked();
    dismissController();
    // Posted rather than called, so the callback runs after the dismissal. It captures copies of
    // the values and never this.
    if (finishCallback)
        Dispatch::toMain([callback = finishCallback, canceled, names, chosen] { callback(canceled, names, chosen); });
}

void KLVAddPasswordViewController::sendEvent(const QString &action) const
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString());
}
