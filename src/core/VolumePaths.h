#pragma once

#include "KLVVolume.h"

#include <QList>
#include <QString>

// Paths compared with the case rule of the volume that holds them, from the
// mounted-volume list (KLVDataCenter::fileVolumes).

// How names compare below path: the first listed volume whose root begins
// the path decides; case-sensitive when none does.
Qt::CaseSensitivity pathCaseSensitivity(const QList<KLVVolume> &volumes, const QString &path);

// Whether two paths name the same place, comparing without regard to case
// when the volume holding pathB does so.
bool isSamePath(const QString &pathA, const QString &pathB);

// Whether path lies in folder: directly in it, or anywhere below it when
// recursive. A folder does not contain itself, except that "/" contains "/"
// recursively. Case is ignored when the path's volume ignores it.
bool pathContains(const QString &folder, bool recursive, const QString &path);
