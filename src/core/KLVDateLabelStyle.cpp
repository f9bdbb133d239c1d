/*
 * Writes dates through ICU's relative date-time formatter and sizes date labels from that text.
 * measuredDateStyles writes two fixed sample instants in each style and keeps the wider width plus
 * 10. dateLabelText then takes the styles most detailed first and uses the first whose measured
 * width fits the label.
 */
#include "KLVDateLabelStyle.h"

#include "SizesAndNames.h"

#include <QFont>
#include <QFontMetricsF>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatStyle style)
{
    switch (style) {
    case DateFormatStyle::none:
        return icu::DateFormat::kNone;
    case DateFormatStyle::shortStyle:
        return icu::DateFormat::kShort;
    case DateFormatStyle::mediumStyle:
        return icu::DateFormat::kMedium;
    case DateFormatStyle::longStyle:
        return icu::DateFormat::kLong;
    case DateFormatStyle::fullStyle:
        return icu::DateFormat::kFull;
    }
    // Reached only when the value holds none of the listed cases.
    return icu::DateFormat::kNone;
}

} // namespace

QString relativeDateText(DateFormatStyle dateStyle, DateFormatStyle timeStyle, const QDateTime &date)
{
    icu::DateFormat::EStyle datePart = icuStyle(dateStyle);
    // Relative wording only replaces a date part; a time alone is written as is.
    if (datePart != icu::DateFormat::kNone)
        datePart = static_cast<icu::DateFormat::EStyle>(datePart | icu::DateFormat::kRelative);
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(datePart, icuStyle(timeStyle), icu::Locale::getDefault()));
    // ICU can fail to build a formatter; the label is then empty.
    if (!formatter)
        return QString();
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
    // UnicodeString stores UTF-16, the same layout as QChar, so its buffer is copied directly,
    // length in code units.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

qreal dateTextWidth(const QFont &font, DateFormatStyle dateStyle, DateFormatStyle timeStyle, const QDateTime &date)
{
    return QFontMetricsF(font).horizontalAdvance(relativeDateText(dateStyle, timeStyle, date));
}

QList<KLVDateLabelStyle> measuredDateStyles(QList<KLVDateLabelStyle> styles, const QFont &font)
{
    const QDateTime samples[]
        = {QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QDateTime::fromSecsSinceEpoch(31464000, Qt::UTC)};
    for (KLVDateLabelStyle &style : styles) {
        qreal widest = 0;
        for (const QDateTime &date : samples)
            widest = std::max(widest, dateTextWidth(font, style.dateStyle, style.timeStyle, date));
        // The 10 is a fixed margin added to the wider sample.
        style.maxWidth = widest + 10;
    }
    return styles;
}

QString dateLabelText(const QList<KLVDateLabelStyle> &levelStyles, const std::optional<QDateTime> &date, qreal width)
{
    if (levelStyles.isEmpty())
        return QString();
    if (!date)
        return QStringLiteral("--");
    static const KLVDateLabelStyle todayStyle {DateFormatStyle::none, DateFormatStyle::shortStyle, 0};
    const bool today = isSameDay(*date);
    // The last style is the fallback, used even when its own width does not fit.
    const KLVDateLabelStyle *chosen = &levelStyles.constLast();
    for (const KLVDateLabelStyle &style : levelStyles) {
        // The loop stops before the last style, so the last is taken only when no earlier style
        // fits. For example, with widths 140, 100 and 60, a width of 90 picks the last style.
        if (&style == &levelStyles.constLast())
            break;
        if (width >= style.maxWidth) {
            chosen = &style;
            break;
        }
    }
    // Time alone replaces the date only in the fallback case; a wider label keeps the full date
    // for today too.
    if (today && chosen == &levelStyles.constLast())
        chosen = &todayStyle;
    return relativeDateText(chosen->dateStyle, chosen->timeStyle, *date);
}
