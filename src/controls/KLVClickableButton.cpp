/*
 * A push button whose only change is the pointing-hand cursor.
 */
#include "KLVClickableButton.h"

KLVClickableButton::KLVClickableButton(QWidget *parent)
    : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
}
