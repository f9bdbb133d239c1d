#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Facts about the program, the system and the device that outgoing requests
// and reports carry. Each is worked out on its first read and kept for the run.
// Safe to read from any thread; the first read of the screen size belongs on
// the main thread.
class KLVSysConf
{
public:
    // Stands for a value that is missing.
    static inline const QString notSet = QStringLiteral("(not set)");

    // Where the facts come from. The shared instance uses system().
    struct Sources
    {
        // Empty texts read as missing.
        QString appName;
        QString appIdentifier;
        QString appVersion;
        QString appBuild;
        // The person's languages, most preferred first, in BCP-47 form.
        std::function<QStringList()> preferredLanguages;
        QString machineIdPath;
        // Key of the hash that turns the machine identifier into the device
        // identifier, so the machine identifier itself never leaves this class.
        QByteArray deviceIdKey;

        static Sources system();
    };

    static KLVSysConf &shared();

    explicit KLVSysConf(Sources sources);
    KLVSysConf(const KLVSysConf &) = delete;
    KLVSysConf &operator=(const KLVSysConf &) = delete;

    QString appUserAgent();
    QString appName();
    QString appIdentifier();
    QString appVersion();
    QString appBuild();
    // appVersion (appBuild), e.g. 3.2 (412).
    QString formattedAppVersion();
    QString userLanguage();
    // Width x height of the primary screen, e.g. 1440.0x900.0; 0.0x0.0 without
    // one. Needs the display: defined in KLVSysConfDesktop.cpp, outside the engine.
    QString screenResolution();
    QString systemLanguage();
    // The system's release as major.minor.patch, e.g. 12.0.0.
    QString formattedSystemVersion();
    // 32 lowercase hexadecimal digits, stable across runs on one machine.
    QString appDeviceID();

private:
    QString cached(std::optional<QString> &slot, const std::function<QString()> &compute);
    QString preferredLanguage() const;
    std::optional<QString> machineIdentifier() const;
    QString deviceIdentifier() const;

    const Sources m_sources;
    QMutex m_mutex;
    std::optional<QString> m_appUserAgent;
    std::optional<QString> m_userLanguage;
    std::optional<QString> m_screenResolution;
    std::optional<QString> m_systemLanguage;
    std::optional<QString> m_formattedSystemVersion;
    std::optional<QString> m_appDeviceID;
};
