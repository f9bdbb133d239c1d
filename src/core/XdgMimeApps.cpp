/*
 * Reads the desktop's MIME associations once and answers which installed applications open a type.
 * read() gathers three things: the mimeapps.list files in priority order, a stamp for each one,
 * and the installed identifiers and declared types of each application folder. applicationsFor
 * merges all of this for a type and its ancestors. listsUnchanged and withListsReadAgain refresh
 * only the list files and keep the folder data as read.
 */
#include "XdgMimeApps.h"

#include "DesktopEntryFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>

namespace XdgMimeApps {

namespace {

QStringList applicationFolders()
{
    QStringList folders;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/applications");
    return folders;
}

// mimeapps.list files, most important first: per folder the desktop-specific
// lists before the plain one; configuration folders before data folders.
QStringList mimeappsLists()
{
    QStringList desktops;
    // The value is colon-separated and lowercased to build names such as "gnome-mimeapps.list".
    for (const QString &name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        desktops << name.toLower();
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    folders << applicationFolders();
    QStringList lists;
    for (const QString &folder : std::as_const(folders)) {
        for (const QString &desktop : std::as_const(desktops))
            lists << folder + u'/' + desktop + QStringLiteral("-mimeapps.list");
        lists << folder + QStringLiteral("/mimeapps.list");
    }
    return lists;
}

DesktopEntryFile readKeyFile(const QString &path)
{
    // A missing or unreadable file becomes an empty entry, so each path still fills its slot in
    // m_lists.
    return DesktopEntryFile::read(path).value_or(DesktopEntryFile());
}

// Adds the desktop identifiers of the folder's entries ("a/b.desktop" is
// "a-b.desktop") to installed, and answers which of them declare each type:
// from the folder's cache when there is one, from the entries otherwise.
QHash<QString, QStringList> readFolder(const QString &folder, QSet<QString> &installed)
{
    const QString cache = folder + QStringLiteral("/mimeinfo.cache");
    const bool cached = QFileInfo::exists(cache);
    QHash<QString, QStringList> declared;
    QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        // For example, "kde/app.desktop" below the folder becomes "kde-app.desktop".
        const QString id = QDir(folder).relativeFilePath(path).replace(u'/', u'-');
        installed.insert(id);
        // With a cache present, entries are only counted as installed and are not parsed.
        if (!cached)
            for (const QString &type :
                 readKeyFile(path).list(QStringLiteral("Desktop Entry"), QStringLiteral("MimeType")))
                declared[type] << id;
    }
    if (cached) {
        const DesktopEntryFile file = readKeyFile(cache);
        const QString group = QStringLiteral("MIME Cache");
        for (const QString &type : file.keys(group))
            declared.insert(type, file.list(group, type));
    }
    return declared;
}

// What tells a changed list file from the one read: its name, date and size.
QString stampOf(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return path;
    return QStringLiteral("%1 %2 %3").arg(path).arg(file.lastModified().toMSecsSinceEpoch()).arg(file.size());
}

} // namespace

void Associations::readLists()
{
    m_lists.clear();
    m_listStamps.clear();
    for (const QString &path : mimeappsLists()) {
        // Stamps are kept in the same order as the lists, so listsUnchanged can compare them
        // element by element.
        m_listStamps << stampOf(path);
        m_lists << readKeyFile(path);
    }
}

bool Associations::listsUnchanged() const
{
    QStringList stamps;
    // mimeappsLists runs again, so a changed XDG_CURRENT_DESKTOP or changed standard locations
    // also count as a change.
    for (const QString &path : mimeappsLists())
        stamps << stampOf(path);
    return stamps == m_listStamps;
}

Associations Associations::withListsReadAgain() const
{
    // The copy keeps m_declared and m_installed and replaces only the list files.
    Associations again = *this;
    again.readLists();
    return again;
}

Associations Associations::read()
{
    Associations associations;
    associations.readLists();
    for (const QString &folder : applicationFolders())
        associations.m_declared << readFolder(folder, associations.m_installed);
    return associations;
}

QStringList Associations::applicationsFor(const QString &mimeType) const
{
    QStringList types {mimeType};
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    // An unknown type is looked up under its own name only. A known one uses its canonical name
    // followed by its ancestors.
    if (type.isValid())
        types = QStringList {type.name()} + type.allAncestors();

    QStringList found;
    for (const QString &name : std::as_const(types)) {
        // A removal in one list hides the association in every less important one.
        QSet<QString> removed;
        QStringList candidates;
        for (const DesktopEntryFile &list : m_lists) {
            for (const QString &id : list.list(QStringLiteral("Default Applications"), name))
                if (!removed.contains(id))
                    candidates << id;
            for (const QString &id : list.list(QStringLiteral("Added Associations"), name))
                if (!removed.contains(id))
                    candidates << id;
            for (const QString &id : list.list(QStringLiteral("Removed Associations"), name))
                removed.insert(id);
        }
        for (const QHash<QString, QStringList> &declared : m_declared)
            for (const QString &id : declared.value(name))
                if (!removed.contains(id))
                    candidates << id;
        for (const QString &id : std::as_const(candidates))
            if (!found.contains(id) && m_installed.contains(id))
                found << id;
    }
    return found;
}

QStringList applicationsForMimeType(const QString &mimeType)
{
    // Everything is read on each call; keep an Associations object when asking repeatedly.
    return Associations::read().applicationsFor(mimeType);
}

bool hasApplicationFor(const QString &path)
{
    return !applicationsForMimeType(QMimeDatabase().mimeTypeForFile(path).name()).isEmpty();
}

} // namespace XdgMimeApps
