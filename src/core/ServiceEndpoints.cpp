#include "ServiceEndpoints.h"

#include <QHostAddress>

namespace ServiceEndpoints {

QString configured(const char *environmentVariable, const QString &builtIn)
{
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

} // namespace ServiceEndpoints
