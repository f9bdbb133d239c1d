/*
 * Keeps the application index current. It picks the folders and the language, loads the cached
 * index at start and rescans on a worker through Dispatch. finishScan then swaps in the new index
 * and associations on the main thread. m_scanning allows one scan at a time, while m_lastScanDate
 * and m_clock hold off rescans for rescanGuardSeconds unless the index's version differs from
 * currentVersion. Queries read m_index as it stands, and appsThatCanOpen also triggers a refresh.
 * The edition helpers look up fixed desktop IDs in the index and start them through
 * ApplicationLaunch.
 */
#include "KLVAppManager.h"

#include "ApplicationLaunch.h"
#include "ApplicationScan.h"
#include "Dispatch.h"
#include "KLVConf.h"
#include "NotificationCenter.h"
#include "PathHelpers.h"
#include "VolumePaths.h"

#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <atomic>

namespace {

// Counted from the end of the last scan, as finishScan records it.
constexpr qint64 rescanGuardSeconds = 10;

// Orvane's editions, the preferred first, with the services that reveal files.
struct OrvaneEdition
{
    QString identifier;
    QStringList revealServices;
};

// The order matters, because revealInOrvane tries the editions from first to last. Each list holds
// service ids compared exactly with a service's id.
const QList<OrvaneEdition> &orvaneEditions()
{
    static const QList<OrvaneEdition> editions {
        {QStringLiteral("com.keldravine.orvane.pro.desktop"),
         {QStringLiteral("Orvane Pro/Reveal"), QStringLiteral("Reveal in Orvane")}},
        {QStringLiteral("com.keldravine.orvane.desktop"),
         {QStringLiteral("Orvane/Reveal"), QStringLiteral("Reveal in Orvane")}},
    };
    return editions;
}

// Keeping only the first occurrence means a folder keeps its earliest position, which is its
// importance.
void appendNew(QStringList &folders, const QString &folder)
{
    if (!folders.contains(folder))
        folders << folder;
}

} // namespace

KLVAppManager::Folders KLVAppManager::defaultFolders()
{
    QStringList dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // Flatpak and snap add these to $XDG_DATA_DIRS at login; a session started
    // otherwise still finds their applications.
    const QStringList exports {
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/flatpak/exports/share"),
        QStringLiteral("/var/lib/flatpak/exports/share"),
        QStringLiteral("/var/lib/snapd/desktop"),
    };
    // Only export folders that exist are added. One already listed keeps its place.
    for (const QString &folder : exports)
        if (QFileInfo(folder).isDir())
            appendNew(dataFolders, folder);

    Folders folders;
    // Each data folder gives one applications folder and two service-menu folders. None is checked
    // here; refresh drops those that do not resolve.
    for (const QString &data : std::as_const(dataFolders)) {
        appendNew(folders.applications, data + QStringLiteral("/applications"));
        appendNew(folders.serviceMenus, data + QStringLiteral("/kio/servicemenus"));
        appendNew(folders.serviceMenus, data + QStringLiteral("/kservices5/ServiceMenus"));
    }
    return folders;
}

std::optional<QString> KLVAppManager::preferredLanguage()
{
    // $LANGUAGE wins, using its first item ("de:en" gives "de"). Otherwise the first non-empty of
    // the other three is used. The encoding is cut off, so "de_DE.UTF-8" gives "de_DE".
    QString language = qEnvironmentVariable("LANGUAGE").section(u':', 0, 0);
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!language.isEmpty())
            break;
        language = qEnvironmentVariable(variable);
    }
    language = language.section(u'.', 0, 0);
    if (language.isEmpty() || language == QStringLiteral("C") || language == QStringLiteral("POSIX"))
        return std::nullopt;
    return language;
}

KLVAppManager &KLVAppManager::shared()
{
    // Lives for the whole run, like the scans it may still have running at the end.
    static KLVAppManager *manager = new KLVAppManager(
        joinPath(KLVConf::applicationSupportPath(), QStringLiteral("appindexes.cache")), defaultFolders());
    return *manager;
}

KLVAppManager::KLVAppManager(QString cachePath, Folders folders, QObject *parent)
    : QObject(parent)
    , m_cachePath(std::move(cachePath))
    , m_folders(std::move(folders))
    , m_index(std::make_shared<const KLVAppIndexDataCache>())
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

void KLVAppManager::start()
{
    // The locale and the cached index must be in place before refresh, because the scan request
    // copies both.
    m_locale = preferredLanguage();
    m_index = std::make_shared<const KLVAppIndexDataCache>(KLVAppIndexDataCache::load(m_cachePath));
    refresh();
}

