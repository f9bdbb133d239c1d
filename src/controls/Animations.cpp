/*
 * Builds fades and a sideways shake as self-deleting Qt animations owned by the view they move. A
 * fade runs through a QGraphicsOpacityEffect, using the view's existing one or a new one. The
 * shake moves the view horizontally through key values relative to its position at the start.
 */
#include "Animations.h"

#include "KLVViewHelpers.h"

#include <QGraphicsOpacityEffect>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>

namespace {

QAbstractAnimation *fade(QWidget *view, qreal from, qreal to, int duration, int delay)
{
    // The start opacity is applied at once, so the view does not flash at full opacity during the
    // delay.
    setAlphaValue(view, from);
    // setAlphaValue leaves no effect on an opaque view; the fade needs one.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(from);
        view->setGraphicsEffect(effect);
    }
    // Parented to the view, so the animation is destroyed with the view even if it never finishes.
    auto *sequence = new QSequentialAnimationGroup(view);
    sequence->addPause(delay);
    auto *opacity = new QPropertyAnimation(effect, "opacity", sequence);
    opacity->setStartValue(from);
    opacity->setEndValue(to);
    opacity->setDuration(duration);
    opacity->setEasingCurve(QEasingCurve::Linear);
    sequence->addAnimation(opacity);
    sequence->start(QAbstractAnimation::DeleteWhenStopped);
    return sequence;
}

} // namespace

QAbstractAnimation *hideAnimation(QWidget *view, int duration, int delay)
{
    QAbstractAnimation *animation = fade(view, 1.0, 0.0, duration, delay);
    // The view is deleted only after the fade has run to its end.
    QObject::connect(animation, &QAbstractAnimation::finished, view, &QObject::deleteLater);
    return animation;
}

QAbstractAnimation *showAnimation(QWidget *view, int duration, int delay)
{
    return fade(view, 0.0, 1.0, duration, delay);
}

QAbstractAnimation *kv_shake(QWidget *view, qreal offset, int duration)
{
    // The seven steps land at 1/7, 2/7 … 7/7 of the duration; the start value is `offset`, e.g.
    // 400, then -30 at 1/7, and 0 at the end.
    static constexpr qreal steps[] = {-30, 15, -8, 5, -3, 1, 0};
    // Each value is added to the position captured here, so the final 0 puts the view back where
    // it started.
    const QPoint origin = view->pos();
    auto *shake = new QVariantAnimation(view);
    shake->setDuration(duration);
    shake->setStartValue(offset);
    const int count = int(std::size(steps));
    for (int i = 0; i < count; ++i)
        shake->setKeyValueAt(qreal(i + 1) / count, steps[i]);
    QObject::connect(shake, &QVariantAnimation::valueChanged, view,
                     [view, origin](const QVariant &value) { view->move(origin + QPoint(qRound(value.toReal()), 0)); });
    shake->start(QAbstractAnimation::DeleteWhenStopped);
    return shake;
}
