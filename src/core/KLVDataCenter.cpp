/*
 * Builds and holds the shared list of mounted volumes and the measured date-label styles, with one
 * mutex guarding both. A volume list starts from Qt's mounted volumes. Each entry gets mount
 * options from /proc/self/mountinfo, a UUID from the udev by-uuid links and removable and bus
 * facts from sysfs. The list is then sorted longest root first and swapped in whole. watchMounts
 * ties a notifier on the open mountinfo file to notifyVolumesChanged, so each mount change
 * rebuilds the list. A test can replace the builder through setVolumeSource; the source is copied
 * out under the lock and called without it.
 */
#include "KLVDataCenter.h"

#include "PathHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSocketNotifier>
#include <QStorageInfo>

#include <algorithm>

namespace {

const QString mountInfoPath = QStringLiteral("/proc/self/mountinfo");

// mountinfo writes space, tab, newline and backslash in paths as octal escapes.
QString unescapeMountField(const QByteArray &field)
{
    // Decodes a backslash followed by three octal digits into one byte. For example "\040" gives
    // 0*64 + 4*8 + 0 = 32, a space.
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The i + 3 bound makes sure all three digits exist; a backslash too near the end is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2])
            && isOctal(field[i + 3])) {
            out.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            // Together with the loop's ++i this steps past the backslash and its three digits.
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    // UTF-8 is decoded only after every escaped byte is back in place.
    return QString::fromUtf8(out);
}

// Mount point -> per-mount and file-system options; a later mount on the same
// point hides the earlier one, as it does in the file system.
QHash<QString, QStringList> mountOptionsByRoot()
{
    QHash<QString, QStringList> options;
    QFile file(mountInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return options;
    // The trailing newline yields an empty last line, which the size check below skips.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // The optional fields before "-" vary in number, so the separator is searched for. Field 4
        // is the mount point and field 5 the per-mount options; separator + 3 holds the
        // super-block options. A line without "-" gives -1 and is skipped.
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 6 || separator < 6 || separator + 3 >= fields.size())
            continue;
        QStringList all = QString::fromUtf8(fields[5]).split(u',');
        all += QString::fromUtf8(fields[separator + 3]).split(u',');
        // QHash::insert replaces an existing value, which is how a later line for the same mount
        // point wins.
        options.insert(unescapeMountField(fields[4]), all);
    }
    return options;
}

// Canonical device path -> file-system UUID, from the udev links.
QHash<QString, QString> uuidsByDevice()
{
    QHash<QString, QString> uuids;
    const QDir links(QStringLiteral("/dev/disk/by-uuid"));
    // Links whose targets are device nodes are listed only with QDir::System; QDir::Files alone
    // would miss them.
    for (const QFileInfo &link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // Resolving the link gives the real device path, such as /dev/sda1, which matches the
        // canonical device path that systemVolumes builds. A dangling link gives an empty path and
        // is left out.
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty())
            uuids.insert(device, link.fileName());
    }
    return uuids;
}

// Removable and bus facts of the disk behind a block device, when there is one.
void addDiskFacts(const QString &device, KLVVolume::Report &report)
{
    const QString name = QFileInfo(device).fileName();
    if (name.isEmpty())
        return;
    // The canonical sysfs path runs through the bus hierarchy, which is what the "/usb" test below
    // looks for.
    QString disk = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    if (disk.isEmpty())
        return;
    // A partition's directory sits inside its disk's directory, so .../block/sda/sda1 climbs to
    // .../block/sda, where the removable flag lives.
    if (QFileInfo::exists(disk + QStringLiteral("/partition")))
        disk = QFileInfo(disk).path();
    QFile removableFile(disk + QStringLiteral("/removable"));
    // A missing or unreadable flag counts as not removable.
    const bool removable = removableFile.open(QIODevice::ReadOnly) && removableFile.readAll().trimmed() == "1";
    const bool onUsb = disk.contains(QStringLiteral("/usb"));
    report.isRemovable = removable;
    report.isEjectable = removable || onUsb;
    // isInternal is always the opposite of isEjectable.
    report.isInternal = !removable && !onUsb;
}

} // namespace

