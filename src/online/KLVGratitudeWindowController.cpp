/*
 * Shows the shared acknowledgements window, whose translate button opens the translation page and
 * is hidden when this build has no address for it.
 */
#include "KLVGratitudeWindowController.h"

#include "ui_KLVGratitudeWindowController.h"

#include "DesktopServices.h"
#include "InformationWindows.h"
#include "OnlineServices.h"

KLVGratitudeWindowController::KLVGratitudeWindowController()
    : ui(std::make_unique<Ui::KLVGratitudeWindowController>())
{
    ui->setupUi(this);
    setUpInformationWindow(this);
    // Hidden with an empty address, so onTranslateClicked always has a page to open.
    ui->translateButton->setVisible(!OnlineServices::translationPageAddress().isEmpty());
    connect(ui->translateButton, &QPushButton::clicked, this, &KLVGratitudeWindowController::onTranslateClicked);
}

KLVGratitudeWindowController::~KLVGratitudeWindowController() = default;

void KLVGratitudeWindowController::show()
{
    showSharedWindow(s_shared);
}

void KLVGratitudeWindowController::onTranslateClicked()
{
    DesktopServices::current().openUrl(QUrl(OnlineServices::translationPageAddress()));
}
