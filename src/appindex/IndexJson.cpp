/*
 * Reads typed values out of a JSON object for the cache decoders, and writes maps and optional
 * strings back. Each reader gives nothing when the value is missing or has the wrong kind. Callers
 * read every key first, then refuse the record if any result is empty.
 */
#include "IndexJson.h"

#include <limits>

namespace IndexJson {

std::optional<QString> requiredText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// There are three outcomes. A missing key gives an engaged outer with an empty inner. A string
// gives both engaged. A present non-string, null included, gives an empty outer, so {"vs": null}
// rejects the record.
std::optional<std::optional<QString>> optionalText(const QJsonObject &object, const QString &key)
{
    if (!object.contains(key))
        return std::optional<QString>();
    if (const std::optional<QString> text = requiredText(object, key))
        return std::optional<QString>(*text);
    return std::nullopt;
}

std::optional<QStringList> requiredTextList(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    // One non-string element spoils the whole list: ["a", 1] gives nothing rather than ["a"].
    for (const QJsonValue element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list << element.toString();
    }
    return list;
}

std::optional<QMap<QString, QString>> requiredTextMap(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject entries = value.toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

std::optional<qint64> requiredInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // toInteger returns the default for 1.5 or 1e20, which are not whole numbers within qint64. A
    // stored value equal to that minimum is refused the same way.
    constexpr qint64 invalid = std::numeric_limits<qint64>::min();
    if (const qint64 integer = value.toInteger(invalid); integer != invalid)
        return integer;
    return std::nullopt;
}

QJsonObject fromTextMap(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

void insertOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    // An engaged empty string is still written, as "".
    if (value)
        object.insert(key, *value);
}

} // namespace IndexJson
