/*
 * Builds the context, More and Share menus for the window's prepared entries and carries out their
 * items. Each build of Open With and Services stores the applications and services it lists in
 * members, and each item's tag indexes those lists, so a click acts on whatever the latest build
 * stored. The actions read the prepared paths again through the Selection callbacks when
 * triggered. Default applications come from the desktop associations the manager last read,
 * matched to indexed applications by lower-cased desktop ID.
 */
#include "EntryMenus.h"

#include "ApplicationLaunch.h"
#include "DesktopActions.h"
#include "Dispatch.h"
#include "KLVAlerts.h"
#include "KLVAppManager.h"
#include "KLVArchivePreviewAction.h"
#include "KLVSecurityScopedCache.h"
#include "MenuTexts.h"
#include "PathHelpers.h"
#include "Presenter.h"
#include "SizesAndNames.h"
#include "TypeIdentifiers.h"
#include "XdgMimeApps.h"

#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QMimeDatabase>
#include <QUrl>

namespace {

constexpr int menuIconSize = 16;

// The MIME type a file opens as: by its content and name, or by its name
// alone when it is empty, since an empty file's content tells nothing.
std::optional<QString> openedMimeType(const QString &path)
{
    // A file with no type identifier has no opened type, and so no default application.
    const std::optional<QString> type = typeIdentifierOfFile(path);
    if (!type)
        return std::nullopt;
    if (QFileInfo(path).size() == 0)
        return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    return TypeIdentifiers::mimeTypeForIdentifier(*type);
}

// The desktop's default application for the file's type, as a lower-cased
// desktop ID; nothing when the type or a handler is unknown.
std::optional<QString> defaultApplicationId(const QString &path, const XdgMimeApps::Associations &associations)
{
    const std::optional<QString> type = openedMimeType(path);
    if (!type)
        return std::nullopt;
    const QStringList handlers = associations.applicationsFor(*type);
    if (handlers.isEmpty())
        return std::nullopt;
    // The first listed handler is taken, lower-cased to match the lower-cased index IDs it is
    // compared with.
    return handlers.constFirst().toLower();
}

// The default application shared by every path: leading paths without one
// are passed over, but once there is a candidate every later path must have
// the same. Nothing when the paths are mixed, or before the associations
// have been read.
std::optional<QString> commonDefaultApplicationId(const QStringList &paths,
                                                  const XdgMimeApps::Associations *associations)
{
    if (!associations)
        return std::nullopt;
    // Example: A with no default, then B and C both with "editor.desktop" gives "editor.desktop";
    // B with a default then C with none gives nothing, since nothing differs from the candidate.
    // Empty paths, or paths none of which has a default, also give nothing.
    std::optional<QString> candidate;
    for (const QString &path : paths) {
        const std::optional<QString> answer = defaultApplicationId(path, *associations);
        if (!candidate)
            candidate = answer;
        else if (answer != candidate)
            return std::nullopt;
    }
    return candidate;
}

// Sorts stably by title as people expect names ordered.
template<typename T> void sortByTitle(QList<T> &items, const std::function<QString(const T &)> &title)
{
    const QCollator collator = standardCollator();
    // Stable, so items with equal titles keep the order they came in.
    std::stable_sort(items.begin(), items.end(),
                     [&](const T &a, const T &b) { return collator.compare(title(a), title(b)) < 0; });
}

} // namespace

EntryMenus::EntryMenus(QWidget *view, Selection selection, KLVAppManager &manager)
    : QObject(view)
    , m_view(view)
    , m_selection(std::move(selection))
    , m_manager(manager)
{
}

QMenu *EntryMenus::buildContextMenu(QWidget *parent, const QList<QAction *> &entryActions)
{
    return buildEntryMenu(parent, true, entryActions);
}

QMenu *EntryMenus::buildOpenMenu(QWidget *parent)
{
    return buildEntryMenu(parent, false);
}

