#include "KLVClickableLabel.h"

#include <QMouseEvent>

KLVClickableLabel::KLVClickableLabel(QWidget *parent)
    : QLabel(parent)
    , KLVHoverTracking(this)
{
    setCursor(Qt::PointingHandCursor);
}

void KLVClickableLabel::mouseEntered()
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colours.color(QPalette::Link));
    setPalette(colours);
}

void KLVClickableLabel::mouseExited()
{
    // Back to the colours the label inherits.
    setPalette(QPalette());
}

void KLVClickableLabel::setVisible(bool visible)
{
    QLabel::setVisible(visible);
    if (visible)
        mouseEntered();
    else
        mouseExited();
}

void KLVClickableLabel::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    mouseEntered();
}

void KLVClickableLabel::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    mouseExited();
}

void KLVClickableLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    if (mouseInView())
        mouseEntered();
}

void KLVClickableLabel::hideEvent(QHideEvent *event)
{
    QLabel::hideEvent(event);
    mouseExited();
}

void KLVClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
