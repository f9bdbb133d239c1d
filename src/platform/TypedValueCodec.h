#pragma once

#include <QJsonValue>
#include <QMap>
#include <QVariant>

#include <optional>

using ByteArrayMap = QMap<QString, QByteArray>;

// Converts the value types a ValueStore keeps to and from JSON without losing
// their type: each value is written as {"type": ..., "value": ...}. 64-bit
// integers travel as decimal text because JSON numbers are doubles.
namespace TypedValueCodec {

// Whether the variant holds one of the types a ValueStore keeps.
bool isStorable(const QVariant &value);

QJsonValue encode(const QVariant &value);

// Nothing when the JSON does not describe a storable value.
std::optional<QVariant> decode(const QJsonValue &json);

} // namespace TypedValueCodec
