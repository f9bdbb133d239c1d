#pragma once

#include "KLVDateLabelStyle.h"
#include "KLVVolume.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class QObject;

// The shared holder of rarely changing facts that many views need: the
// mounted volumes and the widths of the date styles. Readers on any thread
// always see a whole volume list; it is replaced as a whole on every change.
class KLVDataCenter
{
public:
    using VolumeSource = std::function<QList<KLVVolume>()>;

    static KLVDataCenter &shared();

    KLVDataCenter(const KLVDataCenter &) = delete;
    KLVDataCenter &operator=(const KLVDataCenter &) = delete;

    // Call once on the main thread at launch: starts following mount changes,
    // builds the volume list and measures the date styles. These two need the
    // display's fonts: they are defined in KLVDataCenterDesktop.cpp, outside
    // the engine.
    void start();
    void measureDateStyles();
    // Rebuilds the volume list from scratch.
    void notifyVolumesChanged();

    // Ordered by the length of the mount point, longest first, so the first
    // volume whose root begins a path is the innermost mount holding it.
    QList<KLVVolume> fileVolumes() const;
    QList<KLVDateLabelStyle> dateStyles() const;

    // Where the volume list comes from; tests substitute their own. An empty
    // source restores the system's.
    void setVolumeSource(VolumeSource source);

    // The mounted file systems as the system lists them.
    static QList<KLVVolume> systemVolumes();
    // What a file-system type tells about a volume: case rule, link and
    // journaling support, and whether it is local.
    static KLVVolume::Report fileSystemReport(const QString &type, const QStringList &mountOptions);

private:
    KLVDataCenter();
    void watchMounts();

    mutable std::mutex m_mutex;
    VolumeSource m_volumeSource;
    QList<KLVVolume> _fileVolumes;
    QList<KLVDateLabelStyle> _dateStyles;
    QPointer<QObject> m_mountWatcher;
};
