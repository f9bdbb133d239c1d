#pragma once

#include <QApplication>
#include <QList>
#include <QWidget>

// The visible top-level windows of the class (alerts, panels and windows a
// test waits for), in the application's order.
template<typename Window> QList<Window *> shownWindows()
{
    QList<Window *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<Window *>(widget); window && window->isVisible())
            windows.append(window);
    return windows;
}
