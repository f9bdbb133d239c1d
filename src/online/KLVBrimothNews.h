#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One item of the maker's news feed.
struct KLVBrimothNews
{
    // Shown as the note's message.
    QString name;
    // Address of the item's icon.
    QString icon;
    // Opened when the note is clicked.
    QString url;
    std::optional<QString> desc;
    // The application the item announces; items about installed applications
    // are not offered.
    std::optional<QString> bundle;
    std::optional<qint64> version;

    // name + ":" + url; items sharing it are read together.
    QString readKey() const { return name + QLatin1Char(':') + url; }

    // The address a note opens: only an http(s) web address; nothing else.
    std::optional<QUrl> webUrl() const;

    // A JSON array of items; nothing when the body is no array or any item
    // lacks "nm", "ico" or "url" as text, or has "desc", "bid" or "v" of the
    // wrong type. Unknown keys are ignored.
    static std::optional<QList<KLVBrimothNews>> decodeList(const QByteArray &body);
};
