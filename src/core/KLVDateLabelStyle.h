#pragma once

#include <QDateTime>
#include <QString>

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
