#pragma once

#include "KLVUpdateInfo.h"
#include "KLVWindowController.h"
#include "VerifiedDownload.h"

#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

namespace Ui {
class KLVAppUpdateWindowController;
}

// Downloads a new version into the Downloads folder, showing the transfer,
// and then offers to install it: "Install Now" hands the checked package to
// the desktop's installer (never runs it) and ends the program. The download
// starts when the window is first shown; its button cancels until then.
// Closing the window cancels a running download; one that receives nothing
// for stallTimeout fails. Its alerts are its own children, so they stay above
// it. Main thread only.
class KLVAppUpdateWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    // info must be verifiable (KLVUpdateInfo::isVerifiable).
    explicit KLVAppUpdateWindowController(const KLVUpdateInfo &info);
    ~KLVAppUpdateWindowController() override;

    void showWindow() override;

    // The verified package, once downloaded.
    std::optional<QString> downloadPath;
    bool downloadCanceled = false;
    bool downloadFinished = false;
    // Set before the window is first shown.
    std::chrono::milliseconds stallTimeout {std::chrono::seconds(60)};

    // Cancel while downloading, install afterwards.
    void onActionClicked();

    // The folder new versions are saved in.
    static QString downloadsFolder();

protected:
    void onWindowWillClose() override;

private:
    void startDownload();
    void downloadEnded(VerifiedDownload::Outcome outcome);
    // The alert with "Download from Website" and "Cancel"; then the window closes.
    void failed(const QString &message, const QString &informativeText = {});

    std::unique_ptr<Ui::KLVAppUpdateWindowController> ui;
    const KLVUpdateInfo m_info;
    QPointer<VerifiedDownload> m_download;
    bool m_started = false;
};
