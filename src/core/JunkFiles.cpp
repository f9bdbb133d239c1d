/*
 * Decides which archive paths are junk and lists the files a selection puts into an archive.
 * mayBeJunk is a cheap test that rejects most paths before isJunkFile lowercases and splits them
 * against the enabled clean options. walk reads each folder's names as bytes through LocalNames
 * and types each item with lstat, so a link is visited and never followed. listFiles types each
 * given path, sends special files to leftOut and walks folders, judging every item found by its
 * path relative to the selected folder.
 */
#include "JunkFiles.h"

#include "KLVConf.h"
#include "LocalNames.h"
#include "PathHelpers.h"

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace {

bool isHiddenName(const QString &component)
{
    // "." and ".." are path steps, so only a longer name beginning with a dot counts as hidden.
    return component.startsWith(u'.') && component != QLatin1String(".") && component != QLatin1String("..");
}

// "__macosx" in any case: the underscores, which have no case, are looked
// for first, and most paths hold none.
bool containsMacosx(QStringView path)
{
    const QLatin1String underscores("__");
    // The search moves on by one, so runs of underscores are handled: in "a/___MACOSX" the try at
    // 2 fails and the try at 3 matches.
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
    // A leading "." or "/." finds a dot-named component anywhere in the path; the trailing-slash
    // form catches a folder path.
    return path.startsWith(u'.') || path.contains(QLatin1String("/."))
        || path.endsWith(QLatin1String("thumbs.db"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String("thumbs.db/"), Qt::CaseInsensitive) || containsMacosx(path);
}

} // namespace

namespace KLVUtils {

bool isJunkFile(const QString &path, const QList<KLVArchiveCleanOption> &options, bool deep)
{
    if (options.isEmpty() || !mayBeJunk(path))
        return false;

    // Lowercased once, so every comparison below is against lower-case literals and ignores case.
    const QString lower = path.toLower();
    const QString name = lastComponent(u'/', lower);
    // Deep splits every component: "src/.git/config" yields "src", ".git" and "config", matching
    // the git rule; without deep only "config" is tested and it does not match.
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

std::optional<mode_t> typeAt(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(LocalNames::encode(path).constData(), &info) != 0)
        return std::nullopt;
    // S_IFMT keeps only the file-type bits of the mode.
    return info.st_mode & S_IFMT;
}

bool isSpecialFile(mode_t type)
{
    return !S_ISLNK(type) && !S_ISREG(type) && !S_ISDIR(type);
}

void walk(const QString &folder, const std::function<void(const QString &path, mode_t type)> &visit)
{
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    DIR *directory = ::opendir(LocalNames::encode(prefix).constData());
    if (!directory)
        return;
    // Names are collected and the folder closed before any visit, so the recursion holds only one
    // open directory stream at a time.
    QList<QByteArray> names;
    while (const dirent *item = ::readdir(directory)) {
        const QByteArrayView name(item->d_name);
        if (name != ".." && name != ".")
            names << name.toByteArray();
    }
    ::closedir(directory);
    for (const QByteArray &name : std::as_const(names)) {
        const QString path = prefix + LocalNames::decode(name);
        const std::optional<mode_t> type = typeAt(path);
        // An item that vanished between readdir and lstat is skipped.
        if (!type)
            continue;
        visit(path, *type);
        // The lstat type of a link to a folder is not a folder, so walk never descends through
        // links.
        if (S_ISDIR(*type))
            walk(path, visit);
    }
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
        const std::optional<mode_t> type = typeAt(path);
        if (!type)
            continue;
        if (isSpecialFile(*type)) {
            leaveOut(path);
            continue;
        }

        const bool isFolder = S_ISDIR(*type);
        // A ".app" bundle is listed whatever includeFolders says.
        if (!isFolder || path.endsWith(QLatin1String(".app")))
            files << path;
        else if (includeFolders && !(paths.size() == 1 && KLVConf::settings_compress_ignore_root_folder.value()))
            files << path;
        if (!isFolder)
            continue;

        const QString prefix = path.endsWith(u'/') ? path : path + u'/';
        walk(path, [&](const QString &full, mode_t itemType) {
            // Judging the relative path means a selected folder such as "/a/.cache" is not junk
            // because of its own name; "/a/.cache/b" is tested as "b".
            const QString relative = full.mid(prefix.size());
            // Returning here only skips listing the folder itself: walk still descends into it, so
            // its files are listed.
            if (S_ISDIR(itemType) && !includeFolders && !relative.endsWith(QLatin1String(".app")))
                return;
            if (isJunkFile(relative, options, true))
                return;
            // A special file found below is reported only when it is not junk.
            if (isSpecialFile(itemType))
                leaveOut(full);
            else
                files << full;
        });
    }
    return files;
}

} // namespace KLVUtils
