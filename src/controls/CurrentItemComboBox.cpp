/*
 * A combo box whose size follows the text of its current item instead of its longest item.
 */
#include "CurrentItemComboBox.h"

#include <QStyle>
#include <QStyleOptionComboBox>

CurrentItemComboBox::CurrentItemComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // Each change of item asks the layout to re-read the size hint.
    connect(this, &QComboBox::currentIndexChanged, this, &QWidget::updateGeometry);
}

QSize CurrentItemComboBox::sizeHint() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QSize text(fontMetrics().horizontalAdvance(currentText()), fontMetrics().height());
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this);
}

QSize CurrentItemComboBox::minimumSizeHint() const
{
    // Equal to the hint, so the layout cannot squeeze the box below its current text.
    return sizeHint();
}
