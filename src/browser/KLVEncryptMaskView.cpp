/*
 * An overlay that asks for an archive's password and passes every candidate to its delegate. A
 * typed password goes through onPasswordEntered, which marks the panel busy and waits for the
 * delegate's answer in passwordChecked. Saved passwords are tried by a SavedPasswordTrial wired up
 * in the constructor. Its callbacks switch the panel into and out of the trying state through
 * setTrying. Two line edits, one secure and one plain, take turns being shown, and the field that
 * is not hidden is the one read and focused.
 */
#include "KLVEncryptMaskView.h"

#include "ui_KLVEncryptMaskView.h"

#include "KLVAlerts.h"
#include "KLVAnalytics.h"
#include "PasswordFields.h"
#include "SavedPasswordMenu.h"
#include "SavedPasswordTrial.h"

#include <QPainter>
#include <QPointer>

KLVEncryptMaskView::KLVEncryptMaskView(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KLVEncryptMaskView>())
    , m_trial(new SavedPasswordTrial(this))
{
    ui->setupUi(this);
    connect(ui->enterTextField, &QLineEdit::returnPressed, this, &KLVEncryptMaskView::onPasswordEntered);
    connect(ui->plainTextField, &QLineEdit::returnPressed, this, &KLVEncryptMaskView::onPasswordEntered);
    connect(ui->passwordEyeButton, &QAbstractButton::clicked, this, &KLVEncryptMaskView::onPasswordEyeClicked);
    connect(ui->passwordKeysButton, &QAbstractButton::clicked, this, &KLVEncryptMaskView::onPasswordKeysClicked);
    connect(ui->tryPasswordsCancelButton, &QAbstractButton::clicked, this,
            &KLVEncryptMaskView::onTryPasswordsCancelClicked);

    // Saved candidates get the same delegate check as typed ones; the trial's own answer is passed
    // on unchanged.
    m_trial->check = [this](const QString &candidate, SavedPasswordTrial::Answer answer) {
        if (delegate)
            delegate->checkPassword(candidate, std::move(answer));
    };
    m_trial->started = [this] { setTrying(true); };
    // Only the secure field ever holds a saved password.
    m_trial->showCandidate = [this](const QString &candidate) { ui->enterTextField->setText(candidate); };
    // An accepted saved password ends the overlay the same way as an accepted typed one.
    m_trial->accepted = [this](const QString &) { hide(); };
    // Both fields are emptied, so a saved password that was tried is not left behind in either
    // one.
    m_trial->stopped = [this] {
        ui->enterTextField->clear();
        ui->plainTextField->clear();
        setTrying(false);
    };

    // The panel starts in secure mode, with exactly one of the two fields hidden, which
    // visibleField relies on.
    ui->plainTextField->hide();
    setTrying(false);
}

KLVEncryptMaskView::~KLVEncryptMaskView() = default;

void KLVEncryptMaskView::paintEvent(QPaintEvent *)
{
    // A veil over what it covers, in the window's own colour.
    QPainter painter(this);
    QColor veil = palette().color(QPalette::Window);
    // At 0.94 opacity the covered content shows only as a faint trace.
    veil.setAlphaF(0.94f);
    painter.fillRect(rect(), veil);
}

QLineEdit *KLVEncryptMaskView::visibleField() const
{
    return ui->enterTextField->isHidden() ? ui->plainTextField : ui->enterTextField;
}

void KLVEncryptMaskView::showPlainPassword(bool show)
{
    ui->passwordEyeButton->setChecked(show);
    PasswordFields::showPlain(ui->enterTextField, ui->plainTextField, show);
}

void KLVEncryptMaskView::focusPasswordField()
{
    visibleField()->setFocus();
}

void KLVEncryptMaskView::startTryingPasswords()
{
    // This resets the panel to plain input; it switches to the trying state only when the trial
    // calls `started`.
    setTrying(false);
    m_trial->start();
}

void KLVEncryptMaskView::stopTryingPasswords()
{
    m_trial->stop();
}

bool KLVEncryptMaskView::isTryingPasswords() const
{
    return m_trial->isRunning();
}

void KLVEncryptMaskView::setBusy(bool busy)
{
    // Typing is blocked and the spinner shown while a check is pending.
    ui->enterTextField->setEnabled(!busy);
    ui->plainTextField->setEnabled(!busy);
    ui->progressIndicator->setVisible(busy);
}

void KLVEncryptMaskView::setTrying(bool trying)
{
    ui->tryPasswordsLabel->setVisible(trying);
    ui->tryPasswordsCancelButton->setVisible(trying);
    // A saved password being tried must not be shown or replaced meanwhile.
    ui->passwordEyeButton->setEnabled(!trying);
    ui->passwordKeysButton->setEnabled(!trying);
    setBusy(trying);
}

void KLVEncryptMaskView::recordEvent(const QString &eventAction) const
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), eventAction, QString());
}

void KLVEncryptMaskView::onPasswordEntered()
{
    const QString password = PasswordFields::visibleText(ui->enterTextField, ui->plainTextField);
    // An empty field checks nothing; only the event is recorded.
    if (password.isEmpty()) {
        recordEvent(QStringLiteral("password enter canceled"));
        return;
    }
    recordEvent(QStringLiteral("password entered"));
    setBusy(true);
    if (delegate)
        delegate->checkPassword(password, [guard = QPointer(this)](bool ok) {
            if (guard)
                guard->passwordChecked(ok);
        });
}

void KLVEncryptMaskView::passwordChecked(bool ok)
{
    // Input is unblocked first, whatever the answer.
    setBusy(false);
    if (ok) {
        hide();
        return;
    }
    // After a wrong password the alert is shown and focus returns to the shown field for another
    // try.
    KLVUtils::runAlert(this, tr("Password incorrect!"), QString(), Presenter::AlertStyle::warning);
    focusPasswordField();
}

void KLVEncryptMaskView::onPasswordEyeClicked(bool checked)
{
    recordEvent(QStringLiteral("password eye clicked"));
    showPlainPassword(checked);
}

void KLVEncryptMaskView::onPasswordKeysClicked()
{
    recordEvent(QStringLiteral("password key clicked"));
    // A picked password is written into both fields, so it is the same whichever one is shown. The
    // second callback submits it as if Return had been pressed.
    SavedPasswordMenu::popUp(ui->passwordKeysButton,
                             {[this](const QString &password) {
                                  ui->enterTextField->setText(password);
                                  ui->plainTextField->setText(password);
                              },
                              [this] { onPasswordEntered(); }});
}

void KLVEncryptMaskView::onTryPasswordsCancelClicked()
{
    stopTryingPasswords();
}
