/*
 * Forwards the label's enter and leave events to the delegate when one is set, after QLabel's own
 * handling.
 */
#include "KLVHoverImageView.h"

void KLVHoverImageView::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    if (delegate)
        delegate->hoverImageViewMouseEntered(this);
}

void KLVHoverImageView::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    if (delegate)
        delegate->hoverImageViewMouseExited(this);
}
