#pragma once

#include "KLVUpdateInfo.h"
#include "KLVWindowController.h"

#include <memory>
#include <optional>

namespace Ui {
class KLVAppUpdateController;
}

// The prompt that presents a newer version: its version line and release
// notes, with Upgrade (download it) and Later. There is one prompt for the
// run; showing it again brings it forward with the new information.
class KLVAppUpdateController : public KLVWindowController
{
    Q_OBJECT

public:
    KLVAppUpdateController();
    ~KLVAppUpdateController() override;

    // Shows the shared prompt for the info; its labels are filled from the
    // event loop, with this info even when a later show follows.
    static void show(const KLVUpdateInfo &info);
    // Fills the shared prompt's labels; nothing before the first show.
    static void updateViews(const KLVUpdateInfo &info);
    // The shared prompt; null before the first show.
    static KLVAppUpdateController *shared() { return s_shared; }

    // "V" + version + " (" + build + ")".
    static QString versionLine(const KLVUpdateInfo &info);

    std::optional<KLVUpdateInfo> info;

    // Upgrade: the verified download of the new version, or the web site
    // for a version that cannot be verified.
    void onUpgradeClicked();
    void onLaterClicked();

private:
    static inline KLVAppUpdateController *s_shared = nullptr;
    std::unique_ptr<Ui::KLVAppUpdateController> ui;
};
