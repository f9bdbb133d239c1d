/*
 * Builds the toast and activity overlays, each covering its parent's rect, ignoring the pointer
 * and painting centred there. A toast measures its message once, draws a rounded bubble of label
 * plus paddings, and starts fading out as soon as it is shown. The activity cover dims the view
 * and turns twelve spokes on an 80 ms timer. showActivity and hideActivity use each direct child's
 * leaving flag to keep one live cover per view.
 */
#include "Toast.h"

#include "Animations.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

QSize measuredLabel(const QString &message, const QFont &font)
{
    // An empty message has no extent, so its bubble is the paddings alone.
    if (message.isEmpty())
        return {0, 0};
    const QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(message), metrics.height()};
}

void cover(QWidget *view)
{
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The parent must already be set: both views pass it to QWidget before calling this.
    view->setGeometry(view->parentWidget()->rect());
}

} // namespace

QFont ToastStyle::font() const
{
    QFont font;
    font.setPixelSize(int(fontSize));
    return font;
}

ToastStyle ToastStyle::indicatorStyle()
{
    ToastStyle style;
    style.fadeInOutDuration = 100;
    style.fadeInOutDelay = 0;
    style.backgroundColor = QColor(0, 0, 0, 204);
    return style;
}

// labelSize reads style, which is declared before it and so is already constructed.
ToastView::ToastView(const QString &message, QWidget *parent)
    : QWidget(parent)
    , message(message)
    , labelSize(measuredLabel(message, style.font()))
{
    cover(this);
}

QRect ToastView::bubbleRect() const
{
    // With a 120×19 label, paddings 10 and 5 give a 140×29 bubble; an empty message gives 20×10.
    QRect bubble(QPoint(), labelSize + QSize(2 * style.horizontalPadding, 2 * style.verticalPadding));
    bubble.moveCenter(rect().center());
    return bubble;
}

void ToastView::fadeOut()
{
    hideAnimation(this, style.fadeInOutDuration, style.fadeInOutDelay);
}

void ToastView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect bubble = bubbleRect();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(bubble), style.cornerRadius, style.cornerRadius);
    painter.fillPath(shape, style.backgroundColor);
    painter.setPen(style.textColor);
    painter.setFont(style.font());
    painter.drawText(bubble, Qt::AlignCenter, message);
}

ActivityView::ActivityView(QWidget *parent)
    : QWidget(parent)
{
    cover(this);
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // Steps through 0 to 11 and repaints, one full turn every 960 ms.
        m_step = (m_step + 1) % 12;
        update();
    });
    m_spin.start();
}

void ActivityView::leave()
{
    m_leaving = true;
    hideAnimation(this, style.fadeInOutDuration, style.fadeInOutDelay);
}

void ActivityView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor dim(128, 128, 128);
    dim.setAlphaF(0.6);
    painter.fillRect(rect(), dim);

    QRect box(QPoint(), style.activitySize);
    box.moveCenter(rect().center());
    QPainterPath boxShape;
    boxShape.addRoundedRect(QRectF(box), style.cornerRadius, style.cornerRadius);
    painter.fillPath(boxShape, style.backgroundColor);

    // Twelve spokes, the brightest one moving round.
    painter.translate(QRectF(box).center());
    const qreal outer = box.width() * 0.3;
    for (int spoke = 0; spoke < 12; ++spoke) {
        QColor colour = style.textColor;
        // Alpha grows with the spoke's distance past m_step: spoke m_step gets 0.25, the one
        // before it 1; with m_step 3, spoke 2 gives (2-3+12)%12 = 11, alpha 1.
        colour.setAlphaF(0.25 + 0.75 * ((spoke - m_step + 12) % 12) / 11.0);
        painter.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -outer * 0.5), QPointF(0, -outer));
        painter.rotate(30);
    }
}

ToastView *showToast(QWidget *view, const QString &message)
{
    auto *toast = new ToastView(message, view);
    toast->show();
    toast->fadeOut();
    return toast;
}

ActivityView *showActivity(QWidget *view)
{
    // A cover still fading out is deleted at once; the first live one is raised and reused instead
    // of adding another.
    for (ActivityView *existing : view->findChildren<ActivityView *>(Qt::FindDirectChildrenOnly)) {
        if (!existing->isLeaving()) {
            existing->raise();
            return existing;
        }
        delete existing;
    }
    auto *activity = new ActivityView(view);
    activity->show();
    showAnimation(activity, activity->style.fadeInOutDuration, activity->style.fadeInOutDelay);
    return activity;
}

void hideActivity(QWidget *view)
{
    for (ActivityView *existing : view->findChildren<ActivityView *>(Qt::FindDirectChildrenOnly)) {
        // Covers already leaving are skipped, so their fade is not started again.
        if (!existing->isLeaving())
            existing->leave();
    }
}
