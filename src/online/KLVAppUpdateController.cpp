/*
 * Shows the one update prompt for the run and, on Upgrade, picks a path by how much the update
 * info allows. Verifiable info opens a download window. Otherwise the web site opens, or an alert
 * explains that neither is possible. Either button closes the prompt, which only hides it, so the
 * next show reuses it.
 */
#include "KLVAppUpdateController.h"

#include "ui_KLVAppUpdateController.h"

#include "DesktopServices.h"
#include "InformationWindows.h"
#include "KLVAlerts.h"
#include "KLVAnalytics.h"
#include "KLVAppUpdateWindowController.h"
#include "KLVConf.h"
#include "OnlineServices.h"

#include <QTimer>

KLVAppUpdateController::KLVAppUpdateController()
    : ui(std::make_unique<Ui::KLVAppUpdateController>())
{
    ui->setupUi(this);
    setUpInformationWindow(this);
    // Space upgrades as soon as the prompt appears.
    ui->upgradeButton->setFocus();
    connect(ui->upgradeButton, &QPushButton::clicked, this, &KLVAppUpdateController::onUpgradeClicked);
    connect(ui->laterButton, &QPushButton::clicked, this, &KLVAppUpdateController::onLaterClicked);
}

KLVAppUpdateController::~KLVAppUpdateController() = default;

void KLVAppUpdateController::show(const KLVUpdateInfo &info)
{
    // The info is stored at once for Upgrade, while the labels are filled on the next pass of the
    // event loop from a copy taken now.
    KLVAppUpdateController &prompt = showSharedWindow(s_shared);
    prompt.info = info;
    // The prompt is the timer's context, so the call is dropped if the prompt is gone.
    QTimer::singleShot(0, &prompt, [info] { updateViews(info); });
}

void KLVAppUpdateController::updateViews(const KLVUpdateInfo &info)
{
    // Called before any show, there is no prompt to fill.
    if (!s_shared)
        return;
    s_shared->ui->versionLabel->setText(versionLine(info));
    s_shared->ui->messageTextView->setPlainText(info.message);
}

QString KLVAppUpdateController::versionLine(const KLVUpdateInfo &info)
{
    // For version 2.1 and build 210 this gives "V2.1 (210)".
    return QStringLiteral("V%1 (%2)").arg(info.version).arg(info.buildVersion);
}

void KLVAppUpdateController::onUpgradeClicked()
{
    KLVAnalytics::shared().event(QStringLiteral("Update"), QStringLiteral("start clicked"), QString());
    // Three cases: verifiable info leads to a download window; otherwise a non-empty web site
    // address opens the web site; failing both, an alert is shown.
    if (info && info->isVerifiable()) {
        (new KLVAppUpdateWindowController(*info))->showWindow();
    } else if (const QString website = OnlineServices::websiteAddress(); !website.isEmpty()) {
        // Without a size and a checksum the package cannot be checked, so it
        // is not downloaded here.
        DesktopServices::current().openUrl(KLVConf::localizedURL(website));
    } else {
        KLVUtils::alertInformative(this, tr("Upgrade failed!"),
                                   tr("This version comes without the size and checksum needed to check its "
                                      "download, and no web site is set to get it from."));
    }
    // Closing only hides the shared prompt, whichever case ran.
    close();
}

void KLVAppUpdateController::onLaterClicked()
{
    KLVAnalytics::shared().event(QStringLiteral("Upgrade"), QStringLiteral("later clicked"), QString());
    close();
}
