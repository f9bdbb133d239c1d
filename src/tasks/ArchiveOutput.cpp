/*
 * Decides where a new archive goes and puts it there. A target counts as taken when the name or
 * its first volume exists. Output is written under a temporary name beside the target, then placed
 * as one file or as numbered volumes replacing only the listed files, or discarded.
 */
#include "ArchiveOutput.h"

#include "PathHelpers.h"
#include "SetReplacement.h"
#include "TemporaryNames.h"
#include "VolumePaths.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>

namespace ArchiveOutput {

namespace {

using SetReplacement::volumePath;

// A dangling symbolic link counts too, since QFileInfo::exists follows links and is false for one.
bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Removes PATH.NNN from the given number on, while they follow each other.
void removeVolumesFrom(const QString &path, int number)
{
    // Stops at the first gap, so later volumes past a missing number stay.
    for (; exists(volumePath(path, number)); ++number)
        QFile::remove(volumePath(path, number));
}

} // namespace

bool isOccupied(const QString &path)
{
    return exists(path) || exists(volumePath(path, 1));
}

bool isFolder(const QString &path)
{
    const auto isRealFolder = [](const QString &name) {
        const QFileInfo info(name);
        return info.isDir() && !info.isSymLink();
    };
    // A symbolic link to a folder does not count as a folder.
    return isRealFolder(path) || isRealFolder(volumePath(path, 1));
}

QString freePath(const QString &path)
{
    if (!isOccupied(path))
        return path;
    const QString name = lastComponent(u'/', path);
    const QString stem = deletingLastComponent(u'.', false, name);
    const QString extension = name.mid(stem.size());
    const QString folder = path.left(path.size() - name.size());
    // The number goes between stem and extension and starts at 2, so an occupied "b" yields "b 2",
    // then "b 3".
    for (quint64 number = 2;; ++number) {
        const QString candidate = folder + stem + QLatin1Char(' ') + QString::number(number) + extension;
        if (!isOccupied(candidate))
            return candidate;
    }
}

bool clashesWithSources(const QString &target, const QStringList &sources)
{
    const QString volumePrefix = lastComponent(u'/', target) + QLatin1Char('.');
    for (const QString &source : sources) {
        if (isSamePath(source, target) || pathContains(source, true, target))
            return true;
        const QString name = lastComponent(u'/', source);
        const QString number = name.mid(volumePrefix.size());
        bool numbered = false;
        number.toUInt(&numbered);
        // A source clashes when it is one of the target's volumes in the same folder. For target
        // "a.7z", source "a.7z.001" has prefix "a.7z." and number "001", three digits that parse.
        if (numbered && name.startsWith(volumePrefix) && number.size() >= 3
            && isSamePath(deletingLastComponent(u'/', false, source), deletingLastComponent(u'/', false, target)))
            return true;
    }
    return false;
}

QString temporaryPathFor(const QString &target)
{
    return TemporaryNames::freePathBeside(target, u".part");
}

QStringList replacedBy(const QString &path, bool volumes)
{
    return SetReplacement::replacedBy(path, volumes);
}

Placement place(const QString &temporary, const QString &target, const QStringList &replaced)
{
    QList<SetReplacement::Move> moves;
    // A single temporary file wins. Otherwise its volumes from 1 are moved while consecutive, each
    // to the matching target volume.
    if (exists(temporary)) {
        moves.append({temporary, target});
    } else {
        for (int number = 1; exists(volumePath(temporary, number)); ++number)
            moves.append({volumePath(temporary, number), volumePath(target, number)});
    }
    if (moves.isEmpty())
        return {std::nullopt, QObject::tr("No archive was written.")};
    const QString error = SetReplacement::replaceOnly(replaced, moves);
    if (!error.isEmpty())
        return {std::nullopt, error};
    // The first destination is the target or its first volume.
    return {moves.constFirst().to, QString()};
}

void discard(const QString &temporary)
{
    if (exists(temporary))
        QFile::remove(temporary);
    removeVolumesFrom(temporary, 1);
}

} // namespace ArchiveOutput