QMenu *EntryMenus::buildEntryMenu(QWidget *parent, bool withShare, const QList<QAction *> &entryActions)
{
    auto *menu = new QMenu(parent);
    const QStringList paths = m_selection.preparedPaths();
    // With no prepared paths the menu comes back with no items, but the caller still owns it.
    if (paths.isEmpty())
        return menu;
    addOpenItem(menu);
    addOpenWithMenu(menu, paths);
    if (!entryActions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(entryActions);
    }
    if (withShare) {
        if (const QList<SharingService> services = SharingService::servicesForItems(paths); !services.isEmpty()) {
            menu->addSeparator();
            addShareItems(menu->addMenu(tr("Share")), services);
        }
    }
    menu->addSeparator();
    addServicesMenu(menu, paths);
    return menu;
}

QMenu *EntryMenus::buildShareMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    addShareItems(menu, SharingService::servicesForItems(m_selection.preparedPaths()));
    return menu;
}

void EntryMenus::addOpenItem(QMenu *menu)
{
    QAction *open = menu->addAction(tr("Open"));
    // The item carries the raw action value, and the trigger opens only when it decodes back to
    // open.
    open->setData(int(KLVArchivePreviewAction::open));
    connect(open, &QAction::triggered, this, [this, open] {
        if (previewActionFromRawValue(open->data().toInt()) == KLVArchivePreviewAction::open)
            openPrepared();
    });
}

void EntryMenus::addShareItems(QMenu *menu, const QList<SharingService> &services)
{
    for (const SharingService &service : services) {
        QAction *item = menu->addAction(service.image, service.title);
        // The service is captured by value, so the item keeps its own copy after the list is gone.
        connect(item, &QAction::triggered, this, [this, service] { onShareItemClicked(service); });
    }
}

void EntryMenus::addOpenWithMenu(QMenu *menu, const QStringList &paths)
{
    // Cleared first so that a click on the default item (tag -1) never finds a default from an
    // earlier build.
    m_openWithDefaultApp = nullptr;
    m_openWithApps.clear();
    const KLVFileOpenTypes kinds = fileOpenTypesOf(paths);
    // The menu answers from the index and the associations the last scan
    // read on a worker: it reads no entry file, so a slow disk cannot hold
    // up the window.
    QMenu *submenu = menu->addMenu(tr("Open With"));
    QList<KLVAppIndexDataRef> apps = m_manager.appsThatCanOpen(kinds);
    const std::optional<QString> defaultId = commonDefaultApplicationId(paths, m_manager.associations().get());
    // A program that runs in a terminal cannot be started without one.
    if (!KLVUtils::terminalLauncher())
        apps.removeIf([](const KLVAppIndexDataRef &app) { return app->terminal; });
    // Either no file type or no application gives a disabled "<None>", though Other... is still
    // added below.
    if (kinds.isEmpty() || apps.isEmpty()) {
        submenu->addAction(tr("<None>"))->setEnabled(false);
    } else {
        QHash<QString, int> nameCounts;
        for (const KLVAppIndexDataRef &app : std::as_const(apps))
            ++nameCounts[app->name];
        // Versions are shown only for names shared by two or more listed applications; two
        // "Editor" entries with short versions 1.2 and 2.0 read "Editor  (1.2)" and "Editor
        // (2.0)".
        const auto showsVersion = [&](const KLVAppIndexDataRef &app) { return nameCounts.value(app->name) >= 2; };

        // Desktop IDs are compared without regard to case: the handler's ID
        // comes lower-cased, the index keeps the entry's own spelling.
        const auto isDefault = [&](const KLVAppIndexDataRef &app) { return app->identifier.toLower() == defaultId; };
        // Without a default ID nothing compares equal, and the defaultId check keeps the default
        // item out.
        if (const auto found = std::find_if(apps.cbegin(), apps.cend(), isDefault); defaultId && found != apps.cend()) {
            m_openWithDefaultApp = *found;
            // Removed so the default is not listed twice; its item carries defaultApplicationTag
            // instead of an index.
            apps.erase(found);
            addOpenWithAppItem(submenu, m_openWithDefaultApp, showsVersion(m_openWithDefaultApp),
                               defaultApplicationTag);
        }
        if (!apps.isEmpty()) {
            if (m_openWithDefaultApp)
                submenu->addSeparator();
            // Sorted before being stored, so each item's tag is its position in m_openWithApps.
            sortByTitle<KLVAppIndexDataRef>(apps, [](const KLVAppIndexDataRef &app) { return app->displayName(); });
            m_openWithApps = apps;
            for (qsizetype tag = 0; tag < apps.size(); ++tag)
                addOpenWithAppItem(submenu, apps[tag], showsVersion(apps[tag]), int(tag));
        }
    }
    submenu->addSeparator();
    QAction *other = submenu->addAction(tr("Other..."));
    connect(other, &QAction::triggered, this, &EntryMenus::chooseOtherApplication);
}

