#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;

// The program's web services and pages, and the one way it asks them
// something. Addresses come from the build settings (ServiceEndpoints: an
// environment variable of the same name overrides each); an empty one turns
// its feature off. Main thread only.
namespace OnlineServices {

// The product's web site: update checks and new versions.
QString updateServiceAddress();
// The maker's web service: the news feed.
QString newsServiceAddress();
// Pages opened in the browser, and the chat group's number.
QString websiteAddress();
QString translationPageAddress();
QString chatChannelAddress();
QString chatGroupNumber();

// Whether this build checks for updates at all.
bool updateCheckAvailable();

// The service's address with the path and query; nothing when the address is
// empty, or is neither https nor http to this machine.
std::optional<QUrl> serviceUrl(const QString &baseAddress, const QString &path, const QUrlQuery &query);

// What every request tells about the program: v, b, vid, slan and sver.
QUrlQuery clientQuery();

QNetworkAccessManager &network();

struct Reply
{
    // The server answered with an HTTP status.
    bool answered = false;
    int status = 0;
    QByteArray body;
};

// The most a reply to get() may carry; a longer one is cut off and counts as
// no answer.
constexpr qint64 replySizeLimit = 4 << 20;

// A GET that gives up after the timeout and follows redirects only to the
// same scheme, host and port. The completion runs once, on the main thread,
// unless the context is gone by then.
void get(const QUrl &url, const QObject *context, std::chrono::milliseconds timeout,
         std::function<void(const Reply &reply)> completion);

} // namespace OnlineServices
