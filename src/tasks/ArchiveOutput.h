#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where a new archive is written and how it takes its place. A job writes to a
// hidden temporary name beside its target; only a complete archive replaces
// what was at the target, so a failed or cancelled job leaves it as it was.
// An archive split into volumes is the set PATH.001, PATH.002, …
namespace ArchiveOutput {

// Whether something is at the path, or a first volume (PATH.001) is.
bool isOccupied(const QString &path);
// Whether a folder holds the path or its first volume's name: no archive
// replaces it.
bool isFolder(const QString &path);
// The path itself when free, else the first "stem N.ext" (N from 2) that is
// free with its volumes.
QString freePath(const QString &path);
// Whether the target is one of the sources, a volume of a set under the
// target's name is, or the target lies inside a source folder.
bool clashesWithSources(const QString &target, const QStringList &sources);

// A hidden name beside the target for the job to write.
QString temporaryPathFor(const QString &target);

struct Placement
{
    // The archive, or its first volume; nothing when it could not be placed.
    std::optional<QString> path;
    QString error;
};
// What an archive written at the path replaces: the file there and, when
// it is written in volumes, the volumes of the set under its name. All that
// Overwrite names, and all it may replace.
QStringList replacedBy(const QString &path, bool volumes);

// Moves the job's output (one file or a set of volumes) to the target in
// place of exactly the replaced files (SetReplacement): on a failure what was
// there is as it was. Anything else that holds a name of the output fails it.
Placement place(const QString &temporary, const QString &target, const QStringList &replaced);
// Removes whatever a job wrote at the temporary path.
void discard(const QString &temporary);

} // namespace ArchiveOutput
