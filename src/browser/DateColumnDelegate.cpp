#include "DateColumnDelegate.h"

#include "KLVArchiveOutlineModel.h"

#include <QApplication>
#include <QStyle>

DateColumnDelegate::DateColumnDelegate(const QList<KLVDateLabelStyle> &levelStyles, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_levelStyles(levelStyles)
{
}

void DateColumnDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant date = index.data(KLVArchiveOutlineModel::dateRole);
    const QStyle *style = option->widget ? option->widget->style() : QApplication::style();
    const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1);
    option->text = dateLabelText(m_levelStyles, date.isValid() ? std::optional(date.toDateTime()) : std::nullopt,
                                 option->rect.width() - margins);
    option->features |= QStyleOptionViewItem::HasDisplay;
}