void EntryMenus::addOpenWithAppItem(QMenu *menu, const KLVAppIndexDataRef &app, bool showVersion, int tag)
{
    QString title = app->displayName();
    if (showVersion && app->versionShort)
        title += QStringLiteral("  (") + *app->versionShort + u')';
    // A negative tag marks the default item, whose title then reads, for example, "Editor  (2.0)
    // (default)".
    if (tag < 0)
        title += QStringLiteral("  (") + tr("default") + u')';
    QAction *item = menu->addAction(QIcon(app->iconImage().pixmap(menuIconSize)), literalMenuText(title));
    item->setData(tag);
    connect(item, &QAction::triggered, this, [this, tag] { onMenuOpenWithApp(tag); });
}

void EntryMenus::addServicesMenu(QMenu *menu, const QStringList &paths)
{
    const KLVFileOpenTypes kinds = fileOpenTypesOf(paths);
    m_manager.refresh();
    QList<KLVAppIndexServiceItem> services;
    for (const KLVAppIndexDataRef &app : m_manager.appIndexesCache()->apps) {
        for (KLVAppIndexServiceItem service : app->applicableServices(kinds)) {
            // Each item is a copy stamped with its application, which the grouped icons below
            // reach through a weak reference.
            service.app = app;
            services << service;
        }
    }
    sortByTitle<KLVAppIndexServiceItem>(services,
                                        [](const KLVAppIndexServiceItem &service) { return service.menuTitle(); });
    // Stored even when empty, so onMenuService checks tags against this build's list and not an
    // older one.
    m_runServices = services;
    if (services.isEmpty())
        return;

    // A few services sit in the menu itself; more get a submenu, with icons.
    constexpr qsizetype inlineLimit = 3;
    // Example: three services sit in the menu itself; a fourth moves all of them into a Services
    // submenu.
    const bool grouped = services.size() > inlineLimit;
    QMenu *target = grouped ? menu->addMenu(tr("Services")) : menu;
    for (qsizetype tag = 0; tag < services.size(); ++tag) {
        QAction *item = target->addAction(literalMenuText(services[tag].menuTitle()));
        item->setData(int(tag));
        // The application may already be gone, in which case the item has no icon.
        if (const KLVAppIndexDataRef app = services[tag].app.lock(); grouped && app)
            item->setIcon(QIcon(app->iconImage().pixmap(menuIconSize)));
        connect(item, &QAction::triggered, this, [this, tag] { onMenuService(int(tag)); });
    }
}

void EntryMenus::openPrepared()
{
    const QStringList paths = m_selection.preparedPaths();
    // Made read-only before any application is started on them.
    protectOpenedCopies(paths);
    // Each file goes to the desktop's default application for its type, run
    // as Open With runs it (in a terminal when it asks for one); a file whose
    // default is not indexed goes to the desktop.
    for (const QString &path : paths) {
        const KLVAppIndexDataRef app = defaultApplicationOf(path);
        const std::optional<DesktopEntryAction> action
            = app ? ApplicationLaunch::applicationAction(app->path) : std::nullopt;
        // An indexed default whose entry yields no action also falls back to the desktop.
        if (action)
            runApplication(*action, {path});
        else
            KLVUtils::openFile(m_view, {path});
    }
}

KLVAppIndexDataRef EntryMenus::defaultApplicationOf(const QString &path) const
{
    const std::shared_ptr<const XdgMimeApps::Associations> associations = m_manager.associations();
    const std::optional<QString> defaultId = associations ? defaultApplicationId(path, *associations) : std::nullopt;
    if (!defaultId)
        return nullptr;
    const QList<KLVAppIndexDataRef> &apps = m_manager.appIndexesCache()->apps;
    const auto found = std::find_if(apps.cbegin(), apps.cend(), [&](const KLVAppIndexDataRef &app) {
        return app->identifier.toLower() == defaultId;
    });
    return found == apps.cend() ? nullptr : *found;
}

