#pragma once

#include <QString>
#include <QStringList>

// The applications the desktop associates with a MIME type, read from the
// mimeapps.list files and the application folders' desktop entries.
namespace XdgMimeApps {

// Desktop entry identifiers ("org.example.Viewer.desktop") for the type and the
// types it derives from, the person's defaults first; only entries that exist
// and are not removed from the association.
QStringList applicationsForMimeType(const QString &mimeType);

// Whether some application opens the file's type.
bool hasApplicationFor(const QString &path);

} // namespace XdgMimeApps
