#pragma once

#include <QtGlobal>

class QWidget;

// Helpers every hover control shares.

// Whether the pointer is over the visible part of the view now; false while
// the view is hidden or its window is not shown.
bool kv_mouseInView(const QWidget *view);

// Whether the view is drawn in the dark appearance (a dark window colour).
bool isDarkAppearance(const QWidget *view);

// The opacity of a whole view with its children, 1 fully opaque.
void setAlphaValue(QWidget *view, qreal alpha);
qreal alphaValue(const QWidget *view);

// The hover state of a control: entered while the pointer is over it, exited
// otherwise. Qt reports entering and leaving; refreshHoverState corrects the
// state when visibility or the window changed without a pointer event.
class KLVHoverTracking
{
public:
    explicit KLVHoverTracking(QWidget *view)
        : m_view(view)
    {
    }
    virtual ~KLVHoverTracking() = default;

    virtual void mouseEntered() = 0;
    virtual void mouseExited() = 0;
    virtual bool mouseInView() const { return kv_mouseInView(m_view); }

    void refreshHoverState()
    {
        if (mouseInView())
            mouseEntered();
        else
            mouseExited();
    }

private:
    QWidget *m_view;
};
