#pragma once

#include "KLVAppIndexData.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The index of installed applications, and the root of its cache file
// "appindexes.cache": compact JSON, absent optional fields left out.
struct KLVAppIndexDataCache
{
    static constexpr quint64 currentVersion = 4;

    // Version 4, created now (whole seconds since 1970), no locale, no apps.
    KLVAppIndexDataCache();

    quint64 version = currentVersion;
    // When the last scan finished reading the entries, or the index was made.
    qint64 updateTime = 0;
    // The language the local names were read for.
    std::optional<QString> locale;
    QList<KLVAppIndexDataRef> apps;

    // Replaces the first application with the same path (compared exactly)
    // in place, or appends it.
    void addOrReplace(KLVAppIndexDataRef app);

    QByteArray encoded() const;
    // Nothing when the bytes are not JSON or any record in them lacks a
    // required key or has a value of the wrong type: one bad record spoils
    // the whole file.
    static std::optional<KLVAppIndexDataCache> decoded(const QByteArray &bytes);

    // The file's index; an empty one when the file is missing or unusable.
    static KLVAppIndexDataCache load(const QString &path);
    // Replaces the file at once or not at all, creating its folder (private
    // to the user) when missing; false when it could not be written.
    bool save(const QString &path) const;
};
