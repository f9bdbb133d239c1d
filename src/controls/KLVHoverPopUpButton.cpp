#include "KLVHoverPopUpButton.h"

KLVHoverPopUpButton::KLVHoverPopUpButton(QWidget *parent)
    : QComboBox(parent)
    , KLVHoverTracking(this)
{
}

void KLVHoverPopUpButton::mouseEntered()
{
    setAlphaValue(this, 1.0);
}

void KLVHoverPopUpButton::mouseExited()
{
    setAlphaValue(this, 0.3);
}

void KLVHoverPopUpButton::setVisible(bool visible)
{
    QComboBox::setVisible(visible);
    if (visible)
        mouseEntered();
    else
        mouseExited();
}

void KLVHoverPopUpButton::enterEvent(QEnterEvent *event)
{
    QComboBox::enterEvent(event);
    mouseEntered();
}

void KLVHoverPopUpButton::leaveEvent(QEvent *event)
{
    QComboBox::leaveEvent(event);
    mouseExited();
}

void KLVHoverPopUpButton::showEvent(QShowEvent *event)
{
    QComboBox::showEvent(event);
    if (mouseInView())
        mouseEntered();
}

void KLVHoverPopUpButton::hideEvent(QHideEvent *event)
{
    QComboBox::hideEvent(event);
    mouseExited();
}
