#pragma once

#include <QTreeView>

class KLVViewEventDelegate;

// The outline of an archive's entries. A right click goes to the event
// delegate, which decides what menu (if any) to show; the outline itself
// never shows a context menu of its own.
class KLVArchiveOutlineView : public QTreeView
{
    Q_OBJECT

public:
    explicit KLVArchiveOutlineView(QWidget *parent = nullptr);

    // Not owned; the delegate must outlive the outline or be cleared first.
    KLVViewEventDelegate *eventDelegate = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
