#include "ArchiveOutput.h"

#include "PathHelpers.h"
#include "SizesAndNames.h"
#include "VolumePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ArchiveOutput {

namespace {

QString volumePath(const QString &path, int number)
{
    return path + QStringLiteral(".%1").arg(number, 3, 10, QLatin1Char('0'));
}

bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Removes a file, a link or a whole folder.
bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// Removes PATH.NNN from the given number on, while they follow each other.
void removeVolumesFrom(const QString &path, int number)
{
    for (; exists(volumePath(path, number)); ++number)
        QFile::remove(volumePath(path, number));
}

std::optional<QString> move(const QString &from, const QString &to)
{
    if (const QFileInfo target(to); target.isDir() && !target.isSymLink() && !removeItem(to))
        return QObject::tr("“%1” could not be replaced.").arg(to);
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return QStringLiteral("%1: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

} // namespace

bool isOccupied(const QString &path)
{
    return exists(path) || exists(volumePath(path, 1));
}

QString freePath(const QString &path)
{
    if (!isOccupied(path))
        return path;
    const QString name = lastComponent(u'/', path);
    const QString stem = deletingLastComponent(u'.', false, name);
    const QString extension = name.mid(stem.size());
    const QString folder = path.left(path.size() - name.size());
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
        if (numbered && name.startsWith(volumePrefix) && number.size() >= 3
            && isSamePath(deletingLastComponent(u'/', false, source), deletingLastComponent(u'/', false, target)))
            return true;
    }
    return false;
}

QString temporaryPathFor(const QString &target)
{
    const QString name = lastComponent(u'/', target);
    return target.left(target.size() - name.size()) + QLatin1Char('.') + name + QLatin1Char('.') + KLVUtils::uniqueID()
        + QStringLiteral(".part");
}

Placement place(const QString &temporary, const QString &target)
{
    if (exists(temporary)) {
        if (const std::optional<QString> error = move(temporary, target))
            return {std::nullopt, *error};
        removeVolumesFrom(target, 1);
        return {target, QString()};
    }
    int count = 0;
    for (; exists(volumePath(temporary, count + 1)); ++count) {
        if (const std::optional<QString> error
            = move(volumePath(temporary, count + 1), volumePath(target, count + 1))) {
            // A set missing its first volumes is no archive: take back what moved.
            for (int moved = 1; moved <= count; ++moved)
                QFile::remove(volumePath(target, moved));
            discard(temporary);
            return {std::nullopt, *error};
        }
    }
    if (count == 0)
        return {std::nullopt, QObject::tr("No archive was written.")};
    removeVolumesFrom(target, count + 1);
    if (exists(target))
        removeItem(target);
    return {volumePath(target, 1), QString()};
}

void discard(const QString &temporary)
{
    if (exists(temporary))
        QFile::remove(temporary);
    removeVolumesFrom(temporary, 1);
}

} // namespace ArchiveOutput
