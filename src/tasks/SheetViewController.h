#pragma once

#include "KLVViewController.h"

#include <QPointer>

class QDialog;

// A view controller shown as a sheet: a window-modal dialog over the window of
// the view that presents it, opened with QDialog::open(), so the rest of the
// program keeps running while it is up. The sheet's dialog is a child of the
// host's window and lives as long as it, so a controller can be presented
// again after it was dismissed (the password sheet is reused); a one-use sheet
// (the progress sheet) asks to be deleted when dismissed, which happens once
// every dialog over the sheet has returned.
//
// Main thread only. Escape and the dialog's close button reach
// cancelOperation(); a sheet decides there whether it may close.
class SheetViewController : public KLVViewController
{
    Q_OBJECT

public:
    explicit SheetViewController(QWidget *parent = nullptr);
    ~SheetViewController() override;

    // Shows the sheet over host's window; showing a shown sheet does nothing.
    void presentAsSheet(QWidget *host);
    // Closes the sheet; nothing when it is not shown.
    void dismissController();
    bool isPresented() const;

    // Escape or the dialog's close button: dismisses by default.
    virtual void cancelOperation();

signals:
    // After the sheet has closed.
    void dismissed();

protected:
    // When set, the controller (with its dialog) is deleted once dismissed.
    bool deleteOnDismiss = false;
    // Whether the person may resize the sheet; a fixed size by default.
    virtual bool resizable() const { return false; }

private:
    class Dialog;
    QPointer<Dialog> m_dialog;
};
