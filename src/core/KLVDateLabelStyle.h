#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QFont;

// How much of a date or a time a label writes, from nothing to every detail.
enum class DateFormatStyle : int { none = 0, shortStyle = 1, mediumStyle = 2, longStyle = 3, fullStyle = 4 };

// One way a date label can write a date, with the label width it needs.
struct KLVDateLabelStyle
{
    DateFormatStyle dateStyle = DateFormatStyle::none;
    DateFormatStyle timeStyle = DateFormatStyle::none;
    // The narrowest label width at which this style still fits; 0 until measured.
    qreal maxWidth = 0;

    friend bool operator==(const KLVDateLabelStyle &, const KLVDateLabelStyle &) = default;
};

// The date in the user's language and time zone, with a word such as "Today"
// in place of the date part for nearby days.
QString relativeDateText(DateFormatStyle dateStyle, DateFormatStyle timeStyle, const QDateTime &date);

// The width of relativeDateText of the date when drawn in the font.
qreal dateTextWidth(const QFont &font, DateFormatStyle dateStyle, DateFormatStyle timeStyle, const QDateTime &date);

// The styles with each maxWidth measured for a label drawn in the font: the
// wider of two sample dates written in that style, plus a margin.
QList<KLVDateLabelStyle> measuredDateStyles(QList<KLVDateLabelStyle> styles, const QFont &font);

// What a date label of that width shows: "--" without a date; else the date in
// the first of the styles (most detailed first) whose maxWidth fits, the last
// style when none fits, and the time alone for a date of today in that last,
// narrowest case. Empty when there are no styles.
QString dateLabelText(const QList<KLVDateLabelStyle> &levelStyles, const std::optional<QDateTime> &date, qreal width);
