/*
 * Reads one key of a JSON object as exactly one JSON type and never converts between types, so
 * callers can turn down malformed replies.
 */
#include "JsonFields.h"

#include <QJsonValue>

#include <cmath>

namespace JsonFields {

std::optional<QString> text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> integer(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // Whole numbers within the signed 64-bit range only.
    const double number = value.toDouble();
    // 3.0 passes and 2.5 fails the trunc test; -2^63 is itself a valid qint64, but 2^63 is one
    // past the largest, hence >= on the upper bound.
    if (std::trunc(number) != number || number < -9.2233720368547758e18 || number >= 9.2233720368547758e18)
        return std::nullopt;
    return value.toInteger();
}

std::optional<bool> boolean(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

bool isAbsent(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // QJsonObject::value gives Undefined for a missing key, so a missing key and an explicit null
    // both count as absent.
    return value.isUndefined() || value.isNull();
}

} // namespace JsonFields
