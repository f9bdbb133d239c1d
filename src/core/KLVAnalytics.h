#pragma once

#include "KLVGoogleReporter.h"

#include <QString>

#include <atomic>
#include <optional>

// The front the rest of the program reports usage through. Every report does
// nothing while analytics are off.
class KLVAnalytics
{
public:
    using Parameters = KLVGoogleReporter::Parameters;

    static KLVAnalytics &shared();

    explicit KLVAnalytics(KLVGoogleReporter &ga);
    KLVAnalytics(const KLVAnalytics &) = delete;
    KLVAnalytics &operator=(const KLVAnalytics &) = delete;

    // The tracking identifier of this build, or PELKOR_ANALYTICS_TRACKING_ID
    // when that is set; nothing when empty.
    static std::optional<QString> trackingIdentifier();

    KLVGoogleReporter &ga;
    std::atomic<bool> on {true};

    // Turns reporting on and gives the reporter its tracking and device identifiers.
    void start();
    void event(const QString &category, const QString &action, const QString &label, const Parameters &parameters = {});
    void event(const QString &category, const QString &action, const Parameters &parameters = {});
    void screenview(const QString &name, const Parameters &parameters = {});
    void exception(const QString &description, bool fatal, const Parameters &parameters = {});
};
