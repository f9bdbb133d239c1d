#pragma once

#include "KLVDateLabelStyle.h"

#include <QFont>
#include <QStyledItemDelegate>

#include <optional>

// Draws the outline's modification dates as a date label does: the most
// detailed style that fits the column's width, with relative words for
// nearby days, so narrowing the column shortens every date in it. The
// widths the styles need are measured in the font the view draws with.
// Main thread only.
class DateColumnDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // levelStyles: most detailed first; a copy is kept.
    DateColumnDelegate(const QList<KLVDateLabelStyle> &levelStyles, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The width of a cell that shows its date in the shortest style.
    int narrowestWidth(const QFont &font, const QWidget *widget) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    // The styles measured for the font; measured again when the font changes.
    const QList<KLVDateLabelStyle> &stylesFor(const QFont &font) const;

    const QList<KLVDateLabelStyle> m_levelStyles;
    mutable std::optional<QFont> m_measuredFont;
    mutable QList<KLVDateLabelStyle> m_measuredStyles;
};