// Three styles, most detailed first, each with a maxWidth of 0 until measureDateStyles fills it
// in. dateLabelText falls back to the last, date-only style.
KLVDataCenter::KLVDataCenter()
    : _dateStyles {
        {DateFormatStyle::mediumStyle, DateFormatStyle::shortStyle, 0},
        {DateFormatStyle::shortStyle, DateFormatStyle::shortStyle, 0},
        {DateFormatStyle::shortStyle, DateFormatStyle::none, 0},
    }
{
}

KLVDataCenter &KLVDataCenter::shared()
{
    // A function-local static is built once, on first use, and C++ makes that build safe across
    // threads.
    static KLVDataCenter instance;
    return instance;
}

// The kernel flags /proc/self/mountinfo with POLLPRI|POLLERR after every mount,
// unmount or move in our namespace; an exception notifier wakes on exactly that.
// Ordinary file watching sees nothing there.
void KLVDataCenter::watchMounts()
{
    QCoreApplication *app = QCoreApplication::instance();
    // A second call does nothing. Without an application there is no event loop to deliver the
    // notifier's signal.
    if (m_mountWatcher || !app)
        return;
    // The file is parented to the application, so it stays open until the application goes; the
    // notifier is the file's child and goes with it.
    auto *file = new QFile(mountInfoPath, app);
    if (!file->open(QIODevice::ReadOnly)) {
        // With mountinfo unreadable there is no watcher, and the list changes only when
        // notifyVolumesChanged is called directly.
        delete file;
        return;
    }
    auto *notifier = new QSocketNotifier(file->handle(), QSocketNotifier::Exception, file);
    // Using the file as the context object ends the connection when the file is destroyed.
    QObject::connect(notifier, &QSocketNotifier::activated, file, [this] { notifyVolumesChanged(); });
    // The QPointer clears itself if the file is destroyed, which lets a later watchMounts set up a
    // new watcher.
    m_mountWatcher = file;
}

void KLVDataCenter::notifyVolumesChanged()
{
    VolumeSource source;
    {
        std::lock_guard lock(m_mutex);
        // The source is copied under the lock and called outside it, so a slow source never blocks
        // fileVolumes or dateStyles.
        source = m_volumeSource;
    }
    QList<KLVVolume> volumes = source ? source() : systemVolumes();
    // Longest root first, so "/home/user/media", "/home", "/" come out in that order. The sort is
    // stable, so roots of equal length keep the system's order.
    std::stable_sort(volumes.begin(), volumes.end(), [](const KLVVolume &a, const KLVVolume &b) {
        return characterCount(a.root()) > characterCount(b.root());
    });
    std::lock_guard lock(m_mutex);
    // After the swap the local holds the old list. That list is destroyed after the lock is
    // released, since the lock was declared later and is destroyed first.
    _fileVolumes.swap(volumes);
}

QList<KLVVolume> KLVDataCenter::fileVolumes() const
{
    std::lock_guard lock(m_mutex);
    // The caller gets its own copy, so a later swap never changes a list already handed out.
    return _fileVolumes;
}

QList<KLVDateLabelStyle> KLVDataCenter::dateStyles() const
{
    std::lock_guard lock(m_mutex);
    return _dateStyles;
}

void KLVDataCenter::setVolumeSource(VolumeSource source)
{
    std::lock_guard lock(m_mutex);
    m_volumeSource = std::move(source);
}

