/*
 * Builds the About window from its form, filling the icon, name and version. It hides the web site
 * link when no address is set and wires the three link buttons. Each button sends an analytics
 * event under this class's name, then opens the web site or the shared acknowledgements or
 * licences window.
 */
#include "KLVAboutWindowController.h"

#include "ui_KLVAboutWindowController.h"

#include "DesktopServices.h"
#include "InformationWindows.h"
#include "KLVAnalytics.h"
#include "KLVConf.h"
#include "KLVGratitudeWindowController.h"
#include "KLVLicensesWindowController.h"
#include "KLVSysConf.h"
#include "OnlineServices.h"

KLVAboutWindowController::KLVAboutWindowController()
    : ui(std::make_unique<Ui::KLVAboutWindowController>())
{
    ui->setupUi(this);
    setUpInformationWindow(this);
    // The window icon is drawn at 96 by 96 pixels for the logo.
    ui->logoImageView->setPixmap(windowIcon().pixmap(96, 96));
    ui->nameLabel->setText(KLVSysConf::shared().appName());
    // The version is shown with a leading V, as in V followed by the formatted version.
    ui->versionLabel->setText(QLatin1Char('V') + KLVSysConf::shared().formattedAppVersion());
    // With no web site address the button is hidden, so its handler only runs when an address
    // exists.
    ui->officialWebsiteButton->setVisible(!OnlineServices::websiteAddress().isEmpty());
    connect(ui->officialWebsiteButton, &QPushButton::clicked, this,
            &KLVAboutWindowController::onOfficialWebsiteClicked);
    connect(ui->gratitudeButton, &QPushButton::clicked, this, &KLVAboutWindowController::onGratitudeClicked);
    connect(ui->licensesButton, &QPushButton::clicked, this, &KLVAboutWindowController::onLicensesClicked);
    // As large as what it shows, with the links right below the version.
    setFixedSize(sizeHint());
}

KLVAboutWindowController::~KLVAboutWindowController() = default;

void KLVAboutWindowController::show()
{
    // Creates the window on the first call and shows the same hidden window on later calls.
    showSharedWindow(s_shared);
}

void KLVAboutWindowController::onOfficialWebsiteClicked()
{
    sendEvent(QStringLiteral("website clicked"));
    DesktopServices::current().openUrl(KLVConf::localizedURL(OnlineServices::websiteAddress()));
}

void KLVAboutWindowController::onGratitudeClicked()
{
    sendEvent(QStringLiteral("gratitude clicked"));
    KLVGratitudeWindowController::show();
}

void KLVAboutWindowController::onLicensesClicked()
{
    sendEvent(QStringLiteral("licenses clicked"));
    KLVLicensesWindowController::show();
}

void KLVAboutWindowController::sendEvent(const QString &action)
{
    // metaObject's class name makes this class's name the event category, with an empty label.
    KLVAnalytics::shared().event(QString::fromLatin1(metaObject()->className()), action, QString());
}
