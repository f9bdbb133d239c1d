/*
 * Dims the whole view to alpha 0.3 and makes it opaque on hover. It has its own pointer test
 * against the full rectangle, so children covering the view still count as hovered.
 */
#include "KLVHoverStackView.h"

#include <QCursor>

KLVHoverStackView::KLVHoverStackView(QWidget *parent)
    : QWidget(parent)
    , KLVHoverTracking(this)
{
}

void KLVHoverStackView::mouseEntered()
{
    setAlphaValue(this, 1.0);
}

void KLVHoverStackView::mouseExited()
{
    setAlphaValue(this, 0.3);
}

bool KLVHoverStackView::mouseInView() const
{
    // A hidden view, or a view in a hidden window, never counts as hovered.
    if (!isVisible() || !window()->isVisible())
        return false;
    return rect().contains(mapFromGlobal(QCursor::pos()));
}

void KLVHoverStackView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    mouseEntered();
}

void KLVHoverStackView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    mouseExited();
}

void KLVHoverStackView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshHoverState();
}

void KLVHoverStackView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    refreshHoverState();
}
