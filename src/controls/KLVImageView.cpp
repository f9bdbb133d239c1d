/*
 * Makes the label transparent to mouse events, so it receives none.
 */
#include "KLVImageView.h"

KLVImageView::KLVImageView(QWidget *parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
