/*
 * Builds a new application index by walking the application folders, then the picked entry files,
 * then the service-menu folders. Each desktop entry is read into a KLVAppIndexData and added to a
 * copy of the previous index. One Scan holds the state of a single run: the desktop IDs claimed
 * for each kind, the folders already walked (by device and inode) and the paths indexed. None of
 * this state is reset, so each Scan serves one run. At the end, every entry of the copied index
 * whose path was not indexed in this run is removed.
 */
#include "ApplicationScan.h"

#include "DesktopEntryExec.h"
#include "DesktopEntryFile.h"
#include "LocalNames.h"
#include "TypeIdentifiers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

const QString entryGroup = QStringLiteral("Desktop Entry");

enum class EntryKind { application, serviceMenu };

// A file found in a folder walk: where it is and the ID it answers to.
struct FoundEntry
{
    QString path;
    // For "kde/foo.desktop" below a folder the ID is "kde-foo.desktop"; a picked file's ID is just
    // its file name.
    QString id;
};

class Scan
{
public:
    explicit Scan(const ApplicationScanRequest &request)
        : m_request(request)
        , m_index(request.previous)
    {
    }

    KLVAppIndexDataCache run()
    {
        // Application folders go first and claim IDs in order. Picked files then skip ID claiming:
        // one sharing an ID with a folder entry is still indexed, unless it is the same path.
        for (const QString &folder : m_request.applicationFolders)
            for (const FoundEntry &found : entriesIn(folder, m_applicationIds))
                index(found, EntryKind::application);
        for (const QString &path : m_request.selectedApps)
            index({path, QFileInfo(path).fileName()}, EntryKind::application);
        // Service menus claim IDs in their own set, so a service menu may share an ID with an
        // application.
        for (const QString &folder : m_request.serviceMenuFolders)
            for (const FoundEntry &found : entriesIn(folder, m_serviceMenuIds))
                index(found, EntryKind::serviceMenu);

        m_index.version = KLVAppIndexDataCache::currentVersion;
        m_index.updateTime = QDateTime::currentSecsSinceEpoch();
        m_index.locale = m_request.locale;
        // Only paths that produced data this run are in m_met. A previously indexed entry that is
        // now gone, unreadable, hidden or not for this desktop is therefore dropped, and the
        // survivors keep their order.
        m_index.apps.removeIf([this](const KLVAppIndexDataRef &app) { return !m_met.contains(app->path); });
        return m_index;
    }

private:
    // The entry files of a folder and its subfolders whose IDs no earlier
    // folder claimed. Hidden names are skipped, and a folder reached twice
    // (through a link) is walked once, so link loops end.
    QList<FoundEntry> entriesIn(const QString &folder, QSet<QString> &claimedIds)
    {
        QList<FoundEntry> found;
        walk(folder, QString(), claimedIds, found);
        return found;
    }