void EntryMenus::protectOpenedCopies(const QStringList &paths)
{
    for (const QString &path : paths)
        if (QFileInfo(path).isFile())
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
}

void EntryMenus::runApplication(const DesktopEntryAction &action, const QStringList &paths)
{
    // The closure captures the action by value, so calls queued for later hold their own copy.
    const auto run = [this, action](const QStringList &files) {
        if (KLVUtils::performServiceOnFiles(action, files))
            return;
        KLVUtils::alertInformative(m_view, tr("Open failed!"),
                                   action.terminal && !KLVUtils::terminalLauncher()
                                       ? tr("“%1” runs in a terminal, and no terminal was found.").arg(action.name)
                                       : tr("“%1” could not be started.").arg(action.name));
    };
    // An application that takes a list gets every file at once; others get
    // one file at a time, spaced so that each can start in its own pace.
    if (execFileArity(action.exec) != ExecFileArity::single) {
        run(paths);
        return;
    }
    for (qsizetype i = 0; i < paths.size(); ++i)
        Dispatch::toMainAfter(int(i) * openingIntervalMs, this, [run, path = paths[i]] { run({path}); });
}

void EntryMenus::onMenuOpenWithApp(int tag)
{
    const KLVAppIndexDataRef app
        = tag >= 0 && tag < m_openWithApps.size() ? m_openWithApps.at(tag) : m_openWithDefaultApp;
    if (app)
        openPreparedWithApp(app->path);
}

void EntryMenus::onMenuService(int tag)
{
    // Before any services menu has been built, m_runServices is empty and clicks do nothing.
    if (m_runServices && tag >= 0 && tag < m_runServices->size())
        ApplicationLaunch::performService(m_runServices->at(tag), m_selection.preparedPaths());
}

void EntryMenus::onShareItemClicked(const SharingService &service)
{
    if (const QStringList paths = m_selection.preparedPaths(); !paths.isEmpty())
        service.perform(paths);
}

void EntryMenus::openPreparedWithApp(const QString &entryPath)
{
    const QStringList paths = m_selection.preparedPaths();
    const std::optional<DesktopEntryAction> action = ApplicationLaunch::applicationAction(entryPath);
    // Nothing is made read-only unless there are files and the entry file yields an action.
    if (paths.isEmpty() || !action)
        return;
    protectOpenedCopies(paths);
    runApplication(*action, paths);
}

void EntryMenus::chooseOtherApplication()
{
    const QList<KLVArchiveNodeRef> selected = m_selection.selectedItems();
    // The panel is shown only over a visible window and for a non-empty selection.
    if (!m_view || !m_view->window()->isVisible() || selected.isEmpty())
        return;
    Presenter::OpenPanelRequest request;
    request.owner = m_view;
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    // The first applications folder is the fallback; the loop replaces it with the first one that
    // exists as a directory.
    request.directory = m_manager.appsFolders().value(0);
    for (const QString &folder : m_manager.appsFolders()) {
        if (QFileInfo(folder).isDir()) {
            request.directory = folder;
            break;
        }
    }
    // One item names the document (an unnamed one gives an empty name); more give their count.
    request.message = selected.size() < 2
        ? tr("Choose an application to open the document “%1”.").arg(selected.constFirst()->name().value_or(QString()))
        : tr("Choose an application to open the %1 items.").arg(selected.size());
    request.prompt = tr("Open");
    request.shouldEnable
        = [](const QString &path) { return QFileInfo(path).isDir() || path.endsWith(QStringLiteral(".desktop")); };
    // The QPointer drops the answer if this object is destroyed while the panel is open.
    Presenter::current().beginOpenPanel(request, [self = QPointer<EntryMenus>(this)](const QStringList &paths) {
        if (self)
            self->otherApplicationChosen(paths);
    });
}

void EntryMenus::otherApplicationChosen(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    // The chosen URLs are registered before the check below, so a non-entry file is registered
    // too.
    KLVSecurityScopedCache::shared().addURLs(urls);
    // Only an application's entry file can open anything.
    const QString &chosen = paths.constFirst();
    if (!chosen.endsWith(QStringLiteral(".desktop")))
        return;
    // The manager records the chosen application before the files are opened with it.
    m_manager.addSelectedApp(chosen);
    openPreparedWithApp(chosen);
}
