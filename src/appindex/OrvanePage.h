#pragma once

#include <QString>
#include <QUrl>

// Orvane's page on the maker's web site, with the query "?s=" + source that
// tells the site where the visitor came from; not valid when this build names
// no page. PELKOR_ORVANE_PAGE_URL in the environment overrides the build's
// address; only http and https addresses are taken.
QUrl orvanePageUrl(const QString &source);
