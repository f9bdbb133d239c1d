/*
 * Renders the date text again from the style list taken at construction each time the label is
 * resized, so the chosen style follows the width.
 */
#include "KLVDateLabel.h"

#include "KLVDataCenter.h"

KLVDateLabel::KLVDateLabel(QWidget *parent)
    : QLabel(parent)
    , levelStyles(KLVDataCenter::shared().dateStyles())
{
    updateText();
}

void KLVDateLabel::updateText()
{
    // Without styles the label keeps what it shows.
    if (!levelStyles.isEmpty())
        setText(dateLabelText(levelStyles, _date, width()));
}

void KLVDateLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateText();
}
