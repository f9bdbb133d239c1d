/*
 * Works out the shared parent folder and the top-level subset of a list of paths, and where the
 * program's home and support folders lie. Every folder path it returns ends in "/".
 */
#include "OperationPaths.h"

#include "KLVConf.h"
#include "PathHelpers.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace KLVUtils {

QString commonParentPath(const QStringList &paths)
{
    if (paths.isEmpty())
        return QString();
    const QString &first = paths.first();
    if (paths.size() == 1) {
        const qsizetype slash = first.lastIndexOf(u'/');
        // A path with no "/" is returned whole, so a bare name counts as its own parent.
        return slash < 0 ? first : first.left(slash + 1);
    }

    // Stopping at the shortest length keeps p.at(i) in range for every path.
    qsizetype shortest = first.size();
    for (const QString &path : paths)
        shortest = std::min(shortest, path.size());

    qsizetype afterLastSlash = 0;
    // For "/a/bc" and "/a/bd" the shared text is "/a/b" and the last shared "/" is at 2, so the
    // result is "/a/". Identical paths also stop at their last "/".
    for (qsizetype i = 0; i < shortest; ++i) {
        const QChar c = first.at(i);
        const bool shared = std::all_of(paths.cbegin(), paths.cend(), [&](const QString &p) { return p.at(i) == c; });
        if (!shared)
            break;
        if (c == u'/')
            afterLastSlash = i + 1;
    }
    return first.left(afterLastSlash);
}

QStringList topLevelPaths(const QStringList &paths)
{
    if (paths.size() < 2)
        return paths;
    QStringList sorted = paths;
    std::sort(sorted.begin(), sorted.end());

    // Each path is checked against every kept folder above it, not only the
    // last kept one: in text order "/a/b" sorts after "/a-1" and "/a.zip",
    // which would otherwise hide that it lies inside "/a".
    QSet<QString> kept;
    QStringList result;
    for (const QString &path : std::as_const(sorted)) {
        bool inside = false;
        // Each "/" ends a candidate folder. At index 0 that folder is the root "/", which
        // withoutTrailingSlashes also keeps as "/".
        for (qsizetype i = 0; i < path.size() && !inside; ++i) {
            if (path.at(i) == u'/')
                inside = kept.contains(i == 0 ? QStringLiteral("/") : path.left(i));
        }
        if (inside)
            continue;
        result.append(path);
        // Kept folders are stored without trailing slashes so they match path.left(i). Then "/a/"
        // kept catches "/a/b" at its second "/".
        kept.insert(withoutTrailingSlashes(path));
    }
    return result;
}

QString homeDirectory()
{
    return withTrailingSlash(KLVConf::realHomeDirectory());
}

QString containerSupportPath()
{
    return withTrailingSlash(KLVConf::applicationSupportPath());
}

bool assistantInstalled()
{
    // The check only looks for the companion bundle's name in the support folder. It does not open
    // the bundle.
    return QFileInfo::exists(containerSupportPath() + QStringLiteral("Pelkor Assistant.app"));
}

} // namespace KLVUtils
