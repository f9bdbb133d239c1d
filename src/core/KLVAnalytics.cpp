/*
 * Forwards usage reports to one shared reporter, each report gated on the atomic on flag so that
 * clearing it silences every kind of report at once. shared() builds one instance on first use
 * around KLVGoogleReporter::shared(). start() sets the flag and configures the reporter with the
 * tracking identifier and the device identifier.
 */
#include "KLVAnalytics.h"

#include "KLVSysConf.h"
#include "ServiceEndpoints.h"

KLVAnalytics &KLVAnalytics::shared()
{
    // A function-local static, built once on the first call; later calls return the same object.
    static KLVAnalytics instance(KLVGoogleReporter::shared());
    return instance;
}

KLVAnalytics::KLVAnalytics(KLVGoogleReporter &ga)
    : ga(ga)
{
}

std::optional<QString> KLVAnalytics::trackingIdentifier()
{
    const QString identifier
        = ServiceEndpoints::configured("PELKOR_ANALYTICS_TRACKING_ID", QStringLiteral(PELKOR_ANALYTICS_TRACKING_ID));
    // An empty configured value counts as no identifier, so configure() receives nothing rather
    // than an empty string.
    if (identifier.isEmpty())
        return std::nullopt;
    return identifier;
}

void KLVAnalytics::start()
{
    on = true;
    ga.setQuietMode(true);
    ga.configure(trackingIdentifier());
    ga.setUniqueUserIdentifier(KLVSysConf::shared().appDeviceID());
}

void KLVAnalytics::event(const QString &category, const QString &action, const QString &label,
                         const Parameters &parameters)
{
    if (on)
        ga.event(category, action, label, parameters);
}

void KLVAnalytics::event(const QString &category, const QString &action, const Parameters &parameters)
{
    if (on)
        ga.event(category, action, QString(), parameters);
}

void KLVAnalytics::screenview(const QString &name, const Parameters &parameters)
{
    if (!on)
        return;
    // A copy of the caller's parameters carries the screen name under the key cd, and is sent as a
    // screenview hit.
    Parameters hit = parameters;
    hit.insert(QStringLiteral("cd"), name);
    ga.send(QStringLiteral("screenview"), hit);
}

void KLVAnalytics::exception(const QString &description, bool fatal, const Parameters &parameters)
{
    if (on)
        ga.exception(description, fatal, parameters);
}
