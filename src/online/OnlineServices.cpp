/*
 * Resolves each service address through ServiceEndpoints with its build-time default. serviceUrl
 * turns an address into a checked URL, and get performs GET requests on one shared network
 * manager. get wires two signals on each reply: downloadProgress aborts an oversized transfer, and
 * finished builds a Reply and calls the completion only if the context still lives.
 * updateCheckAvailable calls serviceUrl with no path or query, so it applies the same emptiness
 * and acceptance checks.
 */
#include "OnlineServices.h"

#include "KLVSysConf.h"
#include "ServiceEndpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace OnlineServices {

QString updateServiceAddress()
{
    return ServiceEndpoints::configured("PELKOR_UPDATE_URL", QStringLiteral(PELKOR_UPDATE_URL));
}

QString newsServiceAddress()
{
    return ServiceEndpoints::configured("PELKOR_NEWS_URL", QStringLiteral(PELKOR_NEWS_URL));
}

QString websiteAddress()
{
    return ServiceEndpoints::configured("PELKOR_WEBSITE_URL", QStringLiteral(PELKOR_WEBSITE_URL));
}

QString translationPageAddress()
{
    return ServiceEndpoints::configured("PELKOR_TRANSLATION_URL", QStringLiteral(PELKOR_TRANSLATION_URL));
}

QString chatChannelAddress()
{
    return ServiceEndpoints::configured("PELKOR_CHAT_CHANNEL_URL", QStringLiteral(PELKOR_CHAT_CHANNEL_URL));
}

QString chatGroupNumber()
{
    return ServiceEndpoints::configured("PELKOR_CHAT_GROUP", QStringLiteral(PELKOR_CHAT_GROUP));
}

bool updateCheckAvailable()
{
    return serviceUrl(updateServiceAddress(), QString(), {}).has_value();
}

std::optional<QUrl> serviceUrl(const QString &baseAddress, const QString &path, const QUrlQuery &query)
{
    if (baseAddress.isEmpty())
        return std::nullopt;
    QString address = baseAddress;
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    QUrl url(address + path);
    if (!ServiceEndpoints::isAccepted(url))
        return std::nullopt;
    // An empty query leaves the URL with no "?" at all.
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QUrlQuery clientQuery()
{
    KLVSysConf &facts = KLVSysConf::shared();
    QUrlQuery query;
    // Fully encoded, so "+" and "&" in a value survive.
    const auto add = [&query](const char *key, const QString &value) {
        query.addQueryItem(QString::fromLatin1(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("v", facts.appVersion());
    add("b", facts.appBuild());
    add("vid", facts.appDeviceID());
    add("slan", facts.systemLanguage());
    add("sver", facts.formattedSystemVersion());
    return query;
}

QNetworkAccessManager &network()
{
    // Lives for the run; replies still running at exit are simply dropped.
    static QNetworkAccessManager *manager = new QNetworkAccessManager;
    return *manager;
}

void get(const QUrl &url, const QObject *context, std::chrono::milliseconds timeout,
         std::function<void(const Reply &reply)> completion)
{
    QNetworkRequest request(url);
    // Qt's transfer timeout aborts when no data moves for that long, so a slow but steady reply
    // can run longer than the timeout.
    request.setTransferTimeout(int(timeout.count()));
    // A redirect stays with the server that was asked (Qt's default follows
    // one to any host).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = network().get(request);
    // A server that sends more than any feed or icon needs is not listened to.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // total is -1 when the length is unknown, so only received applies then. A declared length
        // above the limit aborts before the body arrives.
        if (received > replySizeLimit || total > replySizeLimit)
            reply->abort();
    });
    const QPointer<const QObject> guard(context);
    // The reply is the context of both connections, so they end when it is deleted. deleteLater
    // comes first so that every return path frees the reply.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, completion = std::move(completion)] {
        reply->deleteLater();
        // When the context is gone, the completion is never called, but the reply is still freed.
        if (!guard)
            return;
        Reply result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        result.body = reply->readAll();
        // Cut off above, or all of it came before the cut could be made.
        result.answered = status.isValid() && reply->error() != QNetworkReply::OperationCanceledError
            && result.body.size() <= replySizeLimit;
        // toInt gives 0 when no status attribute was set.
        result.status = status.toInt();
        if (!result.answered)
            result.body.clear();
        completion(result);
    });
}

} // namespace OnlineServices
