/*
 * Builds analytics hits and posts them to the configured address. pageview, screenview, event and
 * exception each add their own fields to the caller's parameters and hand the hit to send. send
 * runs sendOnMainThread at once on the main thread, or queues it there through Dispatch::toMain.
 * Settings kept under m_mutex are copied out in one locked block and merged with facts from
 * KLVSysConf. The hit is then announced through hitSent, printed unless quiet, and posted as a
 * form body; without a tracker id the hit is dropped before any of that.
 */
#include "KLVGoogleReporter.h"

#include "Dispatch.h"
#include "KLVSysConf.h"
#include "ServiceEndpoints.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <cstdio>

namespace {

// Off unless asked for (QT_LOGGING_RULES="pelkor.analytics.debug=true"): a
// build without an analytics address sends nothing and says nothing.
Q_LOGGING_CATEGORY(analyticsLog, "pelkor.analytics", QtInfoMsg)

void printLine(const QString &line)
{
    // Writes and flushes stdout directly instead of going through Qt's message handler, so the
    // line shows even when logging rules are off.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Pairs come out in QMap key order, for example {"v":"1","tid":"X"} gives ["tid": "X", "v": "1"];
// quotes inside values are printed as they are.
QString describe(const KLVGoogleReporter::Parameters &parameters)
{
    QStringList pairs;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs << QStringLiteral("\"%1\": \"%2\"").arg(it.key(), it.value());
    return QLatin1Char('[') + pairs.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Every byte but the unreserved ones is percent-encoded, so "+", "&" and "="
// inside values survive form decoding.
QByteArray formEncoded(const KLVGoogleReporter::Parameters &parameters)
{
    // For example {"ea":"a b&c"} becomes "ea=a%20b%26c". Keys are joined in sorted order because
    // QMap iterates that way.
    QByteArrayList pairs;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs << QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
    return pairs.join('&');
}

} // namespace

KLVGoogleReporter &KLVGoogleReporter::shared()
{
    // Never destroyed: hits may still be posted while the program exits.
    static KLVGoogleReporter *instance = new KLVGoogleReporter;
    return *instance;
}

KLVGoogleReporter::KLVGoogleReporter(QObject *parent)
    : QObject(parent)
    , m_baseURL(ServiceEndpoints::configured("PELKOR_ANALYTICS_URL", QStringLiteral(PELKOR_ANALYTICS_URL)))
{
}

bool KLVGoogleReporter::quietMode() const
{
    // Every accessor takes m_mutex so that setters on one thread and the snapshot in
    // sendOnMainThread on another never see a half-written value.
    QMutexLocker lock(&m_mutex);
    return m_quietMode;
}

void KLVGoogleReporter::setQuietMode(bool quietMode)
{
    QMutexLocker lock(&m_mutex);
    m_quietMode = quietMode;
}

QString KLVGoogleReporter::uniqueUserIdentifier() const
{
    QMutexLocker lock(&m_mutex);
    return m_uniqueUserIdentifier;
}

void KLVGoogleReporter::setUniqueUserIdentifier(const QString &identifier)
{
    QMutexLocker lock(&m_mutex);
    m_uniqueUserIdentifier = identifier;
}

std::optional<KLVGoogleReporter::Parameters> KLVGoogleReporter::customDimensionArguments() const
{
    QMutexLocker lock(&m_mutex);
    return m_customDimensionArguments;
}

void KLVGoogleReporter::setCustomDimensionArguments(const std::optional<Parameters> &arguments)
{
    QMutexLocker lock(&m_mutex);
    m_customDimensionArguments = arguments;
}

QString KLVGoogleReporter::baseURL() const
{
    QMutexLocker lock(&m_mutex);
    return m_baseURL;
}

void KLVGoogleReporter::setBaseURL(const QString &address)
{
    QMutexLocker lock(&m_mutex);
    m_baseURL = address;
}

std::optional<QString> KLVGoogleReporter::trackerId() const
{
    QMutexLocker lock(&m_mutex);
    return m_trackerId;
}

void KLVGoogleReporter::configure(const std::optional<QString> &trackerId)
{
    QMutexLocker lock(&m_mutex);
    // Passing nullopt turns all hits off at the check in sendOnMainThread; nothing else is reset.
    m_trackerId = trackerId;
}

void KLVGoogleReporter::pageview(const QString &path, const Parameters &parameters)
{
    Parameters hit = parameters;
    // The field is inserted after copying the caller's parameters, so it overrides a "dp" the
    // caller passed; screenview, event and exception do the same with their own keys.
    hit.insert(QStringLiteral("dp"), path);
    send(QStringLiteral("pageview"), hit);
}

void KLVGoogleReporter::screenview(const QString &name, const Parameters &parameters)
{
    Parameters hit = parameters;
    hit.insert(QStringLiteral("cd"), name);
    send(QStringLiteral("screenview"), hit);
}

void KLVGoogleReporter::event(const QString &category, const QString &action, const QString &label,
                              const Parameters &parameters)
{
    Parameters hit = parameters;
    hit.insert(QStringLiteral("ec"), category);
    hit.insert(QStringLiteral("ea"), action);
    hit.insert(QStringLiteral("el"), label);
    send(QStringLiteral("event"), hit);
}

void KLVGoogleReporter::exception(const QString &description, bool fatal, const Parameters &parameters)
{
    Parameters hit = parameters;
    hit.insert(QStringLiteral("exd"), description);
    // The flag travels as the text "true" or "false".
    hit.insert(QStringLiteral("exf"), fatal ? QStringLiteral("true") : QStringLiteral("false"));
    send(QStringLiteral("exception"), hit);
}

void KLVGoogleReporter::send(const QString &hitType, const Parameters &parameters)
{
    // On the main thread the hit is built and hitSent is emitted before send returns; from any
    // other thread this happens later, when the main loop runs the queued call.
    if (Dispatch::isMainThread()) {
        sendOnMainThread(hitType, parameters);
        return;
    }
    // The lambda captures hitType and parameters by value, because the caller's references may be
    // gone by the time the queued call runs.
    Dispatch::toMain(QPointer<const QObject>(this),
                     [this, hitType, parameters] { sendOnMainThread(hitType, parameters); });
}

void KLVGoogleReporter::sendOnMainThread(const QString &hitType, const Parameters &parameters)
{
    std::optional<QString> trackerId;
    QString userIdentifier;
    std::optional<Parameters> customDimensions;
    QString baseURL;
    bool quiet = true;
    {
        // One locked copy gives the hit a consistent set of settings and keeps the lock out of the
        // KLVSysConf calls and the network work below.
        QMutexLocker lock(&m_mutex);
        trackerId = m_trackerId;
        userIdentifier = m_uniqueUserIdentifier;
        customDimensions = m_customDimensionArguments;
        baseURL = m_baseURL;
        quiet = m_quietMode;
    }
    if (!trackerId) {
        qCDebug(analyticsLog, "event ignored: no tracking identifier");
        return;
    }

    KLVSysConf &facts = KLVSysConf::shared();
    Parameters hit {
        {QStringLiteral("tid"), *trackerId},
        {QStringLiteral("cid"), userIdentifier},
        {QStringLiteral("aid"), facts.appIdentifier()},
        {QStringLiteral("an"), facts.appName()},
        {QStringLiteral("av"), facts.formattedAppVersion()},
        {QStringLiteral("ua"), facts.appUserAgent()},
        {QStringLiteral("ul"), facts.userLanguage()},
        {QStringLiteral("sr"), facts.screenResolution()},
        {QStringLiteral("v"), QStringLiteral("1")},
    };
    // An empty hit type leaves "t" out entirely rather than sending an empty value.
    if (!hitType.isEmpty())
        hit.insert(QStringLiteral("t"), hitType);
    if (customDimensions)
        hit.insert(*customDimensions);
    // QMap::insert(map) overwrites existing keys, so later layers win: base fields, then "t", then
    // custom dimensions, then the caller's parameters. With custom {"cd1":"a"} and parameters
    // {"cd1":"b"}, the hit carries "b".
    hit.insert(parameters);
    // Emitted before the address checks, so listeners see every hit that has a tracker id, even
    // ones never posted.
    emit hitSent(hitType, hit);

    if (!quiet)
        printLine(QStringLiteral("Sending GA Report: ") + QLatin1Char(' ') + describe(hit));

    // With an empty base address the hit is built and announced but not posted.
    if (baseURL.isEmpty())
        return;
    const QUrl url(baseURL + QStringLiteral("/collect"));
    if (!ServiceEndpoints::isAccepted(url))
        return;

    // Created lazily and parented to this reporter. Because this method only runs on the main
    // thread, the manager lives on that thread.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_network->post(request, formEncoded(hit));
    connect(reply, &QNetworkReply::finished, this, [reply] {
        // A reply with an HTTP status was delivered; its status and body do not matter.
        const bool delivered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // Only a failure with no HTTP status at all is printed. A 404 carries a status, counts as
        // delivered and prints nothing.
        if (reply->error() != QNetworkReply::NoError && !delivered)
            printLine(QStringLiteral("Failed to deliver GA Request. ") + QLatin1Char(' ') + reply->errorString());
        reply->deleteLater();
    });
}
