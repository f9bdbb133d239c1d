#pragma once

#include <QScrollArea>

// The part of a settings page that scrolls where the screen is shorter than
// the page. It asks for the whole height of its content (a plain scroll
// area asks for a fixed share of the screen), so that a page shows whole
// wherever its window has the room; the window limits it with
// setMaximumHeight where it has not.
class SettingsPageScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override;

protected:
    // The content's new layout is a new size for this area too.
    bool eventFilter(QObject *watched, QEvent *event) override;
};
