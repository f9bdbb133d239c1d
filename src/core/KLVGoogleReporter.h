#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>

class QNetworkAccessManager;

// Builds usage hits (measurement protocol version 1) and posts each one at once
// to the analytics service. Nothing is queued, stored or retried, and no
// failure reaches the caller: a failed delivery only prints a line.
// Hits may be sent from any thread; they are built and posted on the main thread.
class KLVGoogleReporter : public QObject
{
    Q_OBJECT

public:
    using Parameters = QMap<QString, QString>;

    static KLVGoogleReporter &shared();

    // The service's base address comes from the build, or from
    // PELKOR_ANALYTICS_URL when that is set; empty sends nothing.
    explicit KLVGoogleReporter(QObject *parent = nullptr);

    // When false, every hit is printed before it is sent.
    bool quietMode() const;
    void setQuietMode(bool quietMode);
    // Sent as "cid".
    QString uniqueUserIdentifier() const;
    void setUniqueUserIdentifier(const QString &identifier);
    // Added to every hit.
    std::optional<Parameters> customDimensionArguments() const;
    void setCustomDimensionArguments(const std::optional<Parameters> &arguments);
    // Hits go to this address + "/collect".
    QString baseURL() const;
    void setBaseURL(const QString &address);
    // Sent as "tid"; hits are dropped while there is none.
    std::optional<QString> trackerId() const;

    void configure(const std::optional<QString> &trackerId);
    void pageview(const QString &path, const Parameters &parameters = {});
    void screenview(const QString &name, const Parameters &parameters = {});
    void event(const QString &category, const QString &action, const QString &label, const Parameters &parameters = {});
    void exception(const QString &description, bool fatal, const Parameters &parameters = {});
    // Builds and posts one hit; the given parameters win over the common ones.
    void send(const QString &hitType, const Parameters &parameters);

signals:
    // Every hit as it leaves, with all its parameters, on the main thread;
    // tests watch what the windows report here.
    void hitSent(const QString &hitType, const KLVGoogleReporter::Parameters &hit);

private:
    void sendOnMainThread(const QString &hitType, const Parameters &parameters);

    mutable QMutex m_mutex;
    bool m_quietMode = true;
    QString m_uniqueUserIdentifier;
    std::optional<Parameters> m_customDimensionArguments;
    QString m_baseURL;
    std::optional<QString> m_trackerId;

    // Made on first use, on the main thread.
    QNetworkAccessManager *m_network = nullptr;
};
