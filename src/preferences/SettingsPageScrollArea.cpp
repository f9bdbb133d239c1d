#include "SettingsPageScrollArea.h"

#include <QEvent>
#include <QScrollBar>

QSize SettingsPageScrollArea::sizeHint() const
{
    if (!widget())
        return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    QSize size = widget()->sizeHint() + QSize(frame, frame);
    // Limited in height, the content scrolls: the bar takes its place beside
    // the content rather than the content's width.
    if (size.height() > maximumHeight())
        size.rwidth() += verticalScrollBar()->sizeHint().width();
    return size;
}

bool SettingsPageScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}
