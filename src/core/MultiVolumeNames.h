#pragma once

#include <QString>
#include <QStringList>

// Names of multi-volume archive sets: name.zip.001, name.part2.rar, name.r01,
// name.z03 and their first volumes name.rar and name.zip.

// The name of the whole set a volume belongs to ("a.zip.001" and "a.z01" give
// "a.zip" and "a", "a.part3.RAR" gives "a.rar"); any other name unchanged.
QString stripVolumeSuffix(const QString &nameOrPath);

// Every volume of the set that path belongs to, in reading order, as far as
// they lie on disk without a gap. The path's own case is kept; volume
// suffixes match without regard to case. A path that names no volume set
// gives a list of itself, unprobed.
QStringList multiVolumePaths(const QString &path);

namespace KLVUtils {

// The paths with every volume but the first of each set left out, so that a
// set shows, opens and extracts once.
QStringList groupVolumes(const QStringList &paths);

} // namespace KLVUtils
