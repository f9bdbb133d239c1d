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
    return DesktopEntryFile::read(path).value_or(DesktopEntryFile());
}

// A desktop identifier names "a/b.desktop" as "a-b.desktop".
bool desktopEntryExists(const QString &folder, const QString &id)
{
    if (QFileInfo::exists(folder + u'/' + id))
        return true;
    for (qsizetype dash = id.indexOf(u'-'); dash > 0; dash = id.indexOf(u'-', dash + 1)) {
        const QString sub = folder + u'/' + id.left(dash);
        if (QFileInfo(sub).isDir() && desktopEntryExists(sub, id.mid(dash + 1)))
            return true;
    }
    return false;
}

bool desktopEntryExists(const QString &id)
{
    const QStringList folders = applicationFolders();
    return std::any_of(folders.cbegin(), folders.cend(),
                       [&](const QString &folder) { return desktopEntryExists(folder, id); });
}

// The applications a folder's desktop entries declare for the type, from its
// cache when there is one and from the entries themselves otherwise.
QStringList declaredApplications(const QString &folder, const QString &mimeType)
{
    const QString cache = folder + QStringLiteral("/mimeinfo.cache");
    if (QFileInfo::exists(cache))
        return readKeyFile(cache).list(QStringLiteral("MIME Cache"), mimeType);

    QStringList ids;
    QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (readKeyFile(path).list(QStringLiteral("Desktop Entry"), QStringLiteral("MimeType")).contains(mimeType))
            ids << QDir(folder).relativeFilePath(path).replace(u'/', u'-');
    }
    return ids;
}

} // namespace

QStringList applicationsForMimeType(const QString &mimeType)
{
    QStringList types {mimeType};
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    if (type.isValid())
        types = QStringList {type.name()} + type.allAncestors();

    QList<DesktopEntryFile> lists;
    for (const QString &path : mimeappsLists())
        lists << readKeyFile(path);

    QStringList found;
    for (const QString &name : std::as_const(types)) {
        // A removal in one list hides the association in every less important one.
        QSet<QString> removed;
        QStringList candidates;
        for (const DesktopEntryFile &list : std::as_const(lists)) {
            for (const QString &id : list.list(QStringLiteral("Default Applications"), name))
                if (!removed.contains(id))
                    candidates << id;
            for (const QString &id : list.list(QStringLiteral("Added Associations"), name))
                if (!removed.contains(id))
                    candidates << id;
            for (const QString &id : list.list(QStringLiteral("Removed Associations"), name))
                removed.insert(id);
        }
        for (const QString &folder : applicationFolders())
            for (const QString &id : declaredApplications(folder, name))
                if (!removed.contains(id))
                    candidates << id;
        for (const QString &id : std::as_const(candidates))
            if (!found.contains(id) && desktopEntryExists(id))
                found << id;
    }
    return found;
}

bool hasApplicationFor(const QString &path)
{
    return !applicationsForMimeType(QMimeDatabase().mimeTypeForFile(path).name()).isEmpty();
}

} // namespace XdgMimeApps
