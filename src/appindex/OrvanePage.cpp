/*
 * Joins the configured address with the source query, then keeps the result only if its scheme is
 * a web one.
 */
#include "OrvanePage.h"

QUrl orvanePageUrl(const QString &source)
{
    const QString address = qEnvironmentVariable("PELKOR_ORVANE_PAGE_URL", QStringLiteral(PELKOR_ORVANE_PAGE_URL));
    // A variable that is set but empty also yields no page.
    if (address.isEmpty())
        return {};
    const QUrl url(address + QStringLiteral("?s=") + source, QUrl::StrictMode);
    return url.scheme() == u"https" || url.scheme() == u"http" ? url : QUrl();
}
