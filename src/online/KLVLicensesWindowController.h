#pragma once

#include "KLVWindowController.h"

#include <memory>

namespace Ui {
class KLVLicensesWindowController;
}

// The licences of the program and of what it ships with. One window for the
// run.
class KLVLicensesWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    KLVLicensesWindowController();
    ~KLVLicensesWindowController() override;

    static void show();

    // The licence text as HTML: a blank line becomes a line break, while single
    // line breaks flow as HTML whitespace.
    static QString htmlFromLicenseText(const QString &text);

private:
    static inline KLVLicensesWindowController *s_shared = nullptr;
    std::unique_ptr<Ui::KLVLicensesWindowController> ui;
};
