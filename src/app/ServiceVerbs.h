#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <optional>

// The services the desktop's file managers offer, asked for with a verb
// before the files (`pelkor --compress FILE...`).
enum class ServiceVerb { compress, extract, encrypt, decrypt };

struct ServiceVerbEntry
{
    ServiceVerb verb;
    // As given on the command line.
    QLatin1String option;
    // As a request forwarded to the running program names it.
    QLatin1String name;
};

// Every verb, one row each; a new verb is a row here and a case in
// KLVAppDelegate::performService.
inline constexpr ServiceVerbEntry serviceVerbs[] = {
    {ServiceVerb::compress, QLatin1String("--compress"), QLatin1String("compress")},
    {ServiceVerb::extract, QLatin1String("--extract"), QLatin1String("extract")},
    {ServiceVerb::encrypt, QLatin1String("--encrypt"), QLatin1String("encrypt")},
    {ServiceVerb::decrypt, QLatin1String("--decrypt"), QLatin1String("decrypt")},
};

std::optional<ServiceVerb> serviceVerbNamed(QStringView name);
QString nameOfServiceVerb(ServiceVerb verb);