    void walk(const QString &folder, const QString &idPrefix, QSet<QString> &claimedIds, QList<FoundEntry> &found)
    {
        struct stat info
        {
        };
        // stat follows links, so a linked folder is identified by its target. A missing path or a
        // non-folder ends this branch quietly.
        if (::stat(LocalNames::encode(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return;
        const std::pair<dev_t, ino_t> identity {info.st_dev, info.st_ino};
        // m_walkedFolders is shared by all folder lists of the run, so a folder reached from both
        // an application folder and a service-menu folder is walked only the first time.
        if (m_walkedFolders.contains(identity))
            return;
        m_walkedFolders.insert(identity);

        // Without QDir::Hidden, hidden names are left out. Sorting by name fixes which file wins
        // when two in one walk give the same ID.
        const QFileInfoList children
            = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &child : children) {
            if (child.isDir()) {
                // Each subfolder adds its name and '-': "a/b/x.desktop" gives "a-b-x.desktop".
                walk(child.filePath(), idPrefix + child.fileName() + u'-', claimedIds, found);
            } else if (child.fileName().endsWith(QStringLiteral(".desktop"))) {
                const QString id = idPrefix + child.fileName();
                // The ID is claimed on discovery, before the file is read. An entry that later
                // fails to read or is rejected still blocks the same ID in later folders.
                if (!claimedIds.contains(id)) {
                    claimedIds.insert(id);
                    found << FoundEntry {child.filePath(), id};
                }
            }
        }
    }

    void index(const FoundEntry &found, EntryKind kind)
    {
        // A path met twice, through two folders or as a picked file, is read only once.
        if (m_met.contains(found.path))
            return;
        const std::optional<DesktopEntryFile> entry = DesktopEntryFile::read(found.path);
        if (!entry || !entry->hasGroup(entryGroup))
            return;
        std::optional<KLVAppIndexData> app
            = kind == EntryKind::application ? readApplication(*entry, found) : readServiceMenu(*entry, found);
        if (!app)
            return;
        // A path is recorded only after success, so a rejected file is later pruned from the
        // previous index.
        m_met.insert(found.path);
        m_index.addOrReplace(std::make_shared<const KLVAppIndexData>(std::move(*app)));
    }

    std::optional<KLVAppIndexData> readApplication(const DesktopEntryFile &entry, const FoundEntry &found) const
    {
        // Type must be Application, Hidden must not be set, the desktop filter must pass and
        // TryExec must be found, checked in that order.
        if (entry.rawValue(entryGroup, QStringLiteral("Type")) != QStringLiteral("Application")
            || entry.boolean(entryGroup, QStringLiteral("Hidden")) || !shownOnThisDesktop(entry)
            || !tryExecFound(entry))
            return std::nullopt;
        // Without an Exec line there is nothing to start the application with.
        const std::optional<QString> exec = entry.rawValue(entryGroup, QStringLiteral("Exec"));
        if (!exec || exec->isEmpty())
            return std::nullopt;
        KLVAppIndexData app = record(entry, found, exec);
        app.terminal = entry.boolean(entryGroup, QStringLiteral("Terminal"));
        return app;
    }

    std::optional<KLVAppIndexData> readServiceMenu(const DesktopEntryFile &entry, const FoundEntry &found) const
    {
        if (entry.rawValue(entryGroup, QStringLiteral("Type")) != QStringLiteral("Service")
            || entry.boolean(entryGroup, QStringLiteral("Hidden")))
            return std::nullopt;
        KLVAppIndexData menu = record(entry, found, std::nullopt);
        // A service menu opens no documents itself; it only offers services.
        menu.utis.clear();
        // A service menu without any action that takes files is of no use and is dropped.
        if (menu.services.isEmpty())
            return std::nullopt;
        return menu;
    }

    KLVAppIndexData record(const DesktopEntryFile &entry, const FoundEntry &found,
                           const std::optional<QString> &exec) const
    {
        QString name = entry.string(entryGroup, QStringLiteral("Name")).value_or(QString());
        // An entry without a Name falls back to its file name: "foo.desktop" becomes "foo".
        if (name.isEmpty())
            name = nameFromFileName(QFileInfo(found.path).fileName());
        const QStringList types = typeIdentifiersOfMimeTypes(entry.list(entryGroup, QStringLiteral("MimeType")));
        KLVAppIndexData app(found.path, modificationTime(found.path), QFileInfo(found.path).fileName(), name, found.id,
                            QString(), std::nullopt, exec, entry.string(entryGroup, QStringLiteral("Icon")), {},
                            QSet<QString>(types.cbegin(), types.cend()), services(entry, found.path, name, types), {});
        // A local name is set only when the entry has a non-empty one for the locale.
        if (m_request.locale) {
            if (std::optional<QString> local
                = entry.localizedString(entryGroup, QStringLiteral("Name"), *m_request.locale);
                local && !local->isEmpty())
                app.localName = local;
        }
        return app;
    }

    // The entry's actions that take files, as services on the entry's types.
    QList<KLVAppIndexServiceItem> services(const DesktopEntryFile &entry, const QString &path, const QString &name,
                                           const QStringList &types) const
    {
        QList<KLVAppIndexServiceItem> found;
        for (const QString &action : entry.list(entryGroup, QStringLiteral("Actions"))) {
            const QString group = QStringLiteral("Desktop Action ") + action;
            const std::optional<QString> actionName = entry.string(group, QStringLiteral("Name"));
            const std::optional<QString> exec = entry.rawValue(group, QStringLiteral("Exec"));
            // An action needs a non-empty Name and an Exec line; an empty Exec is left to
            // execFileArity to judge.
            if (!actionName || actionName->isEmpty() || !exec)
                continue;
            const std::optional<ExecFileArity> arity = execFileArity(*exec);
            // An Exec that cannot be parsed, or that takes no file, makes no service.
            if (!arity || *arity == ExecFileArity::none)
                continue;
            std::optional<QString> localName;
            if (m_request.locale)
                localName = entry.localizedString(group, QStringLiteral("Name"), *m_request.locale);
            // The service name joins the entry name and the action name, e.g. "Files/Open
            // Terminal".
            KLVAppIndexServiceItem service(name + u'/' + *actionName, std::nullopt, localName, action, path);
            service.sendTypes = QStringList {KLVAppIndexServiceItem::filenamesType};
            service.sendFileTypes = types;
            found << service;
        }
        return found;
    }

    bool shownOnThisDesktop(const DesktopEntryFile &entry) const
    {
        const QStringList &desktops = m_request.currentDesktops;
        const QStringList onlyIn = entry.list(entryGroup, QStringLiteral("OnlyShowIn"));
        const QStringList notIn = entry.list(entryGroup, QStringLiteral("NotShowIn"));
        const auto named = [&](const QStringList &list) {
            return std::any_of(desktops.cbegin(), desktops.cend(),
                               [&](const QString &desktop) { return list.contains(desktop); });
        };
        // With desktops {"KDE"}, an entry with NotShowIn=GNOME is shown, but one with
        // OnlyShowIn=GNOME is not. With no current desktops, any entry that has an OnlyShowIn list
        // is hidden.
        return (onlyIn.isEmpty() || named(onlyIn)) && !named(notIn);
    }

    static bool tryExecFound(const DesktopEntryFile &entry)
    {
        const std::optional<QString> program = entry.string(entryGroup, QStringLiteral("TryExec"));
        if (!program || program->isEmpty())
            return true;
        // An absolute TryExec must be an executable regular file; a bare name is searched for with
        // QStandardPaths::findExecutable.
        if (QFileInfo(*program).isAbsolute())
            return QFileInfo(*program).isExecutable() && QFileInfo(*program).isFile();
        return !QStandardPaths::findExecutable(*program).isEmpty();
    }

    // The file name without its last extension; a leading or trailing "."
    // does not count.
    static QString nameFromFileName(const QString &fileName)
    {
        const qsizetype dot = fileName.lastIndexOf(u'.');
        // "foo.desktop" gives "foo", while ".hidden" (dot at index 0) and "name." (dot last) stay
        // whole.
        if (dot <= 0 || dot == fileName.size() - 1)
            return fileName;
        return fileName.left(dot);
    }

    static qint64 modificationTime(const QString &path)
    {
        const QDateTime modified = QFileInfo(path).lastModified();
        // An unreadable modification time falls back to the current time.
        return modified.isValid() ? modified.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
    }

    // A reference: the request must outlive the Scan, as it does in scanApplications.
    const ApplicationScanRequest &m_request;
    KLVAppIndexDataCache m_index;
    QSet<QString> m_met;
    QSet<QString> m_applicationIds;
    QSet<QString> m_serviceMenuIds;
    QSet<std::pair<dev_t, ino_t>> m_walkedFolders;
};

} // namespace

KLVAppIndexDataCache scanApplications(const ApplicationScanRequest &request)
{
    return Scan(request).run();
}

QStringList typeIdentifiersOfMimeTypes(const QStringList &mimeTypes)
{
    QStringList identifiers;
    for (const QString &mimeType : mimeTypes) {
        const QString identifier = mimeType == QStringLiteral("all/all") || mimeType == QStringLiteral("all/allfiles")
            ? QStringLiteral("public.content")
            : TypeIdentifiers::identifierForMimeType(mimeType);
        // Duplicates are removed after mapping: "all/all" and "all/allfiles" in one list give
        // "public.content" once.
        if (!identifiers.contains(identifier))
            identifiers << identifier;
    }
    return identifiers;
}
