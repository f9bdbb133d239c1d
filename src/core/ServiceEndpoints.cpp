/*
 * Picks network addresses from the environment or the build, and decides whether a URL may be used
 * and whether two URLs share an origin.
 */
#include "ServiceEndpoints.h"

#include <QHostAddress>

namespace ServiceEndpoints {

QString configured(const char *environmentVariable, const QString &builtIn)
{
    // A variable set to empty still wins and yields "".
    if (qEnvironmentVariableIsSet(environmentVariable))
        return qEnvironmentVariable(environmentVariable);
    return builtIn;
}

bool isAccepted(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

bool isSameOrigin(const QUrl &url, const QUrl &other)
{
    const auto portOf = [](const QUrl &address) {
        const QString scheme = address.scheme().toLower();
        return address.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    return url.scheme().compare(other.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(other.host(), Qt::CaseInsensitive) == 0 && portOf(url) == portOf(other);
}

} // namespace ServiceEndpoints
