#pragma once

#include "KLVWindowController.h"

#include <memory>

namespace Ui {
class KLVGratitudeWindowController;
}

// Thanks to the people who help the program, with a link to its translation
// project. One window for the run.
class KLVGratitudeWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    KLVGratitudeWindowController();
    ~KLVGratitudeWindowController() override;

    static void show();

    void onTranslateClicked();

private:
    static inline KLVGratitudeWindowController *s_shared = nullptr;
    std::unique_ptr<Ui::KLVGratitudeWindowController> ui;
};
