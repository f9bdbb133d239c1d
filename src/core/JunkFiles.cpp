#include "JunkFiles.h"

#include "KLVConf.h"
#include "PathHelpers.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace {

bool isHiddenName(const QString &component)
{
    return component.startsWith(u'.') && component != QLatin1String(".") && component != QLatin1String("..");
}

// "__macosx" in any case: the underscores, which have no case, are looked
// for first, and most paths hold none.
bool containsMacosx(QStringView path)
{
    const QLatin1String underscores("__");
    for (qsizetype at = path.indexOf(underscores); at >= 0; at = path.indexOf(underscores, at + 1))
        if (path.mid(at).startsWith(QLatin1String("__macosx"), Qt::CaseInsensitive))
            return true;
    return false;
}

// Every rule names a component that begins with "." or is "__macosx", or a
// last component "thumbs.db". Most paths hold none of these and need no
// further test: a listing of many thousands of entries is filtered quickly.
bool mayBeJunk(const QString &path)
{
    return path.startsWith(u'.') || path.contains(QLatin1String("/."))
        || path.endsWith(QLatin1String("thumbs.db"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String("thumbs.db/"), Qt::CaseInsensitive) || containsMacosx(path);
}

bool isRealFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

// A socket, a named pipe or a device: neither file, folder nor link.
bool isSpecialFile(const QFileInfo &info)
{
    return !info.isSymLink() && !info.isFile() && !info.isDir();
}

} // namespace

namespace KLVUtils {

bool isJunkFile(const QString &path, const QList<KLVArchiveCleanOption> &options, bool deep)
{
    if (options.isEmpty() || !mayBeJunk(path))
        return false;

    const QString lower = path.toLower();
    const QString name = lastComponent(u'/', lower);
    const QStringList components = deep ? lower.split(u'/', Qt::SkipEmptyParts) : QStringList {name};
    const auto hasComponent = [&](QLatin1String wanted) { return components.contains(wanted); };
    const auto enabled = [&](KLVArchiveCleanOption option) { return options.contains(option); };

    if (enabled(KLVArchiveCleanOption::windows_tempfiles) && name == QLatin1String("thumbs.db"))
        return true;
    if (enabled(KLVArchiveCleanOption::macos_tempfiles)
        && (name == QLatin1String(".ds_store") || hasComponent(QLatin1String("__macosx"))))
        return true;
    if (enabled(KLVArchiveCleanOption::git) && (name == QLatin1String(".git") || hasComponent(QLatin1String(".git"))))
        return true;
    if (enabled(KLVArchiveCleanOption::svn) && (name == QLatin1String(".svn") || hasComponent(QLatin1String(".svn"))))
        return true;
    if (enabled(KLVArchiveCleanOption::hidden) && std::any_of(components.cbegin(), components.cend(), isHiddenName))
        return true;
    return false;
}

QStringList listFiles(const QStringList &paths, const QList<KLVArchiveCleanOption> &options, bool includeFolders,
                      QStringList *leftOut)
{
    QStringList files;
    const auto leaveOut = [leftOut](const QString &path) {
        if (leftOut)
            leftOut->append(path);
    };
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        if (isSpecialFile(info)) {
            leaveOut(path);
            continue;
        }

        const bool isFolder = isRealFolder(info);
        if (!isFolder || path.endsWith(QLatin1String(".app")))
            files << path;
        else if (includeFolders && !(paths.size() == 1 && KLVConf::settings_compress_ignore_root_folder.value()))
            files << path;
        if (!isFolder)
            continue;

        // The iterator names items folder + "/" + relative path, with no
        // second "/" when the folder already ends in one.
        const qsizetype relativeStart = path.size() + (path.endsWith(u'/') ? 0 : 1);
        QDirIterator items(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (items.hasNext()) {
            const QString full = items.next();
            const QString relative = full.mid(relativeStart);
            if (isRealFolder(items.fileInfo()) && !includeFolders && !relative.endsWith(QLatin1String(".app")))
                continue;
            if (isJunkFile(relative, options, true))
                continue;
            if (isSpecialFile(items.fileInfo()))
                leaveOut(full);
            else
                files << full;
        }
    }
    return files;
}

} // namespace KLVUtils
