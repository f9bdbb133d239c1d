/*
 * A sheet that collects which groups of junk entries to remove and hands the choice to `callback`.
 * Confirm, Cancel and cancelOperation each record an analytics event under the class name, then go
 * through finish, which closes the sheet and builds the option list from the checkboxes. Confirm
 * passes canceled as false; the other two pass true.
 */
#include "KLVCleanArchiveViewController.h"

#include "ui_KLVCleanArchiveViewController.h"

#include "KLVAnalytics.h"

KLVCleanArchiveViewController::KLVCleanArchiveViewController(QWidget *parent)
    : SheetViewController(parent)
    , ui(std::make_unique<Ui::KLVCleanArchiveViewController>())
{
    ui->setupUi(this);
    // Set before any use, so the sheet is deleted once it is dismissed and needs no owner to free
    // it.
    deleteOnDismiss = true;
    setWindowTitle(tr("Clean up junk files"));
    connect(ui->confirmButton, &QAbstractButton::clicked, this, &KLVCleanArchiveViewController::onConfirmClicked);
    connect(ui->cancelButton, &QAbstractButton::clicked, this, &KLVCleanArchiveViewController::onCancelClicked);
}

KLVCleanArchiveViewController::~KLVCleanArchiveViewController() = default;

void KLVCleanArchiveViewController::recordEvent(const QString &action) const
{
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString());
}

void KLVCleanArchiveViewController::onConfirmClicked()
{
    recordEvent(QStringLiteral("confirm clicked"));
    finish(false);
}

void KLVCleanArchiveViewController::onCancelClicked()
{
    recordEvent(QStringLiteral("cancel clicked"));
    finish(true);
}

void KLVCleanArchiveViewController::cancelOperation()
{
    recordEvent(QStringLiteral("canceled"));
    finish(true);
}

void KLVCleanArchiveViewController::finish(bool canceled)
{
    // The sheet is closed before `callback` runs; the checkboxes are still read after this call.
    dismissController();
    if (!callback)
        return;
    // The order of this table sets the order of `options`, e.g. only the git and hidden boxes on
    // gives {git, hidden}.
    const std::pair<const QAbstractButton *, KLVArchiveCleanOption> boxes[] = {
        {ui->windowsCheckbox, KLVArchiveCleanOption::windows_tempfiles},
        {ui->macosCheckbox, KLVArchiveCleanOption::macos_tempfiles},
        {ui->gitCheckbox, KLVArchiveCleanOption::git},
        {ui->svnCheckbox, KLVArchiveCleanOption::svn},
        {ui->hiddenCheckbox, KLVArchiveCleanOption::hidden},
    };
    QList<KLVArchiveCleanOption> options;
    for (const auto &[box, option] : boxes)
        if (box->isChecked())
            options.append(option);
    // A cancelled sheet still reports the boxes that were on, so the receiver must check
    // `canceled` before acting on `options`.
    callback(canceled, options);
}
