#pragma once

#include "KLVDateLabelStyle.h"

#include <QStyledItemDelegate>

// Draws the outline's modification dates as a date label does: the most
// detailed style that fits the column's width, with relative words for
// nearby days, so narrowing the column shortens every date in it.
class DateColumnDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // levelStyles: most detailed first; a copy is kept.
    DateColumnDelegate(const QList<KLVDateLabelStyle> &levelStyles, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    const QList<KLVDateLabelStyle> m_levelStyles;
};
