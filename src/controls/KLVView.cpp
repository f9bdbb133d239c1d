#include "KLVView.h"

#include <QPainter>
#include <QPainterPath>

KLVView::KLVView(QWidget *parent)
    : QWidget(parent)
{
}

void KLVView::paintEvent(QPaintEvent *)
{
    const bool fills = bgColor.alpha() != 0;
    const bool strokes = borderColor.alpha() != 0;
    if (!fills && !strokes)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The border is clipped to the shape, as the fill is: half of its width shows.
    painter.setClipPath(shape);
    if (fills)
        painter.fillPath(shape, bgColor);
    if (strokes)
        painter.strokePath(shape, QPen(borderColor, 2));
}
