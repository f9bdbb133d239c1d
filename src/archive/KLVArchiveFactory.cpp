#include "KLVArchive.h"

#include "KRArchive.h"
#include "MultiVolumeNames.h"
#include "backends/KLVArchiveDefault.h"
#include "backends/KLVArchiveRar.h"

KLVArchive::Ref KLVArchive::open(const QString &path, const std::optional<QString> &previewFolder)
{
    const QStringList volumes = multiVolumePaths(path);
    if (volumes.isEmpty())
        return {};

    Ref archive;
    if (KRArchive::pathIsARAR(volumes.constFirst()))
        archive = std::make_shared<KLVArchiveRar>(volumes);
    else
        archive = std::make_shared<KLVArchiveDefault>(volumes);
    if (previewFolder)
        archive->previewRoot = *previewFolder;
    archive->createPreviewFolder();
    return archive;
}

KLVArchive::Ref KLVArchive::create(const QString &path, Format format)
{
    if (format == Format::zip)
        return std::make_shared<KLVArchiveDefault>(QStringList{path});
    return {};
}
