/*
 * Sets the button fully opaque on enter and to alpha 0.3 on leave, after the base class handles
 * each event.
 */
#include "KLVHoverButton.h"

void KLVHoverButton::mouseEntered()
{
    setAlphaValue(this, 1.0);
}

void KLVHoverButton::mouseExited()
{
    setAlphaValue(this, 0.3);
}

void KLVHoverButton::enterEvent(QEnterEvent *event)
{
    KLVButton::enterEvent(event);
    mouseEntered();
}

void KLVHoverButton::leaveEvent(QEvent *event)
{
    KLVButton::leaveEvent(event);
    mouseExited();
}
