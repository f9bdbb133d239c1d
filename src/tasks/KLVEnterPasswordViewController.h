#pragma once

#include "KLVArchive.h"
#include "SheetViewController.h"

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class KLVEnterPasswordViewController;
}
class SavedPasswordTrial;

// The sheet that asks for the password of an open archive. The presenter
// keeps one, and before every presentation sets `archive` and
// `finishCallback`:
//     sheet->archive = archive;
//     sheet->finishCallback = [](const std::optional<QString> &password) { … };
//     sheet->presentAsSheet(this);
//
// The sheet gives the typed password (or one chosen from the saved-password
// menu) to the archive on the archive's task queue, then closes and hands it
// to finishCallback; it does not say whether the archive took it: the
// presenter asks KLVArchive::needsPassword. When trying saved passwords is on,
// each presentation first tries them (SavedPasswordTrial) and closes by
// itself with the one the archive took. finishCallback runs once per
// presentation, on the main thread, after the sheet has closed: with nothing
// on Cancel or Escape, or when no archive is set at confirmation.
class KLVEnterPasswordViewController : public SheetViewController
{
    Q_OBJECT

public:
    explicit KLVEnterPasswordViewController(QWidget *parent = nullptr);
    ~KLVEnterPasswordViewController() override;

    KLVArchive::Ref archive;
    std::function<void(const std::optional<QString> &password)> finishCallback;

    // The plain field's text while it is shown, else the secure field's.
    QString enteredPassword() const;

    void cancelOperation() override;

public slots:
    void onConfirmClicked();
    void onPasswordFinished();
    void onCancelClicked();
    void onPasswordEyeClicked(bool checked);
    void onKeychainClicked();

protected:
    void viewWillAppear() override;

private:
    void setTrying(bool trying);
    void showPlainPassword(bool show);
    void confirmPassword();
    void cancel(const QString &eventAction);
    void finish(const std::optional<QString> &password);
    void candidatesExhausted();
    void recordEvent(const QString &action) const;

    std::unique_ptr<Ui::KLVEnterPasswordViewController> ui;
    SavedPasswordTrial *m_trial;
};
