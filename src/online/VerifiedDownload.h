#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

// Fetches one file from the network into a folder and gives it its final name
// only once it is known good:
// - https only (plain http only to this machine), from the expected origin
//   (scheme, host and port), redirects included; an HTTP status of 200 to
//   299; a transfer that receives nothing for the stall timeout fails;
// - the body goes to a temporary file of mode 0600 in the target folder and is
//   hashed as it arrives; more bytes than expected end the transfer;
// - size and SHA-256 must match; then the file is renamed to the first free
//   variant of the wanted name (an existing file is never replaced).
// Whatever fails or is cancelled leaves no file behind. Main thread only.
class VerifiedDownload : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QUrl url;
        // The only scheme, host and port the file is fetched from; the host
        // compared without regard to case.
        QUrl expectedOrigin;
        qint64 size = 0;
        // 64 hexadecimal digits.
        QString sha256;
        QString folder;
        QString fileName;
        std::chrono::milliseconds stallTimeout {std::chrono::seconds(60)};
    };

    enum class Outcome { verified, failed, cancelled };

    explicit VerifiedDownload(Request request, QObject *parent = nullptr);
    ~VerifiedDownload() override;

    // Starts the transfer; finished follows exactly once.
    void start();
    void cancel();

    // The verified file, once finished with verified.
    const QString &path() const { return m_path; }

signals:
    // 0.0 to 1.0.
    void progress(double fraction);
    void finished(VerifiedDownload::Outcome outcome);

private:
    bool isAllowed(const QUrl &url) const;
    void onReadyRead();
    void onReplyFinished();
    void fail();
    void finish(Outcome outcome);

    const Request m_request;
    std::unique_ptr<QTemporaryFile> m_file;
    QCryptographicHash m_hash {QCryptographicHash::Sha256};
    qint64 m_received = 0;
    QPointer<QNetworkReply> m_reply;
    QString m_path;
    bool m_cancelled = false;
    bool m_failed = false;
    bool m_done = false;
};

// The name a downloaded update is saved under: "Pelkor_V" + version + "." +
// format, with the version reduced to letters, digits and ".+~-" (anything
// else becomes "_"), so that server text can never name another folder.
// Nothing for a format other than "deb".
std::optional<QString> updatePackageFileName(const QString &version, const QString &format);
