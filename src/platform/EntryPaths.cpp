#include "EntryPaths.h"

#include "FileWrites.h"
#include "LocalNames.h"

#include <QCoreApplication>
#include <QStringView>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Whether the path is already in its normal form, the common case, which then
// needs no copy. One pass over the text: every entry of a listing asks.
bool isNormal(const QString &path, bool isFolder)
{
    if (isFolder && !path.endsWith(u'/'))
        return false;
    const char16_t *units = QStringView(path).utf16();
    const qsizetype end = path.endsWith(u'/') ? path.size() - 1 : path.size();
    // Each component up to a "/" or the end: none may be empty (which also
    // catches a leading "/" and an empty path), "." or "..".
    for (qsizetype start = 0, at = 0; at <= end; ++at) {
        if (at < end && units[at] != u'/')
            continue;
        const qsizetype length = at - start;
        if (length == 0 || (length <= 2 && units[start] == u'.' && (length == 1 || units[start + 1] == u'.')))
            return false;
        start = at + 1;
    }
    return true;
}

} // namespace

namespace EntryPaths {

QString escapedName(QByteArrayView rawName)
{
    QString result;
    for (qsizetype at = 0; at < rawName.size();) {
        // The length of the character a lead byte starts, when it may start one.
        const uchar lead = uchar(rawName[at]);
        const qsizetype length = lead < 0x80 ? 1
            : lead < 0xC2                    ? 0
            : lead < 0xE0                    ? 2
            : lead < 0xF0                    ? 3
            : lead < 0xF5                    ? 4
                                             : 0;
        const QByteArrayView character = rawName.sliced(at, std::min(length, rawName.size() - at));
        if (length > 0 && lead != '%' && character.size() == length && character.isValidUtf8()) {
            result += QString::fromUtf8(character);
            at += length;
        } else {
            result += u'%' + QString::number(lead, 16).toUpper().rightJustified(2, u'0');
            ++at;
        }
    }
    return result;
}

QString normalized(const QString &entryPath, bool isFolder)
{
    if (isNormal(entryPath, isFolder))
        return entryPath;
    QString result;
    result.reserve(entryPath.size() + 1);
    for (const QStringView component : QStringView(entryPath).tokenize(u'/', Qt::SkipEmptyParts)) {
        if (component == u"." || component == u"..")
            continue;
        if (!result.isEmpty())
            result += u'/';
        result += component;
    }
    if (!result.isEmpty() && (isFolder || entryPath.endsWith(u'/')))
        result += u'/';
    return result;
}

bool isTooDeep(QStringView path)
{
    if (path.size() > longestPath)
        return true;
    // Normalized components are never empty: a path this short is shallow
    // enough, and nearly every path is, with no need to count.
    if (path.size() < 2 * deepestPath)
        return false;
    const QStringView body = path.endsWith(u'/') ? path.chopped(1) : path;
    return body.count(u'/') >= deepestPath;
}

QString tooDeepPlace(QStringView path)
{
    qsizetype end = 0;
    qsizetype components = 0;
    for (qsizetype slash = path.indexOf(u'/'); slash >= 0 && slash <= longestPath && components < deepestPath - 1;
         slash = path.indexOf(u'/', slash + 1)) {
        end = slash;
        ++components;
    }
    // The next component stands for the entry, cut where it runs past the limit.
    const qsizetype next = path.indexOf(u'/', end + 1);
    const qsizetype stop = std::min(next < 0 ? path.size() : next, longestPath);
    return path.first(std::max(stop, end)).toString();
}

QString tooDeepText(const QString &name)
{
    return QCoreApplication::translate("EntryPaths", "The path of %1 is too deep to be written.").arg(name);
}

std::optional<QString> prepareTarget(const QString &folder)
{
    if (folder.isEmpty() || !FileWrites::makeFolders(folder))
        return std::nullopt;
    char resolved[PATH_MAX];
    if (!::realpath(LocalNames::encode(folder).constData(), resolved))
        return std::nullopt;
    return LocalNames::decode(resolved);
}

std::optional<QString> place(const QString &resolvedTarget, const QString &entryPath)
{
    const std::optional<QString> output = join(resolvedTarget, entryPath);
    if (!output)
        return std::nullopt;
    // Every folder on the way that exists must be a real folder: a link there
    // would carry the entry somewhere else.
    const qsizetype start = resolvedTarget == u"/" ? 1 : resolvedTarget.size() + 1;
    for (qsizetype slash = output->indexOf(u'/', start); slash >= 0; slash = output->indexOf(u'/', slash + 1)) {
        struct stat info
        {
        };
        if (::lstat(LocalNames::encode(output->left(slash)).constData(), &info) == 0 && !S_ISDIR(info.st_mode))
            return std::nullopt;
    }
    return output;
}

std::optional<QString> join(const QString &resolvedTarget, const QString &entryPath)
{
    QString relative = normalized(entryPath, false);
    if (relative.endsWith(u'/'))
        relative.chop(1);
    if (relative.isEmpty())
        return std::nullopt;
    return (resolvedTarget == u"/" ? QString() : resolvedTarget) + u'/' + relative;
}

std::optional<QString> placeAbsolute(const QString &resolvedTarget, const QString &outputPath)
{
    const QString prefix = resolvedTarget.endsWith(u'/') ? resolvedTarget : resolvedTarget + u'/';
    if (!outputPath.startsWith(prefix))
        return std::nullopt;
    return place(resolvedTarget, outputPath.mid(prefix.size()));
}

std::optional<QString> joinAbsolute(const QString &resolvedTarget, const QString &outputPath)
{
    const QString prefix = resolvedTarget.endsWith(u'/') ? resolvedTarget : resolvedTarget + u'/';
    if (!outputPath.startsWith(prefix))
        return std::nullopt;
    return join(resolvedTarget, outputPath.mid(prefix.size()));
}

bool linkStaysInside(const QString &resolvedTarget, const QString &linkOutput, const QString &linkTarget)
{
    const QString prefix = resolvedTarget.endsWith(u'/') ? resolvedTarget : resolvedTarget + u'/';
    if (!linkOutput.startsWith(prefix) || linkTarget.isEmpty() || linkTarget.startsWith(u'/'))
        return false;
    // Where the text leads from the link's folder. The ".." may climb above
    // the target, through its own real folders, as long as the names after
    // them lead back inside: a link to the top of the archive's tree from a
    // folder that became the target does.
    QStringList place = resolvedTarget.split(u'/', Qt::SkipEmptyParts);
    place += normalized(linkOutput.mid(prefix.size()), false).split(u'/', Qt::SkipEmptyParts);
    place.removeLast(); // the link's own name
    bool named = false;
    for (const QStringView component : QStringView(linkTarget).tokenize(u'/', Qt::SkipEmptyParts)) {
        if (component == u".")
            continue;
        if (component != u"..") {
            named = true;
            place.append(component.toString());
            continue;
        }
        if (named || place.isEmpty())
            return false;
        place.removeLast();
    }
    const QString reached = u'/' + place.join(u'/');
    return reached == (prefix.size() > 1 ? prefix.chopped(1) : prefix) || reached.startsWith(prefix);
}

} // namespace EntryPaths