void KLVAppManager::refresh()
{
    if (m_scanning)
        return;
    // Both conditions must hold to skip a scan. If a scan ended at 12:00:00, a call at 12:00:07
    // returns here and one at 12:00:10 scans. An index of an older version always rescans.
    if (m_lastScanDate && m_lastScanDate->secsTo(m_clock()) < rescanGuardSeconds
        && m_index->version == KLVAppIndexDataCache::currentVersion)
        return;
    m_scanning = true;

    ApplicationScanRequest request;
    // canonicalFilePath resolves links and gives "" for a missing folder. The removeAll calls
    // below drop those, so only existing folders reach the scan.
    for (const QString &folder : m_folders.applications)
        request.applicationFolders << QFileInfo(folder).canonicalFilePath();
    for (const QString &folder : m_folders.serviceMenus)
        request.serviceMenuFolders << QFileInfo(folder).canonicalFilePath();
    request.applicationFolders.removeAll(QString());
    request.serviceMenuFolders.removeAll(QString());
    request.selectedApps = KLVConf::cached_selected_apps.value();
    request.locale = m_locale;
    request.currentDesktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    // The copy shares the same immutable records, because the list holds shared pointers.
    request.previous = *m_index;

    const QPointer<const QObject> context(this);
    // The worker owns copies of the request and the cache path, and uses this only inside the
    // lambda posted back to the main thread.
    Dispatch::global([this, context, request = std::move(request), cachePath = m_cachePath] {
        auto index = std::make_shared<const KLVAppIndexDataCache>(scanApplications(request));
        // A failed write leaves the index in memory; the next scan writes again.
        index->save(cachePath);
        auto associations = std::make_shared<const XdgMimeApps::Associations>(XdgMimeApps::Associations::read());
        Dispatch::toMain(context, [this, index, associations] { finishScan(index, associations); });
    });
}

void KLVAppManager::finishScan(const std::shared_ptr<const KLVAppIndexDataCache> &index,
                               const std::shared_ptr<const XdgMimeApps::Associations> &associations)
{
    // The scan date is taken here at the end, so the rescan guard counts from when the new index
    // became visible.
    m_index = index;
    m_associations = associations;
    m_scanning = false;
    m_lastScanDate = m_clock();
    NotificationCenter::instance().post(Notifications::appIndexesUpdate);
}

std::shared_ptr<const XdgMimeApps::Associations> KLVAppManager::associations()
{
    // Building a menu reads no list: a changed one is read again on a
    // worker, and the menus built once that is done show the new default.
    static std::atomic<bool> readingAgain = false;
    // A reread starts only when there is a snapshot, its lists have changed, and no reread is
    // already in flight. exchange sets the flag and reports whether it was already set. The caller
    // gets the current snapshot without waiting.
    if (m_associations && !m_associations->listsUnchanged() && !readingAgain.exchange(true)) {
        const QPointer<const QObject> context(this);
        Dispatch::global([this, context, read = m_associations] {
            auto again = std::make_shared<const XdgMimeApps::Associations>(read->withListsReadAgain());
            readingAgain = false;
            Dispatch::toMain(context, [this, again] { m_associations = again; });
        });
    }
    return m_associations;
}

QList<KLVAppIndexDataRef> KLVAppManager::appsThatCanOpen(const KLVFileOpenTypes &files)
{
    // The scan this may start does not change the answer below, only the answers to later calls.
    refresh();
    QList<KLVAppIndexDataRef> apps;
    for (const KLVAppIndexDataRef &app : m_index->apps)
        if (app->canOpenAll(files))
            apps << app;
    return apps;
}

void KLVAppManager::addSelectedApp(const QString &path)
{
    // A path that pathContains places inside an application folder is not remembered.
    for (const QString &folder : m_folders.applications)
        if (pathContains(folder, true, path))
            return;
    QStringList selected = KLVConf::cached_selected_apps.value();
    // A path already remembered is not added twice.
    if (!selected.contains(path))
        selected << path;
    KLVConf::cached_selected_apps.setValue(selected);
}

bool KLVAppManager::orvaneIndexed() const
{
    // Only the identifier is compared; unlike revealInOrvane, this does not check that the entry
    // file still exists.
    return std::any_of(m_index->apps.cbegin(), m_index->apps.cend(), [](const KLVAppIndexDataRef &app) {
        return std::any_of(orvaneEditions().cbegin(), orvaneEditions().cend(),
                           [&](const OrvaneEdition &edition) { return app->identifier == edition.identifier; });
    });
}

bool KLVAppManager::revealInOrvane(const QStringList &paths)
{
    // The first edition whose entry file still exists decides. It uses its reveal service when one
    // of its service ids matches, and otherwise opens the paths with the application. A later
    // edition is tried only when an earlier one is absent or its file is gone.
    for (const OrvaneEdition &edition : orvaneEditions()) {
        const auto found
            = std::find_if(m_index->apps.cbegin(), m_index->apps.cend(),
                           [&](const KLVAppIndexDataRef &app) { return app->identifier == edition.identifier; });
        // An entry removed since the scan cannot start; the other edition may.
        if (found == m_index->apps.cend() || !QFileInfo::exists((*found)->path))
            continue;
        const KLVAppIndexDataRef &orvane = *found;
        for (const KLVAppIndexServiceItem &service : orvane->services)
            if (edition.revealServices.contains(service.id))
                return ApplicationLaunch::performService(service, paths);
        return ApplicationLaunch::openWithApplication(orvane->path, paths);
    }
    return false;
}