QList<KLVVolume> KLVDataCenter::systemVolumes()
{
    // The option keys are unescaped mount points, which match QStorageInfo::rootPath below.
    const QHash<QString, QStringList> options = mountOptionsByRoot();
    const QHash<QString, QString> uuids = uuidsByDevice();
    QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    // Qt leaves out file systems without a device path, such as a container's
    // overlay root; the root volume must be there to answer for every path.
    if (std::none_of(mounted.cbegin(), mounted.cend(), [](const QStorageInfo &storage) { return storage.isRoot(); }))
        mounted.append(QStorageInfo::root());
    QList<KLVVolume> volumes;
    for (const QStorageInfo &storage : std::as_const(mounted)) {
        // Volumes that are invalid or not ready are dropped before any facts are gathered.
        if (!storage.isValid() || !storage.isReady())
            continue;
        const QString root = storage.rootPath();
        // A mount point missing from mountinfo gets an empty option list.
        KLVVolume::Report report = fileSystemReport(QString::fromUtf8(storage.fileSystemType()), options.value(root));
        // Links such as /dev/disk/by-label entries resolve to the same canonical path as the udev
        // UUID keys. A pseudo source that names no existing file gives an empty path, and such a
        // volume gets no UUID or disk facts.
        const QString device = QFileInfo(QString::fromLocal8Bit(storage.device())).canonicalFilePath();
        if (!device.isEmpty()) {
            if (uuids.contains(device))
                report.uuid = uuids.value(device);
            addDiskFacts(device, report);
        }
        // Only a non-empty name replaces the report's localizedName.
        if (!storage.name().isEmpty())
            report.localizedName = storage.name();
        report.totalCapacity = storage.bytesTotal();
        report.availableCapacity = storage.bytesAvailable();
        report.isReadOnly = storage.isReadOnly();
        volumes.append(KLVVolume(root, report));
    }
    // In a chroot the root may have no mount entry at all; it still holds
    // every path.
    if (std::none_of(volumes.cbegin(), volumes.cend(), [](const KLVVolume &volume) { return volume.root() == u"/"; }))
        volumes.append(KLVVolume(QStringLiteral("/"), fileSystemReport(QString(), {})));
    return volumes;
}

// For example, "vfat" gives no case-sensitive names, no links, no journaling and local. "ntfs3"
// mounted with "nocase" is caseless but journaled. "cifs" is caseless and not local, and any
// unlisted type counts as local.
KLVVolume::Report KLVDataCenter::fileSystemReport(const QString &type, const QStringList &mountOptions)
{
    static const QStringList fatFamily {QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("exfat")};
    static const QStringList caseless {QStringLiteral("hfsplus"), QStringLiteral("cifs"), QStringLiteral("smb3")};
    static const QStringList journaled {QStringLiteral("ext3"),   QStringLiteral("ext4"),     QStringLiteral("xfs"),
                                        QStringLiteral("jfs"),    QStringLiteral("reiserfs"), QStringLiteral("ntfs3"),
                                        QStringLiteral("hfsplus")};
    static const QStringList network {
        QStringLiteral("nfs"),        QStringLiteral("nfs4"),      QStringLiteral("cifs"),       QStringLiteral("smb3"),
        QStringLiteral("smbfs"),      QStringLiteral("9p"),        QStringLiteral("ceph"),       QStringLiteral("afs"),
        QStringLiteral("fuse.sshfs"), QStringLiteral("glusterfs"), QStringLiteral("fuse.rclone")};
    const bool fat = fatFamily.contains(type);
    KLVVolume::Report report;
    // mountOptions holds both the per-mount and the super-block options, so "nocase" counts
    // wherever it appears.
    report.supportsCaseSensitiveNames = !fat && !caseless.contains(type)
        && !(type == QStringLiteral("ntfs3") && mountOptions.contains(QStringLiteral("nocase")));
    report.supportsHardLinks = !fat;
    report.supportsSymbolicLinks = !fat;
    report.supportsJournaling = journaled.contains(type);
    report.isJournaling = journaled.contains(type);
    report.isLocal = !network.contains(type);
    return report;
}
