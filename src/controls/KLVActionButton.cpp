/*
 * Picks the action button's fills from the appearance and redoes this on palette changes. It
 * repaints on enter and leave so the hover fill follows the pointer.
 */
#include "KLVActionButton.h"

#include <QEvent>

KLVActionButton::KLVActionButton(QWidget *parent)
    : KLVButton(parent)
{
    applyStyle();
}

void KLVActionButton::applyStyle()
{
    bgColor = Qt::transparent;
    hoverColor = QColor(isDarkAppearance(this) ? Qt::black : Qt::white);
    hoverColor.setAlphaF(0.5);
    cornerRadius = 8.0;
}

void KLVActionButton::changeEvent(QEvent *event)
{
    KLVButton::changeEvent(event);
    // applyStyle runs again so the hover colour suits the new palette.
    if (event->type() == QEvent::PaletteChange) {
        applyStyle();
        update();
    }
}

void KLVActionButton::enterEvent(QEnterEvent *event)
{
    KLVButton::enterEvent(event);
    update();
}

void KLVActionButton::leaveEvent(QEvent *event)
{
    KLVButton::leaveEvent(event);
    update();
}
