/*
 * Settles how paths compare by using the case rule of the volume that holds them, taken from the
 * mounted-volume list that KLVDataCenter keeps. pathCaseSensitivity picks that rule. isSamePath
 * and pathContains both call it after putting trailing slashes on their paths.
 */
#include "VolumePaths.h"

#include "KLVDataCenter.h"
#include "PathHelpers.h"

Qt::CaseSensitivity pathCaseSensitivity(const QList<KLVVolume> &volumes, const QString &path)
{
    // The list is ordered innermost mount first.
    for (const KLVVolume &volume : volumes) {
        if (path.startsWith(withTrailingSlash(volume.root())))
            return volume.caseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    }
    return Qt::CaseSensitive;
}

bool isSamePath(const QString &pathA, const QString &pathB)
{
    const QString a = withTrailingSlash(pathA);
    const QString b = withTrailingSlash(pathB);
    // Only pathB's volume picks the rule. If it ignores case, pathA is also compared without case,
    // whatever volume pathA lives on.
    return a.compare(b, pathCaseSensitivity(KLVDataCenter::shared().fileVolumes(), b)) == 0;
}

bool pathContains(const QString &folder, bool recursive, const QString &path)
{
    if (folder.isEmpty())
        return false;
    const QString dir = withTrailingSlash(folder);
    if (!recursive) {
        QString parent = deletingLastComponent(u'/', false, path);
        // A path with no component to remove comes back unchanged, so its parent is taken to be
        // the root.
        if (parent == path)
            parent = QStringLiteral("/");
        return isSamePath(dir, parent);
    }
    if (!path.startsWith(dir, pathCaseSensitivity(KLVDataCenter::shared().fileVolumes(), path)))
        return false;
    // Equal lengths mean the path is the folder itself, which does not count. For example, dir
    // "/a/" and path "/a/" give 3 < 3, which is false. "/" is the one folder that contains itself.
    return characterCount(dir) < characterCount(path) || dir == u"/";
}
