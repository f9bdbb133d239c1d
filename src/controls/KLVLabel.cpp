/*
 * Sets the label transparent to mouse events as soon as it is made.
 */
#include "KLVLabel.h"

KLVLabel::KLVLabel(QWidget *parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
