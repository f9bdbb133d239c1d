#pragma once

#include "KLVArchiveTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace KLVUtils {

// Whether the path belongs to one of the enabled junk groups. The test is
// case-insensitive; deep tests every component of the path, otherwise only
// its name. "." and ".." are path steps, not hidden names.
bool isJunkFile(const QString &path, const QList<KLVArchiveCleanOption> &options, bool deep);

// The paths to put into an archive for a selection, in walk order: each
// existing given path (never filtered), then for a folder everything below it
// that is not junk by its path relative to that folder. Folders are listed
// only with includeFolders, ".app" bundles always; a lone given folder is left
// out when the ignore-root-folder setting is on. Links are listed as
// themselves and never followed. Sockets, named pipes and devices, given or
// found, are never listed (an archive cannot hold them): they go to
// leftOut, junk among them aside.
QStringList listFiles(const QStringList &paths, const QList<KLVArchiveCleanOption> &options, bool includeFolders,
                      QStringList *leftOut = nullptr);

} // namespace KLVUtils
