#pragma once

#include "KLVArchiveTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace KLVUtils {

// Whether the path belongs to one of the enabled junk groups. The test is
// case-insensitive; deep tests every component of the path, otherwise only
// its name. "." and ".." are path steps, not hidden names.
bool isJunkFile(const QString &path, const QList<KLVArchiveCleanOption> &options, bool deep);

// The paths to put into an archive for a selection, in walk order: each
// existing given path (never filtered), then for a folder everything below it
// that is not junk by its path relative to that folder. Folders are listed
// only with includeFolders, ".app" bundles always; a lone given folder is left
// out when the ignore-root-folder setting is on. Names are read as bytes, so
// that a name that is not UTF-8 is listed too (LocalNames). Links are listed as
// themselves and never followed. Sockets, named pipes and devices, given or
// found, are never listed (an archive cannot hold them): they go to
// leftOut, junk among them aside.
QStringList listFiles(const QStringList &paths, const QList<KLVArchiveCleanOption> &options, bool includeFolders,
                      QStringList *leftOut = nullptr);

// The type bits (S_IFMT) of what is at the path, links not followed; nothing
// when nothing is there. The path is read as LocalNames holds it.
std::optional<mode_t> typeAt(const QString &path);
// A socket, a named pipe or a device: neither file, folder nor link.
bool isSpecialFile(mode_t type);
// Visits everything below the folder with its type, each item before what a
// folder among them holds, names read as bytes (LocalNames), links never
// followed.
void walk(const QString &folder, const std::function<void(const QString &path, mode_t type)> &visit);

} // namespace KLVUtils
