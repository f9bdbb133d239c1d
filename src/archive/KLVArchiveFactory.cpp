#include "KLVArchive.h"

#include "KRArchive.h"
#include "MultiVolumeNames.h"
#include "backends/KLVArchive7z.h"
#include "backends/KLVArchiveDefault.h"
#include "backends/KLVArchiveRar.h"

KLVArchive::Ref KLVArchive::open(const QString &path, const std::optional<QString> &previewFolder)
{
    const QStringList volumes = multiVolumePaths(path);
    if (volumes.isEmpty())
        return {};

    Ref archive;
    if (KRArchive::pathIsARAR(volumes.constFirst())) {
        archive = std::make_shared<KLVArchiveRar>(volumes);
    } else {
        // The archive library recognises 7z archives; the 7z engine reads them.
        archive = std::make_shared<KLVArchiveDefault>(volumes);
        if (archive->format() == qint64(Format::sevenz))
            archive = std::make_shared<KLVArchive7z>(volumes);
    }
    if (previewFolder)
        archive->previewRoot = *previewFolder;
    archive->createPreviewFolder();
    return archive;
}

KLVArchive::Ref KLVArchive::create(const QString &path, Format format)
{
    switch (format) {
    case Format::zip:
        return std::make_shared<KLVArchiveDefault>(QStringList {path}, KLVArchiveDefault::Role::writing);
    case Format::sevenz:
        return std::make_shared<KLVArchive7z>(QStringList{path});
    case Format::empty:
    case Format::tar:
    case Format::rar:
    case Format::rar5:
        break;
    }
    return {};
}
