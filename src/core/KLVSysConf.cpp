/*
 * Answers facts about the program, system and device from a Sources bundle; the shared instance
 * uses system(), which reads build constants, the system locale and /etc/machine-id. Values that
 * take work go through cached(), which computes each one at most once per instance under m_mutex.
 * The plain application fields are read from m_sources on every call, with notSet standing in for
 * empty ones. The device identifier is a keyed SHA-256 of the machine identifier, or a generated
 * one kept in settings when no valid machine identifier can be read.
 */
#include "KLVSysConf.h"

#include "KLVConf.h"
#include "KLVOption.h"
#include "SettingsStore.h"
#include "SizesAndNames.h"

#include <QFile>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVersionNumber>

namespace {

QString orNotSet(const QString &value)
{
    // A build constant defined as empty reads as "(not set)", never as an empty string.
    return value.isEmpty() ? KLVSysConf::notSet : value;
}

} // namespace

KLVSysConf::Sources KLVSysConf::Sources::system()
{
    Sources sources;
    sources.appName = QStringLiteral(PELKOR_APP_NAME);
    sources.appIdentifier = QStringLiteral(PELKOR_APP_IDENTIFIER);
    sources.appVersion = QStringLiteral(PELKOR_APP_VERSION);
    sources.appBuild = QStringLiteral(PELKOR_BUILD_NUMBER);
    sources.preferredLanguages = [] { return QLocale::system().uiLanguages(); };
    sources.machineIdPath = QStringLiteral("/etc/machine-id");
    sources.deviceIdKey = QByteArrayLiteral(PELKOR_DEVICE_ID_KEY);
    return sources;
}

KLVSysConf &KLVSysConf::shared()
{
    static KLVSysConf instance(Sources::system());
    return instance;
}

KLVSysConf::KLVSysConf(Sources sources)
    : m_sources(std::move(sources))
{
}

// compute runs while the non-recursive m_mutex is held, so it must not call cached() on the same
// instance. appUserAgent's compute only calls the uncached app getters.
QString KLVSysConf::cached(std::optional<QString> &slot, const std::function<QString()> &compute)
{
    QMutexLocker lock(&m_mutex);
    if (!slot)
        slot = compute();
    return *slot;
}

QString KLVSysConf::appUserAgent()
{
    return cached(m_appUserAgent, [this] {
        // For example "Ubuntu 22.04.3 LTS" becomes "Ubuntu 22_04_3 LTS".
        QString system = QSysInfo::prettyProductName();
        system.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("Mozilla/5.0 (X11; Linux %1 %2) AppleWebKit/603.2.4 (KHTML, like Gecko) %3/%4")
            .arg(QSysInfo::currentCpuArchitecture(), system, appName(), appVersion());
    });
}

QString KLVSysConf::appName()
{
    return orNotSet(m_sources.appName);
}

QString KLVSysConf::appIdentifier()
{
    return orNotSet(m_sources.appIdentifier);
}

QString KLVSysConf::appVersion()
{
    return orNotSet(m_sources.appVersion);
}

QString KLVSysConf::appBuild()
{
    return orNotSet(m_sources.appBuild);
}

QString KLVSysConf::formattedAppVersion()
{
    return appVersion() + QStringLiteral(" (") + appBuild() + QLatin1Char(')');
}

QString KLVSysConf::userLanguage()
{
    return cached(m_userLanguage, [this] { return preferredLanguage(); });
}

QString KLVSysConf::systemLanguage()
{
    // The same computation as userLanguage, kept in its own slot, so each may be read first
    // without affecting the other.
    return cached(m_systemLanguage, [this] { return preferredLanguage(); });
}

QString KLVSysConf::formattedSystemVersion()
{
    return cached(m_formattedSystemVersion, [] {
        // "22.04" parses as 22.4 and prints as "22.4.0", missing parts becoming 0; text with no
        // leading number gives a null version and notSet.
        const QVersionNumber release = QVersionNumber::fromString(QSysInfo::productVersion());
        if (release.isNull())
            return notSet;
        return QStringLiteral("%1.%2.%3")
            .arg(release.majorVersion())
            .arg(release.minorVersion())
            .arg(release.microVersion());
    });
}

QString KLVSysConf::appDeviceID()
{
    return cached(m_appDeviceID, [this] { return deviceIdentifier(); });
}

QString KLVSysConf::preferredLanguage() const
{
    // Sources without a language callback yield an empty list and hence notSet.
    const QStringList languages = m_sources.preferredLanguages ? m_sources.preferredLanguages() : QStringList();
    const QString first = languages.value(0);
    // The C locale names no language at all.
    if (first.isEmpty() || first == QLatin1String("C") || first == QLatin1String("POSIX"))
        return notSet;
    return first;
}

std::optional<QString> KLVSysConf::machineIdentifier() const
{
    QFile file(m_sources.machineIdPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 256 bytes are read, and trimming drops the usual trailing newline before the pattern
    // check.
    const QString text = QString::fromLatin1(file.read(256)).trimmed();
    // An empty or "uninitialized" file (fresh images, containers) would give
    // every such machine the same identifier.
    static const QRegularExpression machineId(QStringLiteral("^[0-9a-f]{32}$"));
    if (!machineId.match(text).hasMatch())
        return std::nullopt;
    return text;
}

QString KLVSysConf::deviceIdentifier() const
{
    if (const std::optional<QString> machine = machineIdentifier()) {
        // HMAC-SHA256 under deviceIdKey yields 32 bytes, 64 hexadecimal digits, of which the first
        // 32 are kept.
        const QByteArray digest
            = QMessageAuthenticationCode::hash(machine->toUtf8(), m_sources.deviceIdKey, QCryptographicHash::Sha256);
        return QString::fromLatin1(digest.toHex().left(32));
    }

    SettingsStore &store = SettingsStore::standard();
    // A stored value of another type is ignored and overwritten by a newly made identifier.
    if (const auto stored = OptionValue::as<QString>(store.value(KLVConf::Keys::appDeviceId)))
        return *stored;
    const QString made = KLVUtils::uniqueID();
    store.setValue(KLVConf::Keys::appDeviceId, made);
    return made;
}
