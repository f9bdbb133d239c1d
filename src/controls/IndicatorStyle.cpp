/*
 * Wraps the Fusion style; after Fusion draws a check box or radio indicator, this outlines the
 * indicator in a colour lighter than the window when the window is dark.
 */
#include "IndicatorStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Below this lightness a window counts as dark.
constexpr int darkLightness = 128;

} // namespace

IndicatorStyle::IndicatorStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void IndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
    const QColor window = option->palette.window().color();
    // Windows of lightness 128 or more keep Fusion's drawing untouched.
    if (!indicator || window.lightness() >= darkLightness)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(window.lighter(250), 1));
    // The half-pixel inset keeps the one-pixel pen wholly inside the rectangle rather than
    // straddling its edge.
    const QRectF frame = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton)
        painter->drawEllipse(frame);
    else
        painter->drawRoundedRect(frame, 1, 1);
    painter->restore();
}
