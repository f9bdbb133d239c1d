/*
 * Maps between a verb and the name it has in a forwarded request by walking the serviceVerbs
 * table; it returns nothing or empty when no row matches.
 */
#include "ServiceVerbs.h"

std::optional<ServiceVerb> serviceVerbNamed(QStringView name)
{
    for (const ServiceVerbEntry &entry : serviceVerbs) {
        if (name == entry.name)
            return entry.verb;
    }
    return std::nullopt;
}

QString nameOfServiceVerb(ServiceVerb verb)
{
    for (const ServiceVerbEntry &entry : serviceVerbs) {
        if (entry.verb == verb)
            return QString(entry.name);
    }
    return QString();
}
