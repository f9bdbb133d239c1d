/*
 * Stores the paddings as the line edit's text margins, rounding each to whole pixels.
 */
#include "KLVTextFieldCell.h"

#include <cmath>

KLVTextFieldCell::KLVTextFieldCell(QWidget *parent)
    : QLineEdit(parent)
{
}

void KLVTextFieldCell::setLeftPadding(qreal padding)
{
    QMargins margins = textMargins();
    // A padding of 4.5 rounds to 5, and the other side's margin is kept.
    margins.setLeft(int(std::lround(padding)));
    setTextMargins(margins);
}

void KLVTextFieldCell::setRightPadding(qreal padding)
{
    QMargins margins = textMargins();
    margins.setRight(int(std::lround(padding)));
    setTextMargins(margins);
}
