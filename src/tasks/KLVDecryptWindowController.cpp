/*
 * Decrypt window and its content. The shared base class shows the files and wires confirm and
 * cancel. Confirming runs one batch decrypt job over every file with the typed password.
 */
#include "KLVDecryptWindowController.h"

#include "ui_KLVDecryptViewController.h"

KLVDecryptViewController::KLVDecryptViewController(const QStringList &files, QWidget *parent)
    : FileCryptoViewController(files, parent)
    , ui(std::make_unique<Ui::KLVDecryptViewController>())
{
    ui->setupUi(this);
    showFiles(ui->filesLabel);
    connectConfirm(ui->confirmButton, ui->cancelButton, {ui->passwordTextField});
}

KLVDecryptViewController::~KLVDecryptViewController() = default;

QLineEdit *KLVDecryptViewController::passwordTextField() const
{
    return ui->passwordTextField;
}

void KLVDecryptViewController::onConfirmClicked()
{
    sendEvent(QStringLiteral("confirm clicked"));
    const std::optional<QString> password = typedPassword(ui->passwordTextField);
    // When typedPassword yields no value, the click ends here and no job starts.
    if (!password)
        return;
    // runJob hands the lambda a monitor and a result handler. The braces after it give the success
    // and failure event names, then the messages shown for each outcome.
    runJob(
        [this, password = *password](KLVProgressMonitorRef monitor, KLVBatchCrypto::ResultHandler finished) {
            KLVBatchCrypto::decryptFiles(files, password, std::move(finished), std::move(monitor), jobEnvironment());
        },
        // The usage events are spelled as the reports have always had them.
        {QStringLiteral("decrpyt success"), QStringLiteral("decrpyt failed"), tr("Decryption is complete!"),
         tr("Decryption failed!")});
}

KLVDecryptWindowController::KLVDecryptWindowController(QWidget *parent)
    : FileCryptoWindowController(tr("Decrypt selected files - Pelkor"), parent)
{
}

// Built each time the base class asks for content, on the files set on this window.
FileCryptoViewController *KLVDecryptWindowController::makeContent()
{
    return new KLVDecryptViewController(files, this);
}
