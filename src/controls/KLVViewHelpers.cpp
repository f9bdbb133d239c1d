/*
 * Widget helpers for hover controls: whether the pointer lies in a view's visible region, whether
 * its window colour is dark, and whole-view opacity held in a QGraphicsOpacityEffect, read back as
 * 1 when none is installed.
 */
#include "KLVViewHelpers.h"

#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QWidget>

bool kv_mouseInView(const QWidget *view)
{
    if (!view->isVisible() || !view->window()->isVisible())
        return false;
    return view->visibleRegion().contains(view->mapFromGlobal(QCursor::pos()));
}

bool isDarkAppearance(const QWidget *view)
{
    return view->palette().color(QPalette::Window).lightness() < 128;
}

void setAlphaValue(QWidget *view, qreal alpha)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
    // Full opacity without an effect needs none, so none is created.
    if (alpha >= 1 && !effect)
        return;
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

qreal alphaValue(const QWidget *view)
{
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(view->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}
