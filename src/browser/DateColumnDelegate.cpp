/*
 * Fills each date cell with the most detailed style, picked by dateLabelText, that fits the cell's
 * width less the text margins. The size hint and narrowestWidth read the same measured list,
 * taking its first entry for the widest cell and its last for the narrowest. stylesFor keeps one
 * measured list and measures again only when a font differs from the last one, so every cell drawn
 * in one font shares a single measurement.
 */
#include "DateColumnDelegate.h"

#include "KLVArchiveOutlineModel.h"

#include <QApplication>
#include <QStyle>

#include <cmath>

DateColumnDelegate::DateColumnDelegate(const QList<KLVDateLabelStyle> &levelStyles, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_levelStyles(levelStyles)
{
}

namespace {

// What a cell's text leaves of its width.
int textMargins(const QWidget *widget)
{
    const QStyle *style = widget ? widget->style() : QApplication::style();
    // Example: a focus-frame margin of 2 pixels gives 2 * (2 + 1) = 6 pixels, split over both
    // sides of the text.
    return 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1);
}

} // namespace

void DateColumnDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant date = index.data(KLVArchiveOutlineModel::dateRole);
    // A cell without a valid date role passes nothing, leaving dateLabelText to decide what such a
    // cell shows.
    option->text
        = dateLabelText(stylesFor(option->font), date.isValid() ? std::optional(date.toDateTime()) : std::nullopt,
                        option->rect.width() - textMargins(option->widget));
    // Set so that the style draws the computed text even when the model gives the cell no display
    // value.
    option->features |= QStyleOptionViewItem::HasDisplay;
}

QSize DateColumnDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // One line, as wide as the most detailed style needs (narrower, the cell
    // picks a shorter one): no date of the row is written for it.
    QSize size = QStyledItemDelegate::sizeHint(option, QModelIndex());
    if (const QList<KLVDateLabelStyle> &styles = stylesFor(option.font); !styles.isEmpty())
        size.setWidth(
            std::max(size.width(), int(std::ceil(styles.constFirst().maxWidth)) + textMargins(option.widget)));
    return size;
}

int DateColumnDelegate::narrowestWidth(const QFont &font, const QWidget *widget) const
{
    const QList<KLVDateLabelStyle> &styles = stylesFor(font);
    // The last style is the shortest; with no styles the width is 0, without margins.
    return styles.isEmpty() ? 0 : int(std::ceil(styles.constLast().maxWidth)) + textMargins(widget);
}

const QList<KLVDateLabelStyle> &DateColumnDelegate::stylesFor(const QFont &font) const
{
    // m_measuredFont starts empty, so the first call always measures.
    if (m_measuredFont != font) {
        m_measuredStyles = measuredDateStyles(m_levelStyles, font);
        m_measuredFont = font;
    }
    return m_measuredStyles;
}
