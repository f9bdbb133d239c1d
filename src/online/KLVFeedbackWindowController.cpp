/*
 * Offers the three ways to send feedback: the chat group number goes to the clipboard with a
 * "Copied" toast, the chat channel opens through the desktop, and the mail goes through
 * sendFeedback. Each button is hidden when its address is empty.
 */
#include "KLVFeedbackWindowController.h"

#include "ui_KLVFeedbackWindowController.h"

#include "DesktopActions.h"
#include "DesktopServices.h"
#include "InformationWindows.h"
#include "OnlineServices.h"
#include "Toast.h"

#include <QClipboard>
#include <QGuiApplication>

KLVFeedbackWindowController::KLVFeedbackWindowController()
    : ui(std::make_unique<Ui::KLVFeedbackWindowController>())
{
    ui->setupUi(this);
    setUpInformationWindow(this);
    setWindowTitle(tr("User Feedback"));
    // These three visibility checks match the three tests in isAvailable, so the window is offered
    // only when at least one button shows.
    ui->qqButton->setVisible(!OnlineServices::chatGroupNumber().isEmpty());
    ui->telegramButton->setVisible(!OnlineServices::chatChannelAddress().isEmpty());
    ui->emailButton->setVisible(!KLVUtils::feedbackAddress().isEmpty());
    connect(ui->qqButton, &QPushButton::clicked, this, &KLVFeedbackWindowController::onQQClicked);
    connect(ui->telegramButton, &QPushButton::clicked, this, &KLVFeedbackWindowController::onTelegramClicked);
    connect(ui->emailButton, &QPushButton::clicked, this, &KLVFeedbackWindowController::onEmailClicked);
}

KLVFeedbackWindowController::~KLVFeedbackWindowController() = default;

bool KLVFeedbackWindowController::isAvailable()
{
    return !OnlineServices::chatGroupNumber().isEmpty() || !OnlineServices::chatChannelAddress().isEmpty()
        || !KLVUtils::feedbackAddress().isEmpty();
}

void KLVFeedbackWindowController::onQQClicked()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The number is copied as it stands.
    clipboard->setText(OnlineServices::chatGroupNumber());
    // The toast appears over the content view, as confirmation that the number was copied.
    showToast(ui->contentView, tr("Copied"));
}

void KLVFeedbackWindowController::onTelegramClicked()
{
    // The channel address is opened as it stands, with no localizing.
    DesktopServices::current().openUrl(QUrl(OnlineServices::chatChannelAddress()));
}

void KLVFeedbackWindowController::onEmailClicked()
{
    KLVUtils::sendFeedback(tr("User Feedback"), QString());
}
