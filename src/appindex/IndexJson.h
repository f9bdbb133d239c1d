#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Strict reading of the index cache's JSON: a required key that is missing or
// a value of the wrong type gives nothing, and the caller drops the whole file.
namespace IndexJson {

std::optional<QString> requiredText(const QJsonObject &object, const QString &key);
// The outer optional is the verdict; the inner one is absent for a missing key.
std::optional<std::optional<QString>> optionalText(const QJsonObject &object, const QString &key);
std::optional<QStringList> requiredTextList(const QJsonObject &object, const QString &key);
std::optional<QMap<QString, QString>> requiredTextMap(const QJsonObject &object, const QString &key);
// A whole number, within the range of qint64.
std::optional<qint64> requiredInteger(const QJsonObject &object, const QString &key);

QJsonObject fromTextMap(const QMap<QString, QString> &map);
// Absent values are left out, never written as null.
void insertOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value);

} // namespace IndexJson
