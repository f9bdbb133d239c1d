#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps top-level windows inside the area their screen leaves to windows
// (panels and docks are not in it), frame included. The frame's size is
// known only once the window manager has framed the shown window; until
// then it counts as none, so a window is fitted again once framed. Main
// thread only.
namespace ScreenFit {

// The largest inside (the window less its frame) that the available area of
// the window's screen can show. Empty without a screen.
QSize availableInside(const QWidget *window);

// Where the frame goes to lie inside the area, moved as little as it can be;
// a frame larger than the area keeps its top left (and title bar) in it.
QPoint placedInside(QRect frame, const QRect &area);

// Gives the window the inside size `wanted`, or smaller where the screen
// cannot show it (never below the window's minimum size), and moves a shown
// window's frame inside the screen's available area. Returns the size given.
QSize fit(QWidget *window, const QSize &wanted);

// Fits a window that is no KLVWindowController (those fit themselves) at
// its size each time it shows, and again once the window manager has
// framed it.
void keepInside(QWidget *window);

} // namespace ScreenFit
