/*
 * Builds an immutable volume from the system's report and fills in a fixed default for each value
 * the report leaves out.
 */
#include "KLVVolume.h"

#include "PathHelpers.h"

// The name falls back from the localized name to the plain name to the root's last component
// ("/Volumes/Data/" gives "Data"). isLocal defaults to true, the other flags to false and the
// sizes to 0.
KLVVolume::KLVVolume(const QString &root, const Report &report)
    : m_uuid(report.uuid)
    , m_name(report.localizedName.value_or(report.name.value_or(lastComponent(u'/', root))))
    , m_root(root)
    , m_totalSize(report.totalCapacity.value_or(0))
    , m_availableSize(report.availableCapacity.value_or(0))
    , m_supportsHardLinks(report.supportsHardLinks.value_or(false))
    , m_supportsSymbolicLinks(report.supportsSymbolicLinks.value_or(false))
    , m_supportsJournaling(report.supportsJournaling.value_or(false))
    , m_caseSensitive(report.supportsCaseSensitiveNames.value_or(false))
    , m_isJournaling(report.isJournaling.value_or(false))
    , m_isLocal(report.isLocal.value_or(true))
    , m_isReadOnly(report.isReadOnly.value_or(false))
    , m_isInternal(report.isInternal.value_or(false))
    , m_isEjectable(report.isEjectable.value_or(false))
    , m_isRemovable(report.isRemovable.value_or(false))
{
}
