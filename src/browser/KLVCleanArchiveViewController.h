#pragma once

#include "KLVArchiveTypes.h"
#include "SheetViewController.h"

#include <functional>
#include <memory>

namespace Ui {
class KLVCleanArchiveViewController;
}

// The small window in which a person picks which groups of junk entries to
// remove from the open archive. It only collects the choice.
//
// Made anew for each use and deleted once closed:
//     auto *clean = new KLVCleanArchiveViewController(this);
//     clean->callback = [](bool canceled, const QList<KLVArchiveCleanOption> &options) { … };
//     clean->presentAsSheet(this);
// `callback` runs once, on the main thread, after the window has closed, also
// on Cancel and Escape; it gets the options of the boxes that are on, in
// ascending order.
class KLVCleanArchiveViewController : public SheetViewController
{
    Q_OBJECT

public:
    explicit KLVCleanArchiveViewController(QWidget *parent = nullptr);
    ~KLVCleanArchiveViewController() override;

    std::function<void(bool canceled, const QList<KLVArchiveCleanOption> &options)> callback;

    void cancelOperation() override;

public slots:
    void onConfirmClicked();
    void onCancelClicked();

private:
    void finish(bool canceled);
    void recordEvent(const QString &action) const;

    std::unique_ptr<Ui::KLVCleanArchiveViewController> ui;
};
