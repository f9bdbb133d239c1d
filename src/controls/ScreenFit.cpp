/*
 * Sizes and places top-level windows within their screen's available area, frame counted.
 * availableInside takes the frame's extra size off the area, placedInside clamps a frame rectangle
 * into it, and fit resizes first, then moves a shown window. keepInside attaches a filter object,
 * owned by the window, that refits on each show and once more after framing.
 */
#include "ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ScreenFit {

namespace {

class KeptInside : public QObject
{
public:
    explicit KeptInside(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            fit(m_window, m_window->size());
            m_framing = true;
            break;
        // The frame shows in the window's frame geometry once it is there.
        case QEvent::Move:
        case QEvent::Resize:
            // Before the window manager adds its frame, frameGeometry equals geometry; the first
            // difference ends framing, so this refit runs once per show.
            if (m_framing && m_window->frameGeometry() != m_window->geometry()) {
                m_framing = false;
                fit(m_window, m_window->size());
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_framing = false;
};

} // namespace

QSize availableInside(const QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return {};
    return screen->availableGeometry().size() - (window->frameGeometry().size() - window->size());
}

QPoint placedInside(QRect frame, const QRect &area)
{
    // Right and bottom are clamped before left and top, so an oversized frame keeps its top left
    // in the area: a 1200-wide frame at x 100 in a 1000-wide area at 0 goes to right 999 (left
    // -200), then left 0.
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    return frame.topLeft();
}

QSize fit(QWidget *window, const QSize &wanted)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return window->size();
    const QSize given = wanted.boundedTo(availableInside(window)).expandedTo(window->minimumSizeHint());
    window->resize(given);
    if (window->isVisible()) {
        if (const QPoint placed = placedInside(window->frameGeometry(), screen->availableGeometry());
            placed != window->pos())
            window->move(placed);
    }
    return given;
}

void keepInside(QWidget *window)
{
    new KeptInside(window);
}

} // namespace ScreenFit
