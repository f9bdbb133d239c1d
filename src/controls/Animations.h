#pragma once

#include <QtGlobal>

class QAbstractAnimation;
class QWidget;

// Opacity fades and the shake. Durations and delays are in milliseconds.

// Fades the view out linearly, starting after the delay (it stays opaque until
// then), and deletes the view when the fade ends.
QAbstractAnimation *hideAnimation(QWidget *view, int duration, int delay);

// Fades the view in linearly from transparent after the delay; it stays
// opaque afterwards.
QAbstractAnimation *showAnimation(QWidget *view, int duration, int delay);

// Shakes the view sideways through offset, -30, 15, -8, 5, -3, 1 and 0
// pixels from where it stands, so it ends where it started.
QAbstractAnimation *kv_shake(QWidget *view, qreal offset, int duration);
