#pragma once

#include "SecretStore.h"
#include "SettingsStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <limits>
#include <optional>

// Where an option's value lives. Secrets go to the Secret Service, never to a
// settings file.
enum class OptionStorage { settings, secrets };

namespace OptionValue {

// The stored value as T, or nothing when it holds another type. Integers of
// either sign convert where they fit; any number reads as a floating value.
template<typename T> std::optional<T> as(const QVariant &stored);

template<> inline std::optional<bool> as<bool>(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    return std::nullopt;
}

template<> inline std::optional<qint64> as<qint64>(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::LongLong)
        return stored.toLongLong();
    if (stored.typeId() == QMetaType::ULongLong && stored.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
        return qint64(stored.toULongLong());
    return std::nullopt;
}

template<> inline std::optional<quint64> as<quint64>(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::ULongLong)
        return stored.toULongLong();
    if (stored.typeId() == QMetaType::LongLong && stored.toLongLong() >= 0)
        return quint64(stored.toLongLong());
    return std::nullopt;
}

template<> inline std::optional<double> as<double>(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return stored.toDouble();
    default:
        return std::nullopt;
    }
}

template<> inline std::optional<QString> as<QString>(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QString)
        return stored.toString();
    return std::nullopt;
}

template<> inline std::optional<QStringList> as<QStringList>(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    return std::nullopt;
}

template<> inline std::optional<std::optional<QByteArray>> as<std::optional<QByteArray>>(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QByteArray)
        return std::optional<QByteArray>(stored.toByteArray());
    return std::nullopt;
}

template<typename T> QVariant stored(const T &value)
{
    return QVariant::fromValue(value);
}

// Absent data removes the key.
template<> inline QVariant stored<std::optional<QByteArray>>(const std::optional<QByteArray> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace OptionValue

namespace OptionSideEffects {
// What writing some keys does beyond storing the value (KLVConf.cpp).
void afterSet(const QString &key, const QVariant &value);
} // namespace OptionSideEffects

// One setting: its key and its default. The option keeps no value of its own:
// every read goes to the store, so a value written anywhere in the program is
// seen by the next read everywhere. An absent or wrongly typed value reads as
// the default.
template<typename T> class KLVOption
{
public:
    KLVOption(const QString &key, const T &def, OptionStorage storage = OptionStorage::settings)
        : key(key)
        , def(def)
        , m_storage(storage)
    {
    }

    const QString key;
    const T def;

    T value() const { return OptionValue::as<T>(store().value(key)).value_or(def); }

    void setValue(const T &value) const
    {
        const QVariant stored = OptionValue::stored(value);
        if (stored.isValid())
            store().setValue(key, stored);
        else
            store().removeValue(key);
        OptionSideEffects::afterSet(key, stored);
    }

    // Removes the stored value, so that the default applies, from wherever the
    // option keeps it (a secret from the Secret Service). Unlike writing the
    // default, this has none of the setter's side effects.
    void reset() const { store().removeValue(key); }

    // Replaces the value by what the change makes of it, as one step that no
    // other write can come between (ValueStore::update).
    void update(const std::function<T(T)> &change) const
    {
        const QVariant stored = store().update(key, [change, fallback = def](const QVariant &current) {
            return OptionValue::stored(change(OptionValue::as<T>(current).value_or(fallback)));
        });
        OptionSideEffects::afterSet(key, stored);
    }

private:
    ValueStore &store() const
    {
        if (m_storage == OptionStorage::secrets)
            return SecretStore::instance();
        return SettingsStore::standard();
    }

    const OptionStorage m_storage;
};

// A switch kept in the suite shared with the file-manager extension. An
// absent or wrongly typed value reads as the default.
template<typename T> class KLVSharedOption
{
public:
    KLVSharedOption(const QString &key, const T &def)
        : key(key)
        , def(def)
    {
    }

    const QString key;
    const T def;

    T value() const { return OptionValue::as<T>(SettingsStore::shared().value(key)).value_or(def); }
    void setValue(const T &value) const { SettingsStore::shared().setValue(key, OptionValue::stored(value)); }
};
