#pragma once

#include "KLVWindowController.h"

#include <memory>

namespace Ui {
class KLVFeedbackWindowController;
}

// The ways to reach us: the chat group's number (copied), the chat channel
// (opened in the browser) and a feedback mail. A way this build has no
// address for is not offered.
class KLVFeedbackWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    KLVFeedbackWindowController();
    ~KLVFeedbackWindowController() override;

    // Whether this build offers any way at all.
    static bool isAvailable();

    void onQQClicked();
    void onTelegramClicked();
    void onEmailClicked();

private:
    std::unique_ptr<Ui::KLVFeedbackWindowController> ui;
};
