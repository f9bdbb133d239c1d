/*
 * Encrypt window and its content. The shared base class shows the files and wires confirm and
 * cancel, with both password fields passed to it. Confirming checks that the two entries match,
 * then runs one batch encrypt job over every file.
 */
#include "KLVEncryptWindowController.h"

#include "KLVAlerts.h"

#include "ui_KLVEncryptViewController.h"

KLVEncryptViewController::KLVEncryptViewController(const QStringList &files, QWidget *parent)
    : FileCryptoViewController(files, parent)
    , ui(std::make_unique<Ui::KLVEncryptViewController>())
{
    ui->setupUi(this);
    showFiles(ui->filesLabel);
    connectConfirm(ui->confirmButton, ui->cancelButton, {ui->passwordTextField, ui->repasswordTextField});
}

KLVEncryptViewController::~KLVEncryptViewController() = default;

QLineEdit *KLVEncryptViewController::passwordTextField() const
{
    return ui->passwordTextField;
}

QLineEdit *KLVEncryptViewController::repasswordTextField() const
{
    return ui->repasswordTextField;
}

void KLVEncryptViewController::onConfirmClicked()
{
    sendEvent(QStringLiteral("confirm clicked"));
    const std::optional<QString> password = typedPassword(ui->passwordTextField);
    if (!password)
        return;
    // The second field's text must equal the accepted password exactly. Any difference, even one
    // space, shows the alert, and no job runs.
    if (ui->repasswordTextField->text() != *password) {
        KLVUtils::alert(this, tr("The passwords entered twice are inconsistent!"));
        return;
    }
    // runJob hands the lambda a monitor and a result handler. The braces after it give the success
    // and failure event names, then the messages shown for each outcome.
    runJob(
        [this, password = *password](KLVProgressMonitorRef monitor, KLVBatchCrypto::ResultHandler finished) {
            KLVBatchCrypto::encryptFiles(files, password, std::move(monitor), std::move(finished), jobEnvironment());
        },
        {QStringLiteral("encrypt success"), QStringLiteral("encrypt failed"), tr("Encryption is complete!"),
         tr("Encryption failed!")});
}

KLVEncryptWindowController::KLVEncryptWindowController(QWidget *parent)
    : FileCryptoWindowController(tr("Encrypt selected files - Pelkor"), parent)
{
}

FileCryptoViewController *KLVEncryptWindowController::makeContent()
{
    // Built each time the base class asks for content, on the files set on this window.
    return new KLVEncryptViewController(files, this);
}
