#include "XdgMimeApps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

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

// group -> key -> value of a key file; keys keep their case.
using KeyFile = QHash<QString, QHash<QString, QString>>;

KeyFile readKeyFile(const QString &path)
{
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QTextStream stream(&file);
    QString group;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            groups[group].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return groups;
}

QStringList listValue(const KeyFile &file, const QString &group, const QString &key)
{
    return file.value(group).value(key).split(u';', Qt::SkipEmptyParts);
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
        return listValue(readKeyFile(cache), QStringLiteral("MIME Cache"), mimeType);

    QStringList ids;
    QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const KeyFile entry = readKeyFile(path);
        if (listValue(entry, QStringLiteral("Desktop Entry"), QStringLiteral("MimeType")).contains(mimeType))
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

    QList<KeyFile> lists;
    for (const QString &path : mimeappsLists())
        lists << readKeyFile(path);

    QStringList found;
    for (const QString &name : std::as_const(types)) {
        // A removal in one list hides the association in every less important one.
        QSet<QString> removed;
        QStringList candidates;
        for (const KeyFile &list : std::as_const(lists)) {
            for (const QString &id : listValue(list, QStringLiteral("Default Applications"), name))
                if (!removed.contains(id))
                    candidates << id;
            for (const QString &id : listValue(list, QStringLiteral("Added Associations"), name))
                if (!removed.contains(id))
                    candidates << id;
            for (const QString &id : listValue(list, QStringLiteral("Removed Associations"), name))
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
