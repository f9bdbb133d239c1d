/*
 * Writes each storable QVariant as a JSON object that tags the value with its type name, and reads
 * back only objects whose tag and value shape agree, so a file yields the same types that were
 * written. Byte arrays, map values included, travel as Base64 text and 64-bit integers as decimal
 * strings. decode returns nothing for any object it cannot read whole.
 */
#include "TypedValueCodec.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace {

const QString typeKey = QStringLiteral("type");
const QString valueKey = QStringLiteral("value");

QJsonObject tagged(const char *type, const QJsonValue &value)
{
    // For example, tagged("bool", true) gives {"type": "bool", "value": true}.
    return QJsonObject {{typeKey, QLatin1String(type)}, {valueKey, value}};
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> fromBase64(const QJsonValue &json)
{
    if (!json.isString())
        return std::nullopt;
    // Bad characters make decoding fail instead of being skipped; toLatin1 turns characters beyond
    // Latin-1 into '?', which then fails too.
    auto decoded = QByteArray::fromBase64Encoding(json.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

namespace TypedValueCodec {

bool isStorable(const QVariant &value)
{
    // typeId must match exactly: a variant holding a 32-bit int or a float is not storable, so
    // callers store qint64 or double.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
        return true;
    default:
        // The map type has no fixed enumerator in QMetaType, so it is compared by its meta type.
        return value.metaType() == QMetaType::fromType<ByteArrayMap>();
    }
}

QJsonValue encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return tagged("bool", value.toBool());
    case QMetaType::LongLong:
        // Decimal text keeps all 64 bits: 9223372036854775807 as a JSON double would round to
        // 9223372036854775808.
        return tagged("int", QString::number(value.toLongLong()));
    case QMetaType::ULongLong:
        return tagged("uint", QString::number(value.toULongLong()));
    case QMetaType::Double:
        return tagged("double", value.toDouble());
    case QMetaType::QString:
        return tagged("text", value.toString());
    case QMetaType::QStringList:
        return tagged("texts", QJsonArray::fromStringList(value.toStringList()));
    case QMetaType::QByteArray:
        return tagged("bytes", base64(value.toByteArray()));
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<ByteArrayMap>()) {
        QJsonObject map;
        const auto entries = value.value<ByteArrayMap>();
        // Map keys become the JSON object's keys and each value becomes Base64 text.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            map.insert(it.key(), base64(it.value()));
        return tagged("map", map);
    }
    // Reached only for a value isStorable rejects; where assertions are off, the result is a null
    // JSON value.
    Q_ASSERT_X(false, "TypedValueCodec::encode", "value type cannot be stored");
    return QJsonValue();
}

std::optional<QVariant> decode(const QJsonValue &json)
{
    // A non-object gives an empty object, whose missing tag matches no branch and so gives
    // nothing.
    const QJsonObject object = json.toObject();
    const QString type = object.value(typeKey).toString();
    const QJsonValue value = object.value(valueKey);

    if (type == QLatin1String("bool") && value.isBool())
        return QVariant(value.toBool());
    if (type == QLatin1String("int") && value.isString()) {
        bool ok = false;
        // Text that is not a number, or out of range such as "9223372036854775808", fails here.
        const qint64 number = value.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    if (type == QLatin1String("uint") && value.isString()) {
        bool ok = false;
        const quint64 number = value.toString().toULongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    // isDouble holds for any JSON number, so a whole number written by hand also reads back as a
    // double.
    if (type == QLatin1String("double") && value.isDouble())
        return QVariant(value.toDouble());
    if (type == QLatin1String("text") && value.isString())
        return QVariant(value.toString());
    if (type == QLatin1String("texts") && value.isArray()) {
        QStringList texts;
        for (const QJsonValue &element : value.toArray()) {
            // One element that is not a string rejects the whole list rather than being dropped.
            if (!element.isString())
                return std::nullopt;
            texts.append(element.toString());
        }
        return QVariant(texts);
    }
    // No shape check here: fromBase64 rejects a value that is not a string.
    if (type == QLatin1String("bytes")) {
        const auto bytes = fromBase64(value);
        return bytes ? std::optional<QVariant>(QVariant(*bytes)) : std::nullopt;
    }
    if (type == QLatin1String("map") && value.isObject()) {
        ByteArrayMap map;
        const QJsonObject entries = value.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const auto bytes = fromBase64(it.value());
            // One undecodable entry rejects the whole map.
            if (!bytes)
                return std::nullopt;
            map.insert(it.key(), *bytes);
        }
        return QVariant::fromValue(map);
    }
    // An unknown tag, or a known tag with a value of the wrong shape.
    return std::nullopt;
}

} // namespace TypedValueCodec
