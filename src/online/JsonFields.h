#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Strict readers of the web services' JSON replies: a value of another JSON
// type reads as nothing (a number is no text, 1 is no Boolean, 2.5 is no
// integer), and so does a missing key or null.
namespace JsonFields {

std::optional<QString> text(const QJsonObject &object, const QString &key);
std::optional<qint64> integer(const QJsonObject &object, const QString &key);
std::optional<bool> boolean(const QJsonObject &object, const QString &key);

// For the optional keys: true when the key is missing or null, so a reader of
// the value can tell "absent" from "of the wrong type".
bool isAbsent(const QJsonObject &object, const QString &key);

} // namespace JsonFields
