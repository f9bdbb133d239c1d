/*
 * Runs one verified download of a new version and then hands the package to the desktop. The first
 * showWindow starts the download. A VerifiedDownload child reports progress into a bar of a
 * thousand steps, and its finished outcome goes to downloadEnded, which fails, closes or offers
 * install. The one action button cancels before completion and installs after it. The flags
 * downloadCanceled and downloadFinished, shared by the button, the outcome and the close handler,
 * decide each path.
 */
#include "KLVAppUpdateWindowController.h"

#include "ui_KLVAppUpdateWindowController.h"

#include "DesktopServices.h"
#include "KLVAlerts.h"
#include "KLVConf.h"
#include "OnlineServices.h"
#include "ShellHooks.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The progress bar counts in steps of a thousandth.
constexpr int progressSteps = 1000;

} // namespace

KLVAppUpdateWindowController::KLVAppUpdateWindowController(const KLVUpdateInfo &info)
    : ui(std::make_unique<Ui::KLVAppUpdateWindowController>())
    , m_info(info)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // Floats above the other windows while it runs.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // With a range of 0 to 1000, a reported fraction of 0.375 becomes 375 steps.
    ui->progressIndicator->setRange(0, progressSteps);
    ui->progressIndicator->setValue(0);
    ui->messageLabel->setText(tr("Downloading Pelkor V%1...").arg(info.version));
    connect(ui->actionButton, &QPushButton::clicked, this, &KLVAppUpdateWindowController::onActionClicked);
}

KLVAppUpdateWindowController::~KLVAppUpdateWindowController() = default;

QString KLVAppUpdateWindowController::downloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

void KLVAppUpdateWindowController::showWindow()
{
    KLVWindowController::showWindow();
    // Showing the window again only brings it forward; the download starts once.
    if (m_started)
        return;
    m_started = true;
    // This window reports itself a second time when it appears.
    sendScreenView();
    startDownload();
}

void KLVAppUpdateWindowController::startDownload()
{
    // Nothing when the info's format has no package file name, which fails the download below.
    const std::optional<QString> fileName = updatePackageFileName(m_info.version, m_info.format);
    const QUrl url(m_info.url);
    // Only the service's address is used, with an empty path and no query, as the origin the
    // download must come from.
    const std::optional<QUrl> service
        = OnlineServices::serviceUrl(OnlineServices::updateServiceAddress(), QString(), {});
    VerifiedDownload::Request request;
    request.url = url;
    // Only the product's own web site serves new versions.
    if (service)
        request.expectedOrigin = *service;
    request.stallTimeout = stallTimeout;
    // An absent size or checksum is sent as 0 or empty; the constructor's precondition is that
    // both are present.
    request.size = m_info.size.value_or(0);
    request.sha256 = m_info.sha256.value_or(QString());
    request.folder = downloadsFolder();
    request.fileName = fileName.value_or(QString());
    // Parented to this window, and held through a QPointer that becomes null when the download is
    // destroyed.
    m_download = new VerifiedDownload(request, this);
    connect(m_download, &VerifiedDownload::progress, this,
            [this](double fraction) { ui->progressIndicator->setValue(int(fraction * progressSteps)); });
    connect(m_download, &VerifiedDownload::finished, this, &KLVAppUpdateWindowController::downloadEnded);
    // The download object exists and is connected even here, but it is never started.
    if (!fileName || !service) {
        // A format this program cannot install, or no web site to fetch from.
        failed(tr("Download failed!"));
        return;
    }
    m_download->start();
}

void KLVAppUpdateWindowController::downloadEnded(VerifiedDownload::Outcome outcome)
{
    // A cancel from the button, or a cancelled outcome, closes the window with no alert.
    if (downloadCanceled || outcome == VerifiedDownload::Outcome::cancelled) {
        close();
        return;
    }
    if (outcome == VerifiedDownload::Outcome::failed) {
        failed(tr("Download failed!"));
        return;
    }
    // Set first, so that closing the window afterwards no longer cancels anything.
    downloadFinished = true;
    downloadPath = m_download->path();
    // The bar is forced full, since the last progress report may stop short of 1000.
    ui->progressIndicator->setValue(progressSteps);
    ui->messageLabel->setText(tr("Download complete, please install the new version."));
    ui->actionButton->setText(tr("Install Now"));
}

void KLVAppUpdateWindowController::onActionClicked()
{
    if (downloadFinished) {
        // The desktop's installer opens the package; the program never runs it.
        // The checked package stays when that fails, for the person to install by hand.
        DesktopServices &desktop = DesktopServices::current();
        // No installer shows an alert naming the file; an opener failure shows a general alert;
        // success ends the program through the terminate hook when one is set.
        if (!desktop.hasApplicationFor(*downloadPath))
            failed(tr("Install failed!"),
                   tr("No application on this computer can install “%1”.").arg(QFileInfo(*downloadPath).fileName()));
        else if (!desktop.openUrl(QUrl::fromLocalFile(*downloadPath)))
            failed(tr("Install failed!"));
        else if (ShellHooks::shared().terminate)
            ShellHooks::shared().terminate();
        return;
    }
    // Before completion the button cancels; the window closes when the cancelled outcome comes
    // back to downloadEnded.
    downloadCanceled = true;
    if (m_download)
        m_download->cancel();
}

void KLVAppUpdateWindowController::failed(const QString &message, const QString &informativeText)
{
    const QString website = OnlineServices::websiteAddress();
    if (website.isEmpty()) {
        KLVUtils::alertInformative(this, message, informativeText);
    } else {
        // The first button, "Download from Website", opens the localized web site; Cancel does
        // nothing more.
        const int answer = KLVUtils::runAlert(this, message, informativeText, Presenter::AlertStyle::warning,
                                              {tr("Download from Website"), tr("Cancel")});
        if (answer == Presenter::firstButtonResponse)
            DesktopServices::current().openUrl(KLVConf::localizedURL(website));
    }
    // The window closes after either alert.
    close();
}

void KLVAppUpdateWindowController::onWindowWillClose()
{
    // A finished download has nothing to cancel; otherwise the flag is set so any late outcome
    // reads as a cancel.
    if (m_download && !downloadFinished) {
        downloadCanceled = true;
        // The window is closing already: the outcome needs no answer.
        m_download->disconnect(this);
        m_download->cancel();
    }
}
