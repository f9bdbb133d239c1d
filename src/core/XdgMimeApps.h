#pragma once

#include "DesktopEntryFile.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The applications the desktop associates with a MIME type, read from the
// mimeapps.list files and the application folders' desktop entries.
namespace XdgMimeApps {

// All the desktop's associations, read at once, so that questions about
// types read nothing more. Reading may take long on a slow disk; asking is
// quick and may happen on any thread.
class Associations
{
public:
    static Associations read();

    // Desktop entry identifiers ("org.example.Viewer.desktop") for the type and
    // the types it derives from, the person's defaults first; only entries
    // that are installed and not removed from the association.
    QStringList applicationsFor(const QString &mimeType) const;

    // Whether the mimeapps.list files are still as they were read, and the
    // same associations with those files read again (they are small; a
    // default the person just chose counts at once).
    bool listsUnchanged() const;
    Associations withListsReadAgain() const;

private:
    void readLists();

    // The mimeapps.list files, most important first, and each one's date and
    // size when read (none when absent).
    QList<DesktopEntryFile> m_lists;
    QStringList m_listStamps;
    // Per application folder, most important first: the entries that declare
    // each type, from the folder's cache or from the entries themselves.
    QList<QHash<QString, QStringList>> m_declared;
    QSet<QString> m_installed;
};

// Associations::read().applicationsFor(mimeType).
QStringList applicationsForMimeType(const QString &mimeType);

// Whether some application opens the file's type.
bool hasApplicationFor(const QString &path);

} // namespace XdgMimeApps
