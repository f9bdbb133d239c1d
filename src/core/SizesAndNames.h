#pragma once

#include <QCollator>
#include <QDateTime>
#include <QString>

#include <limits>
#include <optional>

// A byte count of all ones: the size is not known.
inline constexpr quint64 unknownFileSize = ~quint64(0);

// The sum of two byte counts, held at the largest count instead of
// overflowing: listed sizes come from archives and may be anything.
inline qint64 addSizes(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// The size for people, in units of 1000 or 1024 bytes as the size setting
// says; "--" for the unknown size.
QString formatFileSize(quint64 bytes);
// As above for a size that may be unknown: "--" when negative.
QString formatKnownFileSize(qint64 bytes);

// The shortest text that reads back as the same double, with a fraction
// even for a whole number ("412.0", "180.5", "1e+20", "inf").
QString shortestDecimal(double value);

// Whether the date lies on today's calendar day in local time.
bool isSameDay(const QDateTime &date);
// 00:00:00 local time of the date's day, or the first moment of that day that
// exists when midnight was skipped by a clock change.
QDateTime startOfDay(const QDateTime &date);

// The first free path stem + " " + n + extension, counting n up from number.
// The extension carries its dot; empty for none.
QString numberedPath(const QString &stem, const QString &extension, quint64 number);

// Names compared as people expect: numbers by value, letters without case,
// in the person's language (English under the C locale).
QCollator standardCollator();

// The MD5 digest of the text's UTF-8 bytes as 32 lower-case hex digits.
QString md5Hex(const QString &text);

namespace KLVUtils {

// The path itself when nothing is there, else the first free numbered
// variant: "report.zip" gives "report 2.zip", "report 4.zip" gives
// "report 5.zip". A folder keeps its dots unless it ends in a package
// extension ("Tool.app" gives "Tool 2.app").
QString uniquePath(const QString &path);

// A fresh identifier: 32 upper-case hex digits.
QString uniqueID();

// The size of the item at the path, a link's own size for a link; nothing
// when it cannot be read.
std::optional<quint64> fileSize(const QString &path);

} // namespace KLVUtils
