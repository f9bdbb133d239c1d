/*
 * Keeps the news items in memory, loading them from the settings cache and then from one service
 * request. It picks an unread item at random and records read keys in the settings. unreadNews
 * filters by the read keys, the installed application identifiers and webUrl. markRead keeps the
 * read list newest first and bounded in size.
 */
#include "KLVBrimothNewsCenter.h"

#include "KLVConf.h"
#include "KLVSysConf.h"
#include "OnlineServices.h"

#include <QRandomGenerator>

namespace {

// The read list keeps this many older keys besides the newest.
constexpr qsizetype keptReadKeys = 100;

} // namespace

KLVBrimothNewsCenter &KLVBrimothNewsCenter::shared()
{
    // Created on the first call and never deleted, so it lasts for the whole run.
    static KLVBrimothNewsCenter *center = new KLVBrimothNewsCenter;
    return *center;
}

void KLVBrimothNewsCenter::fetch(std::chrono::milliseconds timeout)
{
    const std::optional<QByteArray> cached = KLVConf::cached_brimoth_news.value();
    // Cached items are taken first, so notes can be offered before or without a reply; an empty or
    // undecodable cache leaves the list as it was.
    if (cached && !cached->isEmpty()) {
        if (std::optional<QList<KLVBrimothNews>> items = KLVBrimothNews::decodeList(*cached))
            _news = std::move(*items);
    }

    QUrlQuery query = OnlineServices::clientQuery();
    query.addQueryItem(QStringLiteral("bid"), KLVSysConf::shared().appIdentifier());
    const std::optional<QUrl> url
        = OnlineServices::serviceUrl(OnlineServices::newsServiceAddress(), QStringLiteral("/api/v1/apps/news"), query);
    // With no service address this build keeps only the cached items.
    if (!url)
        return;
    // The center is the request's context for the callback, which therefore runs only while the
    // center exists.
    OnlineServices::get(*url, this, timeout, [this](const OnlineServices::Reply &reply) {
        // An unanswered request or an empty body keeps the current items and the cache.
        if (!reply.answered || reply.body.isEmpty())
            return;
        std::optional<QList<KLVBrimothNews>> items = KLVBrimothNews::decodeList(reply.body);
        if (!items)
            return;
        _news = std::move(*items);
        // Only a body that decoded is cached, so the cache always holds a list that decodes.
        KLVConf::cached_brimoth_news.setValue(reply.body);
    });
}

std::optional<KLVBrimothNews> KLVBrimothNewsCenter::unreadNews() const
{
    const QStringList read = KLVConf::cached_brimoth_read_news.value();
    // With no identifier function set, no item is held back as installed.
    const QSet<QString> installed
        = installedApplicationIdentifiers ? installedApplicationIdentifiers() : QSet<QString>();
    QList<const KLVBrimothNews *> candidates;
    for (const KLVBrimothNews &item : _news) {
        if (read.contains(item.readKey()) || (item.bundle && installed.contains(*item.bundle)))
            continue;
        // Only web pages are opened from a note.
        if (!item.webUrl())
            continue;
        candidates.append(&item);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    // bounded(n) gives an index from 0 to n-1; the chosen item is returned as a copy.
    return *candidates.at(QRandomGenerator::global()->bounded(candidates.size()));
}

void KLVBrimothNewsCenter::markRead(const KLVBrimothNews &news)
{
    QStringList read = KLVConf::cached_brimoth_read_news.value();
    // With 150 stored keys the list is cut to the newest 100 and the new key goes in front, giving
    // 101.
    if (read.size() > keptReadKeys)
        read = read.first(keptReadKeys);
    // A key already in the list is neither added again nor moved to the front.
    if (!read.contains(news.readKey()))
        read.prepend(news.readKey());
    KLVConf::cached_brimoth_read_news.setValue(read);
}
