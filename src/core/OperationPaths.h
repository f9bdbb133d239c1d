#pragma once

#include <QString>
#include <QStringList>

// Where an operation's output goes and where the program keeps its own files.
namespace KLVUtils {

// The folder that holds every path, ending in "/": for one path the text up to
// its last "/" (the whole path when it has none); for several, the longest
// shared leading text cut back to just after its last "/" ("" when they share
// no "/"). An empty list gives "".
QString commonParentPath(const QStringList &paths);

// The paths in text order, without those that lie inside another listed path.
// Fewer than two paths come back unchanged.
QStringList topLevelPaths(const QStringList &paths);

// The real user's home folder from the user database, ending in "/".
QString homeDirectory();

// The program's own application-support folder, ending in "/".
QString containerSupportPath();

// Whether the companion application has been installed into containerSupportPath.
bool assistantInstalled();

} // namespace KLVUtils
