#pragma once

#include "KLVViewHelpers.h"

#include <QEnterEvent>
#include <QHideEvent>
#include <QShowEvent>

// The hover handling that pop-up buttons and clickable labels share, over
// any widget class: entering and leaving set the hover state; hiding the
// control, or its window, ends it; showing the control again starts it until
// the pointer leaves; its window shown starts it only under the pointer.
template<typename Widget> class KLVHoverEvents : public Widget, public KLVHoverTracking
{
public:
    explicit KLVHoverEvents(QWidget *parent)
        : Widget(parent)
        , KLVHoverTracking(this)
    {
    }

    void setVisible(bool visible) override
    {
        Widget::setVisible(visible);
        if (visible)
            mouseEntered();
        else
            mouseExited();
    }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        Widget::enterEvent(event);
        mouseEntered();
    }
    void leaveEvent(QEvent *event) override
    {
        Widget::leaveEvent(event);
        mouseExited();
    }
    void showEvent(QShowEvent *event) override
    {
        Widget::showEvent(event);
        if (mouseInView())
            mouseEntered();
    }
    void hideEvent(QHideEvent *event) override
    {
        Widget::hideEvent(event);
        mouseExited();
    }
};
