#include "KLVArchiveOutlineView.h"

#include "KLVViewEventDelegate.h"

#include <QMouseEvent>

KLVArchiveOutlineView::KLVArchiveOutlineView(QWidget *parent)
    : QTreeView(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
}

void KLVArchiveOutlineView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton && eventDelegate) {
        eventDelegate->rightMouseUp(this, event);
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}
