#include "KLVClickZoomView.h"

#include <QMouseEvent>

void KLVClickZoomView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Zooming toggles between the maximised and the normal size.
    QWidget *zoomed = window();
    if (zoomed->isMaximized())
        zoomed->showNormal();
    else
        zoomed->showMaximized();
    event->accept();
}
