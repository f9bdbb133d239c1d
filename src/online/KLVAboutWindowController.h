#pragma once

#include "KLVWindowController.h"

#include <memory>

namespace Ui {
class KLVAboutWindowController;
}

// The program's icon, name and version, with links to the web site, the
// acknowledgements and the licences. One window for the run.
class KLVAboutWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    KLVAboutWindowController();
    ~KLVAboutWindowController() override;

    static void show();

    void onOfficialWebsiteClicked();
    void onGratitudeClicked();
    void onLicensesClicked();

private:
    void sendEvent(const QString &action);

    static inline KLVAboutWindowController *s_shared = nullptr;
    std::unique_ptr<Ui::KLVAboutWindowController> ui;
};
