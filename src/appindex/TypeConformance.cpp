/*
 * Decides conformance by the cheap checks first (exact match, the catch-all content type, then the
 * configured groups) and falls back to inheritance in the MIME database only when none of them
 * match.
 */
#include "TypeConformance.h"

#include "KLVConf.h"
#include "TypeIdentifiers.h"

#include <QMimeDatabase>

namespace {

bool inheritsFrom(const QString &fileType, const QString &declaredType)
{
    // An identifier that maps to no MIME type the database knows leaves mime invalid, so
    // inheritance never matches.
    const QMimeType mime = QMimeDatabase().mimeTypeForName(TypeIdentifiers::mimeTypeForIdentifier(fileType));
    if (!mime.isValid())
        return false;
    const QString declaredMime = TypeIdentifiers::mimeTypeForIdentifier(declaredType);
    if (declaredMime.isEmpty() || declaredMime == QStringLiteral("application/octet-stream"))
        return false;
    return mime.allAncestors().contains(declaredMime);
}

} // namespace

bool typeConformsTo(const QString &fileType, const QString &declaredType)
{
    if (fileType == declaredType || declaredType == QStringLiteral("public.content"))
        return true;
    if (KLVConf::utiGroups().value(declaredType).contains(fileType))
        return true;
    return inheritsFrom(fileType, declaredType);
}
