#pragma once

#include "KLVArchiveTypes.h"
#include "SheetViewController.h"

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class KLVAddPasswordViewController;
}

// The sheet that sets the password of an archive about to be made: typed
// twice, or once in plain text, and whether entry names are hidden too.
//
// The presenter makes a new one, sets the four fields and presents it as a
// sheet; it serves one presentation. The sheet closes itself and afterwards,
// from the event loop, calls finishCallback once: canceled for Cancel and
// Escape (no password then), else the confirmed password, empty after Clear.
// Its key button offers the saved passwords. Main thread only.
class KLVAddPasswordViewController : public SheetViewController
{
    Q_OBJECT

public:
    using FinishCallback = std::function<void(bool canceled, bool encryptName, const std::optional<QString> &password)>;

    explicit KLVAddPasswordViewController(QWidget *parent = nullptr);
    ~KLVAddPasswordViewController() override;

    // Chosen by the presenter; the sheet does not consult it.
    KLVArchiveFormat format = KLVArchiveFormat::zip;
    // The initial state of the check box and the initial password.
    bool encryptName = false;
    std::optional<QString> password;
    FinishCallback finishCallback;

public slots:
    void onConfirmClicked();
    void onCancelClicked();
    void onClearClicked();
    void onPasswordEyeClicked(bool showPlainText);
    void onKeychainClicked();
    // Escape and the sheet's close button.
    void cancelOperation() override;

protected:
    void viewWillAppear() override;

private:
    void finish(bool canceled);
    void sendEvent(const QString &action) const;

    std::unique_ptr<Ui::KLVAddPasswordViewController> ui;
    bool m_finished = false;
};
