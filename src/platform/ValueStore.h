#pragma once

#include <QVariant>

#include <functional>

class QString;

// A keyed store of typed values. A value keeps the type it was written with:
// bool, qint64, quint64, double, QString, QStringList, QByteArray or
// QMap<QString, QByteArray> (see TypedValueCodec).
class ValueStore
{
public:
    virtual ~ValueStore() = default;

    // An invalid QVariant when the key is absent.
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void removeValue(const QString &key) = 0;
    // Replaces the value by what the change makes of it, as one step that no
    // other write can come between; an invalid result removes the key. Returns
    // the new value.
    virtual QVariant update(const QString &key, const std::function<QVariant(const QVariant &)> &change) = 0;
};
