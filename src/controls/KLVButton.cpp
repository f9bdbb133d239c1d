/*
 * Paints the flat button in four steps: a rounded clip, the hover or resting fill, the style's
 * tool button without its own panels, then an optional outline. Title colour and size travel
 * through the palette and font.
 */
#include "KLVButton.h"

#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <QStylePainter>

KLVButton::KLVButton(QWidget *parent)
    : QToolButton(parent)
    , KLVHoverTracking(this)
{
    applyTitleStyle();
}

void KLVButton::setTitleColor(const QColor &color)
{
    m_titleColor = color;
    applyTitleStyle();
}

void KLVButton::setTitleSize(qreal size)
{
    m_titleSize = size;
    applyTitleStyle();
}

void KLVButton::applyTitleStyle()
{
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, m_titleColor);
    setPalette(colours);
    QFont titleFont = font();
    titleFont.setPointSizeF(m_titleSize);
    setFont(titleFont);
}

void KLVButton::paintEvent(QPaintEvent *event)
{
    const bool outlined = borderColor.alpha() != 0 && borderWidth > 0;
    // Hover is judged by asking where the pointer is at paint time, and only for an enabled
    // button.
    const QColor fill = isEnabled() && kv_mouseInView(this) ? hoverColor : bgColor;
    // With every colour clear there is nothing custom to draw, so the stock tool button paints,
    // panels included.
    if (bgColor.alpha() == 0 && hoverColor.alpha() == 0 && !outlined) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(shape);
    if (fill.alpha() != 0)
        painter.fillPath(shape, fill);

    // The fills above stand for the style's hover, raised and checked panels;
    // a checked button shows its state by its icon alone.
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (option.state & QStyle::State_On)
        option.icon = QIcon(icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled, QIcon::On));
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_Raised | QStyle::State_On);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);

    if (outlined)
        painter.strokePath(shape, QPen(borderColor, borderWidth));
}

void KLVButton::showEvent(QShowEvent *event)
{
    QToolButton::showEvent(event);
    // Showing or hiding can put the button under the pointer or take it away.
    refreshHoverState();
}

void KLVButton::hideEvent(QHideEvent *event)
{
    QToolButton::hideEvent(event);
    refreshHoverState();
}
