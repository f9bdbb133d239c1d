#include "SizesAndNames.h"

#include "KLVConf.h"
#include "LocalNames.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <charconv>
#include <iterator>
#include <sys/stat.h>

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("KLVUtils", text);
}

// The amount with the decimals and '.' as the decimal point, rounded as
// printf rounds ("%.1f" of 1.25 is 1.2: a tie goes to the even digit).
QString fixedDecimal(float amount, int decimals)
{
    char text[64];
    const char *end
        = std::to_chars(std::begin(text), std::end(text), double(amount), std::chars_format::fixed, decimals).ptr;
    return QString::fromLatin1(text, end - text);
}

// What the formatting of amounts needs of the locale, looked up once per
// locale and thread: the lookups cost more than the formatting.
struct NumberStyle
{
    QLocale locale;
    bool latinDigits = true;
    QString decimalPoint;
};

const NumberStyle &numberStyle()
{
    thread_local NumberStyle style {QLocale::c(), true, QStringLiteral(".")};
    if (const QLocale current; current != style.locale)
        style = {current, current.zeroDigit() == QLatin1String("0"), current.decimalPoint()};
    return style;
}

// Unit amounts are written without grouping, like "1024 KB", in the locale's
// decimal notation, rounded as printf rounds them: the locale's own rounding
// takes ties away from zero.
QString unitAmount(const char *unitText, float amount, int decimals)
{
    const NumberStyle &style = numberStyle();
    QString number;
    if (style.latinDigits) {
        number = fixedDecimal(amount, decimals);
        if (decimals > 0 && style.decimalPoint != QLatin1String("."))
            number.replace(QLatin1Char('.'), style.decimalPoint);
    } else {
        QLocale locale = style.locale;
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        number = locale.toString(fixedDecimal(amount, decimals).toDouble(), 'f', decimals);
    }
    return translated(unitText).arg(number);
}

// A dangling link still occupies its name, and writing there would follow it.
bool isTaken(const QString &path)
{
    return LocalNames::fileStatus(path, false).has_value();
}

} // namespace

QString formatFileSize(quint64 bytes)
{
    if (bytes == unknownFileSize)
        return QStringLiteral("--");

    const float unit = float(KLVConf::settings_file_size_1k.value());
    if (float(bytes) < unit) {
        if (bytes == 0)
            return translated("0 bytes");
        if (bytes == 1)
            return translated("1 byte");
        QLocale locale;
        locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
        return translated("%1 bytes").arg(locale.toString(bytes));
    }

    const float kb = float(bytes) / unit;
    if (kb < unit)
        return unitAmount("%1 KB", kb, 0);
    const float mb = kb / unit;
    if (mb < unit)
        return unitAmount("%1 MB", mb, 1);
    const float gb = mb / unit;
    if (gb < unit)
        return unitAmount("%1 GB", gb, 2);
    return unitAmount("%1 TB", gb / unit, 2);
}

QString formatKnownFileSize(qint64 bytes)
{
    return bytes < 0 ? QStringLiteral("--") : formatFileSize(quint64(bytes));
}

QString shortestDecimal(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u"inf") && !text.contains(u"nan"))
        text += QLatin1String(".0");
    return text;
}

bool isSameDay(const QDateTime &date)
{
    return date.isValid() && date.toLocalTime().date() == QDate::currentDate();
}

QDateTime startOfDay(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    return date.toLocalTime().date().startOfDay();
}

QString numberedPath(const QString &stem, const QString &extension, quint64 number)
{
    for (quint64 n = number;; ++n) {
        const QString candidate = stem + u' ' + QString::number(n) + extension;
        if (!isTaken(candidate))
            return candidate;
    }
}

QCollator standardCollator()
{
    // The C locale collates plainly, so a person without a language setting gets English.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

namespace KLVUtils {

QString uniquePath(const QString &path)
{
    if (!isTaken(path))
        return path;

    QString stem = path;
    QString extension;
    // Only the name's own dot counts: "/a/b.c/file" has no extension.
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot >= nameStart) {
        const std::optional<struct stat> status = LocalNames::fileStatus(path);
        const bool isFolder = status && S_ISDIR(status->st_mode);
        if (!isFolder || KLVConf::packageExtensions().contains(path.mid(dot + 1))) {
            stem = path.left(dot);
            extension = path.mid(dot);
        }
    }

    quint64 start = 2;
    static const QRegularExpression numbered(QStringLiteral("^(.*)( [1-9](\\d)*)$"));
    const QRegularExpressionMatch match = numbered.match(stem);
    if (match.hasMatch()) {
        bool fits = false;
        const quint64 number = match.captured(2).mid(1).toULongLong(&fits);
        // A number too long to count on stays part of the name.
        if (fits) {
            stem = match.captured(1);
            start = number;
        }
    }
    return numberedPath(stem, extension, start);
}

QString uniqueID()
{
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

std::optional<quint64> fileSize(const QString &path)
{
    struct stat status;
    if (::lstat(LocalNames::encode(path).constData(), &status) != 0)
        return std::nullopt;
    return quint64(status.st_size);
}

} // namespace KLVUtils
