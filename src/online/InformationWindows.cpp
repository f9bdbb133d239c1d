/*
 * Gives an information window a title bar with only a close button and lets Esc close it through a
 * shortcut that belongs to the window.
 */
#include "InformationWindows.h"

#include <QKeySequence>
#include <QShortcut>

void setUpInformationWindow(QWidget *window)
{
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}
