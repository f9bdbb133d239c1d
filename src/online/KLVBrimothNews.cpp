/*
 * Decodes the news service's JSON array into news items, all or nothing: any item that is not an
 * object, lacks one of the three required texts or has an optional key of the wrong type rejects
 * the whole list. webUrl accepts only http and https addresses that have a host.
 */
#include "KLVBrimothNews.h"

#include "JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The optional key's value when present; false when present with the wrong type.
template<typename T>
bool readOptional(const QJsonObject &object, const QString &key,
                  std::optional<T> (*read)(const QJsonObject &, const QString &), std::optional<T> &into)
{
    // A missing or null key leaves the field empty and counts as success.
    if (JsonFields::isAbsent(object, key))
        return true;
    // Present with the wrong type, for example "v" given as the text "3", the value reads as
    // nothing and the item is refused.
    into = read(object, key);
    return into.has_value();
}

std::optional<KLVBrimothNews> decodeItem(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto name = JsonFields::text(object, QStringLiteral("nm"));
    const auto icon = JsonFields::text(object, QStringLiteral("ico"));
    const auto url = JsonFields::text(object, QStringLiteral("url"));
    if (!name || !icon || !url)
        return std::nullopt;
    // The optional fields start empty and are only filled by readOptional.
    KLVBrimothNews news {*name, *icon, *url, std::nullopt, std::nullopt, std::nullopt};
    if (!readOptional(object, QStringLiteral("desc"), &JsonFields::text, news.desc)
        || !readOptional(object, QStringLiteral("bid"), &JsonFields::text, news.bundle)
        || !readOptional(object, QStringLiteral("v"), &JsonFields::integer, news.version))
        return std::nullopt;
    return news;
}

} // namespace

std::optional<QUrl> KLVBrimothNews::webUrl() const
{
    const QUrl address(url);
    // An address with no host, or a scheme such as ftp or mailto, is refused even when it parses.
    if (!address.isValid() || address.host().isEmpty()
        || (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http")))
        return std::nullopt;
    return address;
}

std::optional<QList<KLVBrimothNews>> KLVBrimothNews::decodeList(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that is not valid JSON or not an array gives nothing; an empty array gives an empty
    // list.
    if (!document.isArray())
        return std::nullopt;
    QList<KLVBrimothNews> list;
    for (const QJsonValue &value : document.array()) {
        std::optional<KLVBrimothNews> item = decodeItem(value);
        // One bad item discards the whole list, not just that item.
        if (!item)
            return std::nullopt;
        list.append(std::move(*item));
    }
    return list;
}
