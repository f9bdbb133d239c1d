/*
 * Colours the text with the palette's link colour while hovered, and emits clicked on a
 * left-button release inside the label.
 */
#include "KLVClickableLabel.h"

#include <QMouseEvent>

KLVClickableLabel::KLVClickableLabel(QWidget *parent)
    : KLVHoverEvents<QLabel>(parent)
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

void KLVClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // Releasing outside the label after pressing on it cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
