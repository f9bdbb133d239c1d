#pragma once

#include "KLVArchiveTypes.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class KLVAddPasswordViewController;
}

// The sheet that sets the password of an archive about to be made: typed
// twice, or once in plain text, and whether entry names are hidden too.
//
// The presenter sets the four fields, then open()s it on its window. The
// sheet closes itself and afterwards, from the event loop, calls
// finishCallback once: canceled for Cancel and Escape (no password then),
// else the confirmed password, empty after Clear. Main thread only.
class KLVAddPasswordViewController : public QDialog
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
    // Escape and the window's close button.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void finish(bool canceled);
    void sendEvent(const QString &action) const;

    std::unique_ptr<Ui::KLVAddPasswordViewController> ui;
    bool m_finished = false;
};
