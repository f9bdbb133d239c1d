/*
 * Drives one download through flags. start validates the request, opens the temporary file and
 * wires the reply's signals. onReadyRead streams each chunk into the file and the hash,
 * onReplyFinished checks the result and renames the file, and fail and finish close everything
 * down. m_done makes finish take effect once, m_failed does the same for fail, and m_cancelled
 * makes later data be ignored. updatePackageFileName is separate: it only sanitizes a version into
 * a file name.
 */
#include "VerifiedDownload.h"

#include "OnlineServices.h"
#include "ServiceEndpoints.h"
#include "SizesAndNames.h"
#include "TemporaryNames.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// Long enough for any version text a person would read.
constexpr qsizetype maximumVersionLength = 64;

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

} // namespace

VerifiedDownload::VerifiedDownload(Request request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
{
}

VerifiedDownload::~VerifiedDownload()
{
    // m_reply is a QPointer, so a reply that Qt has already deleted is skipped.
    if (m_reply)
        m_reply->abort();
}

bool VerifiedDownload::isAllowed(const QUrl &url) const
{
    return ServiceEndpoints::isAccepted(url) && ServiceEndpoints::isSameOrigin(url, m_request.expectedOrigin);
}

void VerifiedDownload::start()
{
    // The size must be positive because it bounds the received bytes and divides the progress
    // fraction. mkpath also succeeds when the folder already exists.
    if (!isAllowed(m_request.url) || m_request.size <= 0 || !QDir().mkpath(m_request.folder)) {
        // Reported from the event loop, as every other outcome.
        QTimer::singleShot(0, this, &VerifiedDownload::fail);
        return;
    }
    // QTemporaryFile makes it with mode 0600, unnamed where the file system
    // allows; where it must have a name, it is named as every temporary file
    // of ours, so that the next start sweeps what a killed run left.
    m_file = std::make_unique<QTemporaryFile>(
        TemporaryNames::freePathBeside(QDir(m_request.folder).filePath(m_request.fileName), u".XXXXXX"));
    if (!m_file->open()) {
        QTimer::singleShot(0, this, &VerifiedDownload::fail);
        return;
    }

    QNetworkRequest request(m_request.url);
    request.setTransferTimeout(int(m_request.stallTimeout.count()));
    // With this policy Qt waits at each redirect until redirectAllowed is emitted, so the lambda
    // below is the only way a redirect is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    m_reply = OnlineServices::network().get(request);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &target) {
        // A refused target goes to fail, which disconnects and aborts the reply, so that redirect
        // is never taken.
        if (isAllowed(target))
            emit reply->redirectAllowed();
        else
            fail();
    });
    connect(reply, &QNetworkReply::readyRead, this, &VerifiedDownload::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        // Example: 5 MB received of 10 MB expected gives 0.5. A server sending more than expected
        // is capped at 1.0 until onReadyRead fails it.
        emit progress(std::min(1.0, double(received) / double(m_request.size)));
    });
    connect(reply, &QNetworkReply::finished, this, &VerifiedDownload::onReplyFinished);
}

void VerifiedDownload::cancel()
{
    if (m_done)
        return;
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
    else
        finish(Outcome::cancelled);
}

void VerifiedDownload::onReadyRead()
{
    if (m_failed || m_cancelled)
        return;
    // An error page is never written down.
    if (!isSuccessStatus(httpStatus(m_reply))) {
        fail();
        return;
    }
    const QByteArray chunk = m_reply->readAll();
    m_received += chunk.size();
    // The count is raised before the write, so a chunk that would pass the expected size fails the
    // download unwritten. A short write, such as on a full disk, also fails it.
    if (m_received > m_request.size || m_file->write(chunk) != chunk.size()) {
        fail();
        return;
    }
    // The hash takes exactly the bytes written, in the same order, so the final digest describes
    // the file's content.
    m_hash.addData(chunk);
}

void VerifiedDownload::onReplyFinished()
{
    // Data can still be buffered when finished arrives, so reading it here completes the count and
    // the hash. After cancel it is left unread.
    if (!m_cancelled)
        onReadyRead();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    // If that last read failed, fail already cleared m_reply and finished the download, so nothing
    // is left to do.
    if (!reply)
        return;
    reply->deleteLater();
    if (m_cancelled) {
        finish(Outcome::cancelled);
        return;
    }
    const bool complete = reply->error() == QNetworkReply::NoError && isSuccessStatus(httpStatus(reply))
        && m_received == m_request.size && m_hash.result().toHex() == m_request.sha256.toLatin1().toLower()
        && m_file->flush();
    if (!complete) {
        fail();
        return;
    }
    const QString target = KLVUtils::uniquePath(QDir(m_request.folder).filePath(m_request.fileName));
    if (!m_file->rename(target)) {
        fail();
        return;
    }
    // Only after the rename succeeds is auto-removal turned off. Before that, finish's reset would
    // delete the file.
    m_file->setAutoRemove(false);
    m_path = target;
    finish(Outcome::verified);
}

void VerifiedDownload::fail()
{
    if (m_failed || m_done)
        return;
    m_failed = true;
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        // Disconnecting before abort keeps the finished signal that abort emits from re-entering
        // onReplyFinished.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    finish(Outcome::failed);
}

void VerifiedDownload::finish(Outcome outcome)
{
    if (m_done)
        return;
    m_done = true;
    // Removes the unfinished file; a verified one was renamed and is kept.
    m_file.reset();
    emit finished(outcome);
}

std::optional<QString> updatePackageFileName(const QString &version, const QString &format)
{
    if (format != QLatin1String("deb"))
        return std::nullopt;
    // The version is cut to 64 characters before mapping. Example: "1.2/../x" becomes "1.2_.._x",
    // so no slash survives.
    QString safeVersion = version.left(maximumVersionLength);
    for (QChar &c : safeVersion) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || QStringLiteral(".+~-").contains(c);
        if (!allowed)
            c = QLatin1Char('_');
    }
    return QStringLiteral("Pelkor_V") + safeVersion + QLatin1Char('.') + format;
}
