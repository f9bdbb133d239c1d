/*
 * Central application object. It registers itself as the one shared delegate and as an
 * application-wide event filter, points the ShellHooks and PendingWork callbacks at itself, and
 * starts the background services in finishLaunching. Menu clicks, service verbs and opened files
 * lead through open panels and KLVEnsureWritable to the compress, decompress, encrypt, decrypt and
 * archive windows. The program does not end with its last window; instead, closes, hides, idle
 * work and drops of the m_delayTask counter schedule quitIfIdle. That check quits once no work is
 * pending, nothing holds the counter up and no window shows. Every raiseDelayTask is paired with a
 * lowerDelayTask, done by scope guards in the callbacks.
 */
#include "KLVAppDelegate.h"

#include "DesktopActions.h"
#include "KLVAboutWindowController.h"
#include "KLVAlerts.h"
#include "KLVAnalytics.h"
#include "KLVAppManager.h"
#include "KLVAppUpdateWindowController.h"
#include "KLVArchive.h"
#include "KLVArchiveViewController.h"
#include "KLVArchiveWindowController.h"
#include "KLVBrimothNewsCenter.h"
#include "KLVCompressWindowController.h"
#include "KLVConf.h"
#include "KLVDataCenter.h"
#include "KLVDecompressWindowController.h"
#include "KLVDecryptWindowController.h"
#include "KLVEncryptWindowController.h"
#include "KLVEnsureWritable.h"
#include "KLVFeedbackWindowController.h"
#include "KLVLicensesWindowController.h"
#include "KLVProgressViewController.h"
#include "KLVSecurityScopedCache.h"
#include "KLVSettingsWindowController.h"
#include "KLVStartWindowController.h"
#include "KLVUpdateCheck.h"
#include "LocalNames.h"
#include "MenuTexts.h"
#include "MultiVolumeNames.h"
#include "NotificationCenter.h"
#include "OnlineServices.h"
#include "OperationPaths.h"
#include "PathHelpers.h"
#include "PendingWork.h"
#include "Presenter.h"
#include "SecretStore.h"
#include "SettingsStore.h"
#include "ShellHooks.h"
#include "SizesAndNames.h"
#include "VolumePaths.h"
#include "WorkRecord.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

// Set by the constructor and cleared by the destructor; the constructor's assert allows only one
// delegate at a time.
KLVAppDelegate *sharedDelegate = nullptr;

// The start window follows this long after launch unless files arrive first.
constexpr int startWindowDelayMs = 500;

// The folder list is built on the calling thread. Only WorkRecord::sweepEnded runs through
// Dispatch::global, with its own copy of the list captured by value.
void sweepLeftovers()
{
    const QStringList folders = KLVAppDelegate::leftoverFolders();
    // A folder on a slow or gone disk holds up a worker, never the window.
    Dispatch::global([folders] { WorkRecord::sweepEnded(folders); });
}

} // namespace

// Lists the fixed locations plus the folder of each recent file and every work folder. The set
// drops duplicates, so a recent file in the temp folder adds nothing; the order of the returned
// list is not defined.
QStringList KLVAppDelegate::leftoverFolders()
{
    QSet<QString> folders {KLVArchive::previewFolderParent(), QDir::tempPath(), SettingsStore::folderPath(),
                           KLVConf::applicationSupportPath(), KLVAppUpdateWindowController::downloadsFolder()};
    for (const QString &recent : KLVConf::recentFiles())
        folders.insert(QFileInfo(recent).absolutePath());
    for (const QString &folder : KLVConf::workFolders())
        folders.insert(folder);
    return folders.values();
}

KLVAppDelegate *KLVAppDelegate::shared()
{
    return sharedDelegate;
}

// m_quit does not quit at once: it leaves QCoreApplication::quit to SecretStore's whenSettled
// callback.
KLVAppDelegate::KLVAppDelegate(KLVSecurityScopedCache &bookmarks, QObject *parent)
    : QObject(parent)
    , m_bookmarks(bookmarks)
    , m_quit([] { SecretStore::instance().whenSettled(qApp, [] { QCoreApplication::quit(); }); })
{
    // Kept as a replaceable member so that showFileCryptoWindow and KLVEnsureWritable judge
    // writability with the same function.
    isWritableFolder = [](const QString &folder) { return QFileInfo(folder).isWritable(); };
    Q_ASSERT(!sharedDelegate);
    sharedDelegate = this;
    // The program decides itself when the last window closing ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Filtering the whole application lets eventFilter see every key press, and the close or hide
    // of every window.
    qApp->installEventFilter(this);
    // The hook yields null until an update check has stored its information in _updateInfo.
    ShellHooks::shared().updateInfo = [this] { return _updateInfo ? &*_updateInfo : nullptr; };
    ShellHooks::shared().terminate = [this] { terminate(); };
    ShellHooks::shared().quit = [this](QWidget *window) { quitAsked(window); };
    // Whenever PendingWork reports idle, the program checks whether it may end.
    PendingWork::setIdleHandler([this] { scheduleQuitCheck(); });
    ShellHooks::shared().showSettings = [](const QString &pageIdentifier) {
        KLVSettingsWindowController *settings = KLVSettingsWindowController::show();
        if (!pageIdentifier.isEmpty())
            settings->selectPage(pageIdentifier);
    };
    // Turning the recent-files list off has emptied it.
    NotificationCenter::instance().observe(Notifications::recentFilesCleared, this,
                                           [this](const QVariant &) { reloadRecentMenu({}); });
}

KLVAppDelegate::~KLVAppDelegate()
{
    // Every hook that captures this is reset here, so nothing calls into a destroyed delegate.
    PendingWork::setIdleHandler(nullptr);
    ShellHooks::shared().updateInfo = nullptr;
    ShellHooks::shared().terminate = nullptr;
    ShellHooks::shared().quit = nullptr;
    sharedDelegate = nullptr;
}

void KLVAppDelegate::raiseDelayTask()
{
    // m_delayTask counts open panels and checks that keep the program alive while no window shows.
    ++m_delayTask;
}

void KLVAppDelegate::lowerDelayTask()
{
    // Only the drop to zero schedules a check; for example, a panel cancelled while no window is
    // open lowers 1 to 0 and ends the program.
    if (--m_delayTask == 0)
        scheduleQuitCheck();
}

void KLVAppDelegate::finishLaunching()
{
    KLVConf::applyAppearance(SettingsStore::standard().value(KLVConf::Keys::appearanceId).toLongLong());
    KLVAnalytics::shared().start();
    KLVDataCenter::shared().start();
    KLVAppManager::shared().start();
    // News about an application already installed is not offered. Items name
    // applications by identifier; a desktop ID is one with ".desktop" added.
    KLVBrimothNewsCenter::shared().installedApplicationIdentifiers = [] {
        QSet<QString> identifiers;
        if (const auto index = KLVAppManager::shared().appIndexesCache()) {
            for (const KLVAppIndexDataRef &app : index->apps) {
                identifiers.insert(app->identifier);
                if (app->identifier.endsWith(QLatin1String(".desktop")))
                    identifiers.insert(app->identifier.chopped(8));
            }
        }
        return identifiers;
    };
    KLVBrimothNewsCenter::shared().fetch();
    // The file manager offers encryption exactly when the start window shows it.
    KLVSharedConf::settings_finder_ex_context_menu_show_encrypt.setValue(
        KLVConf::settings_start_window_expanded.value());
    // The delay gives files opened at launch time to set fromService, which keeps the start window
    // away.
    QTimer::singleShot(startWindowDelayMs, this, &KLVAppDelegate::showStartWindow);
    // An automatic check; its second callback may also bring up the start window.
    checkUpdate(false);
    reloadRecentMenu(KLVConf::recentFiles());
    sweepLeftovers();
}

void KLVAppDelegate::openFiles(const QStringList &paths)
{
    // If grouping leaves no set, nothing opens and fromService stays unchanged, so the delayed
    // start window can still appear.
    const QStringList sets = KLVUtils::groupVolumes(paths);
    if (sets.isEmpty())
        return;
    for (const QString &path : sets)
        openAndRecordRecent(path);
    fromService = true;
}

void KLVAppDelegate::performService(ServiceVerb verb, const QStringList &paths)
{
    // Set before anything else, so the delayed start window is not shown once a verb has been
    // given.
    fromService = true;
    switch (verb) {
    case ServiceVerb::compress:
        KLVAnalytics::shared().event(TAG_SERVICE, QStringLiteral("compress files"), QString());
        // With no files the verb opens a panel to ask for them; the other three verbs follow the
        // same pattern.
        if (paths.isEmpty())
            chooseFilesToCompress();
        else
            compressFiles(paths);
        return;
    case ServiceVerb::extract:
        KLVAnalytics::shared().event(TAG_SERVICE, QStringLiteral("decompress files"), QString());
        if (paths.isEmpty())
            chooseArchivesToExtract();
        else
            decompressFiles(paths);
        return;
    case ServiceVerb::encrypt:
        KLVAnalytics::shared().event(TAG_SERVICE, QStringLiteral("encrypt files"), QString());
        if (paths.isEmpty())
            chooseFilesToEncrypt();
        else
            encryptFiles(paths);
        return;
    case ServiceVerb::decrypt:
        KLVAnalytics::shared().event(TAG_SERVICE, QStringLiteral("decrypt files"), QString());
        if (paths.isEmpty())
            chooseFilesToDecrypt();
        else
            decryptFiles(paths);
        return;
    }
}

void KLVAppDelegate::onCreateArchiveClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("create archive clicked"), QString());
    chooseFilesToCompress();
}

void KLVAppDelegate::onEncryptFilesClicked()
{
    // The event is spelled as the reports have always had it.
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("encrpyt files clicked"), QString());
    chooseFilesToEncrypt();
}

void KLVAppDelegate::onDecryptFilesClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("decrypt files clicked"), QString());
    chooseFilesToDecrypt();
}

// Opens a multi-selection panel and passes any non-empty choice to then, after the choice has been
// remembered in the bookmark cache.
void KLVAppDelegate::chooseFiles(QWidget *owner, const QString &message, const QString &prompt, bool foldersToo,
                                 std::function<void(const QStringList &)> then)
{
    activate();
    Presenter::OpenPanelRequest request;
    request.owner = owner;
    request.message = message;
    request.prompt = prompt;
    request.canChooseFiles = true;
    request.canChooseDirectories = foldersToo;
    request.allowsMultipleSelection = true;
    // The program stays while the panel is open, also when no window is.
    raiseDelayTask();
    Presenter::current().beginOpenPanel(request, [this, then = std::move(then)](const QStringList &chosen) {
        const auto lower = qScopeGuard([this] { lowerDelayTask(); });
        if (chosen.isEmpty())
            return;
        rememberChosen(chosen);
        then(chosen);
    });
}

void KLVAppDelegate::chooseFilesToCompress(QWidget *owner)
{
    chooseFiles(owner, tr("Select files to create an archive"), tr("Choose"), true,
                [this](const QStringList &chosen) { compressFiles(chosen); });
}

void KLVAppDelegate::chooseFilesToEncrypt(QWidget *owner)
{
    chooseFiles(owner, tr("Select files to encrypt"), tr("Encrypt"), true,
                [this](const QStringList &chosen) { encryptFiles(chosen); });
}

void KLVAppDelegate::chooseFilesToDecrypt(QWidget *owner)
{
    chooseFiles(owner, tr("Select files to decrypt"), tr("Decrypt"), true,
                [this](const QStringList &chosen) { decryptFiles(chosen); });
}

void KLVAppDelegate::compressFiles(const QStringList &paths)
{
    activate();
    raiseDelayTask();
    // The callback receives the folder to write into, or nothing if none was granted. The window
    // is only created in the first case, with trailing slashes stripped from its destination.
    KLVEnsureWritable(KLVUtils::commonParentPath(paths), true, [this, paths](const std::optional<QString> &folder) {
        const auto lower = qScopeGuard([this] { lowerDelayTask(); });
        if (!folder)
            return;
        auto *window = new KLVCompressWindowController;
        window->files = paths;
        window->toPath = withoutTrailingSlashes(*folder);
        window->showWindow();
    }).run();
}

void KLVAppDelegate::decompressFiles(const QStringList &paths)
{
    activate();
    const QStringList sets = KLVUtils::groupVolumes(paths);
    // Returning before raiseDelayTask leaves the counter balanced when no set remains.
    if (sets.isEmpty())
        return;
    raiseDelayTask();
    KLVEnsureWritable(KLVUtils::commonParentPath(sets), true, [this, sets](const std::optional<QString> &folder) {
        const auto lower = qScopeGuard([this] { lowerDelayTask(); });
        if (!folder)
            return;
        auto *window = new KLVDecompressWindowController;
        window->files = sets;
        window->toPath = withoutTrailingSlashes(*folder);
        window->showWindow();
    }).run();
}

void KLVAppDelegate::checkUpdate(bool manual)
{
    // The first callback stores the found update information; the second shows the start window.
    KLVUpdateCheck::start(manual, this,
                          {[this](const KLVUpdateInfo &info) { _updateInfo = info; }, [this] { showStartWindow(); }});
}

void KLVAppDelegate::onAboutClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("about clicked"), QString());
    KLVAboutWindowController::show();
}

void KLVAppDelegate::onLicensesClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("licenses clicked"), QString());
    KLVLicensesWindowController::show();
}

void KLVAppDelegate::onCheckNewVersionClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("update clicked"), QString());
    checkUpdate(true);
}

template<typename Window>
void KLVAppDelegate::showFileCryptoWindow(const QStringList &paths, const QString &failedMessage)
{
    activate();
    // The files are converted in place: each one's own folder takes its new
    // form, whatever their common parent allows.
    const auto readonly = std::find_if(paths.cbegin(), paths.cend(), [this](const QString &path) {
        return !isWritableFolder(QFileInfo(path).absolutePath());
    });
    if (readonly == paths.cend()) {
        auto *window = new Window;
        window->files = paths;
        window->showWindow();
        return;
    }
    const QString folder = QFileInfo(*readonly).absolutePath();
    raiseDelayTask();
    KLVEnsureWritable(
        folder, false,
        [this, paths, folder, failedMessage](const std::optional<QString> &granted) {
            const auto lower = qScopeGuard([this] { lowerDelayTask(); });
            // Writability is checked again rather than trusting granted. If the folder is now
            // writable, the recursion checks the remaining folders; files in two read-only folders
            // take two rounds. If access was granted but the folder is still read-only, an alert
            // is shown. If nothing was granted, the method does nothing.
            if (isWritableFolder(folder))
                showFileCryptoWindow<Window>(paths, failedMessage);
            else if (granted)
                KLVUtils::alertInformative(nullptr, failedMessage,
                                           tr("“%1” is readonly.").arg(QFileInfo(folder).fileName()));
        },
        isWritableFolder)
        .run();
}

void KLVAppDelegate::encryptFiles(const QStringList &paths)
{
    showFileCryptoWindow<KLVEncryptWindowController>(paths, tr("Encryption failed!"));
}

void KLVAppDelegate::decryptFiles(const QStringList &paths)
{
    showFileCryptoWindow<KLVDecryptWindowController>(paths, tr("Decryption failed!"));
}

void KLVAppDelegate::onOpenArchiveClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("open archive clicked"), QString());
    chooseArchivesToOpen();
}

void KLVAppDelegate::onShowStartClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("show start clicked"), QString());
    showStart();
}

void KLVAppDelegate::onFeedbackClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("feedback clicked"), QString());
    // The window offers every way this build has: chat group, channel, mail.
    (new KLVFeedbackWindowController)->showWindow();
}

void KLVAppDelegate::onSettingsClicked()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("settings clicked"), QString());
    KLVSettingsWindowController::show();
}

void KLVAppDelegate::onClearRecents()
{
    clearRecents();
}

void KLVAppDelegate::showStart(bool inFront)
{
    // A closed start window is gone; the next one opens where it was left.
    if (!m_startWindow)
        m_startWindow = new KLVStartWindowController();
    // When inFront is false, the start window appears without taking focus.
    m_startWindow->setAttribute(Qt::WA_ShowWithoutActivating, !inFront);
    m_startWindow->showWindow();
}

void KLVAppDelegate::showStartWindow()
{
    // Skipped when files came in from a verb or an open request, or when the start window is
    // already showing.
    if (fromService || (m_startWindow && m_startWindow->isVisible()))
        return;
    // At launch the start window comes up behind the windows already shown
    // for the person (the update prompt), which keep the front.
    QList<QWidget *> shown;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // Only plain top-level windows count as already shown, so dialogs and popups do not push
        // the start window back.
        if (window->isVisible() && window->windowType() == Qt::Window)
            shown << window;
    }
    showStart(shown.isEmpty());
    for (QWidget *window : std::as_const(shown))
        window->raise();
}

void KLVAppDelegate::reloadRecentMenu(const QStringList &paths)
{
    // Stored so that menu bars built later by createMenuBar start with the current list.
    m_recentPaths = paths;
    // Entries become null when their window's menu was destroyed; they are dropped before
    // refilling.
    m_recentMenus.removeAll(nullptr);
    for (const QPointer<QMenu> &menu : std::as_const(m_recentMenus))
        fillRecentMenu(menu, paths);
}

void KLVAppDelegate::fillRecentMenu(QMenu *menu, const QStringList &paths)
{
    // Old entries are removed before rebuilding. The Clear item is always added, and it is
    // disabled when the list is empty.
    menu->clear();
    for (const QString &path : paths) {
        // The full path is the title and names the file to open.
        QAction *item = menu->addAction(literalMenuText(path));
        connect(item, &QAction::triggered, this, [this, path] {
            KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("open recent clicked"), QString());
            openRecentFile(path);
        });
    }
    if (!paths.isEmpty())
        menu->addSeparator();
    QAction *clear = menu->addAction(tr("Clear"), this, &KLVAppDelegate::onClearRecents);
    clear->setEnabled(!paths.isEmpty());
}

void KLVAppDelegate::openRecentFile(const QString &path)
{
    // A missing file is reported first. An existing file the bookmark cache cannot reach gets the
    // second, longer alert.
    if (!LocalNames::fileStatus(path)) {
        KLVUtils::alertInformative(nullptr, tr("Open failed!"), tr("The file does not exist."));
        return;
    }
    if (m_bookmarks.canAccess(path)) {
        openAndRecordRecent(path);
        return;
    }
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("open recent failed"), QString());
    KLVUtils::alertInformative(nullptr, tr("Open failed!"),
                               tr("The file does not exist, or access permission denied. Please reselect!"));
}

void KLVAppDelegate::clearRecents()
{
    KLVAnalytics::shared().event(TAG_MENU, QStringLiteral("clear recent clicked"), QString());
    // Empties the stored list before rebuilding the menus from nothing.
    SettingsStore::standard().setValue(KLVConf::Keys::recentFiles, QStringList());
    reloadRecentMenu({});
}

void KLVAppDelegate::chooseArchivesToOpen(QWidget *owner)
{
    activate();
    Presenter::OpenPanelRequest request;
    request.owner = owner;
    request.message = tr("Open an archive file");
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = true;
    // Unlike chooseFiles, this raises no delay task and offers files only.
    Presenter::current().beginOpenPanel(request, [this](const QStringList &chosen) {
        if (chosen.isEmpty())
            return;
        rememberChosen(chosen);
        for (const QString &path : KLVUtils::groupVolumes(chosen))
            openAndRecordRecent(path);
    });
}

void KLVAppDelegate::chooseArchivesToExtract()
{
    chooseFiles(nullptr, tr("Select archives to extract"), tr("Extract"), false,
                [this](const QStringList &chosen) { decompressFiles(chosen); });
}

void KLVAppDelegate::rememberChosen(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    // Recording the chosen URLs lets canAccess succeed for them later, for example when they are
    // reopened from the recent menu.
    m_bookmarks.addURLs(urls);
}

void KLVAppDelegate::openAndRecordRecent(const QString &path)
{
    activate();
    // The file is recorded as recent before opening, whichever window follows.
    reloadRecentMenu(KLVConf::addRecentFile(path));
    const QString extension = lowercasedExtension(path);
    // For example, "b.zip" goes through openArchive and its volume check. A name that
    // stripVolumeSuffix changes also goes there, while other types open their window directly.
    if (extension == QLatin1String("zip") || extension == QLatin1String("rar") || stripVolumeSuffix(path) != path)
        openArchive(path);
    else
        showArchiveWindow(path);
}

void KLVAppDelegate::openArchive(const QString &path)
{
    const QStringList volumes = multiVolumePaths(path);
    const bool allReadable = std::all_of(volumes.cbegin(), volumes.cend(),
                                         [this](const QString &volume) { return m_bookmarks.canAccess(volume); });
    // A single volume, or volumes that are all accessible, open at once; otherwise the person is
    // asked for their folder.
    if (volumes.size() <= 1 || allReadable)
        showArchiveWindow(path);
    else
        askForVolumeFolder(path);
}

void KLVAppDelegate::askForVolumeFolder(const QString &path)
{
    const QString fileName = lastComponent(QLatin1Char('/'), path);
    Presenter::OpenPanelRequest request;
    // The panel starts in the folder of the archive itself.
    request.directory = deletingLastComponent(QLatin1Char('/'), true, path);
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.allowsMultipleSelection = false;
    request.message = tr("Please select the folder of Multi-volume files.(Contains file: %1)").arg(fileName);
    request.prompt = tr("Choose");
    raiseDelayTask();
    Presenter::current().beginOpenPanel(request, [this, path, fileName](const QStringList &chosen) {
        const auto lower = qScopeGuard([this] { lowerDelayTask(); });
        if (chosen.isEmpty())
            return;
        // The chosen folder is bookmarked before the check, so a retry can use the access it
        // grants.
        m_bookmarks.addURLs({QUrl::fromLocalFile(chosen.first())});
        // The chosen folder must contain the archive. If it does not, Retry goes back through
        // openArchive, which checks all volumes again.
        if (pathContains(chosen.first(), true, path)) {
            showArchiveWindow(path);
            return;
        }
        const int answer
            = KLVUtils::runAlert(nullptr, tr("You chosed wrong folder!"),
                                 tr("Please select the folder of Multi-volume files.\nContains: %1").arg(fileName),
                                 Presenter::AlertStyle::warning, {tr("Retry"), tr("Cancel")});
        if (answer == Presenter::firstButtonResponse)
            openArchive(path);
    });
}

void KLVAppDelegate::showArchiveWindow(const QString &path)
{
    auto *window = new KLVArchiveWindowController(path);
    // Each archive window gets its own menu bar, tied into the recent-menu updates.
    window->setMenuBar(createMenuBar(window));
    window->showWindow();
}

QMenuBar *KLVAppDelegate::createMenuBar(QMainWindow *window)
{
    auto *bar = new QMenuBar(window);

    QMenu *file = bar->addMenu(tr("&File"));
    QAction *open = file->addAction(tr("&Open Archive..."), this, &KLVAppDelegate::onOpenArchiveClicked);
    open->setShortcut(QKeySequence::Open);
    file->addAction(tr("Create &Archive..."), this, &KLVAppDelegate::onCreateArchiveClicked);
    file->addAction(tr("&Encrypt Files..."), this, &KLVAppDelegate::onEncryptFilesClicked);
    file->addAction(tr("&Decrypt Files..."), this, &KLVAppDelegate::onDecryptFilesClicked);
    QMenu *recent = file->addMenu(tr("Open &Recent"));
    // Registering the submenu lets reloadRecentMenu refill it later; the entry is dropped once its
    // menu is destroyed.
    m_recentMenus.append(recent);
    fillRecentMenu(recent, m_recentPaths);
    file->addSeparator();
    file->addAction(tr("Show &Start Window"), this, &KLVAppDelegate::onShowStartClicked);
    QAction *settings = file->addAction(tr("Se&ttings..."), this, &KLVAppDelegate::onSettingsClicked);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    QAction *close = file->addAction(tr("&Close"), window, &QWidget::close);
    close->setShortcut(QKeySequence::Close);
    // The window's own Ctrl+Q, shown in its menu.
    if (auto *controller = qobject_cast<KLVWindowController *>(window))
        file->addAction(controller->quitAction());

    // The Edit menu is built only for archive windows, from the actions their view controller
    // already owns.
    if (auto *archiveWindow = qobject_cast<KLVArchiveWindowController *>(window)) {
        QMenu *edit = bar->addMenu(tr("&Edit"));
        const KLVArchiveViewController::ArchiveActions &actions = archiveWindow->viewController()->archiveActions();
        edit->addActions({actions.add, actions.extract, actions.extractAll, actions.remove});
        edit->addSeparator();
        QAction *find
            = edit->addAction(tr("Find"), archiveWindow->viewController(), &KLVArchiveViewController::startSearch);
        find->setShortcut(QKeySequence::Find);
    }

    QMenu *help = bar->addMenu(tr("&Help"));
    help->addAction(tr("About Pelkor"), this, &KLVAppDelegate::onAboutClicked);
    help->addAction(tr("Licenses"), this, &KLVAppDelegate::onLicensesClicked);
    // The separator is added only when at least one of the optional items below follows it.
    if (OnlineServices::updateCheckAvailable() || KLVFeedbackWindowController::isAvailable())
        help->addSeparator();
    if (OnlineServices::updateCheckAvailable())
        help->addAction(tr("Check for Updates..."), this, &KLVAppDelegate::onCheckNewVersionClicked);
    if (KLVFeedbackWindowController::isAvailable())
        help->addAction(tr("Feedback"), this, &KLVAppDelegate::onFeedbackClicked);
    return bar;
}

void KLVAppDelegate::activate()
{
    if (QWidget *window = QApplication::activeWindow()) {
        window->raise();
        window->activateWindow();
    }
}

bool KLVAppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Ctrl+Q that no window's Quit took: a window under a sheet or an alert
    // (whose own shortcuts are blocked), or one without a menu. Likewise
    // Ctrl+, in a window without a menu (a compress window on its own),
    // unless a sheet or an alert is waiting for an answer.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto *press = static_cast<QKeyEvent *>(event);
        // Keypad is the only extra modifier allowed, so Ctrl+Shift+Q or Ctrl+Alt+Q are not
        // matched.
        const bool control = (press->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
        if (control && press->key() == Qt::Key_Q) {
            quitAsked(static_cast<QWidget *>(watched)->window());
            // Returning true keeps the key from reaching any other handler.
            return true;
        }
        if (control && press->key() == Qt::Key_Comma && !QApplication::activeModalWidget()) {
            onSettingsClicked();
            return true;
        }
    }
    // Any top-level window that closes or hides may have been the last one.
    if ((event->type() == QEvent::Close || event->type() == QEvent::Hide) && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->isWindow())
        scheduleQuitCheck();
    return QObject::eventFilter(watched, event);
}

void KLVAppDelegate::scheduleQuitCheck()
{
    // Deferred, so that a completion that opens a window shows it first.
    QTimer::singleShot(0, this, &KLVAppDelegate::quitIfIdle);
}

void KLVAppDelegate::terminate()
{
    // Set first, so that quitIfIdle ends the program instead of looking at windows and the delay
    // counter.
    m_terminating = true;
    // Before the windows close: a sheet that waits for its job to end
    // refuses to close, and would leave the windows after it open with their
    // jobs running.
    KLVProgressViewController::cancelAllJobs();
    QApplication::closeAllWindows();
    scheduleQuitCheck();
}

void KLVAppDelegate::quitAsked(QWidget *window)
{
    // A Ctrl+Q pressed while the alert is open does not open a second alert.
    if (m_askingToQuit)
        return;
    // Once quitting, a job that still runs is only cleaning up.
    if (!m_terminating && PendingWork::count() > 0) {
        m_askingToQuit = true;
        constexpr int cancelResponse = Presenter::firstButtonResponse;
        const int answer
            = KLVUtils::runAlert(window, tr("A job is running. Quit and cancel it?"), QString(),
                                 Presenter::AlertStyle::warning, {tr("Cancel"), tr("Quit")}, QString(), cancelResponse);
        m_askingToQuit = false;
        // The buttons are Cancel then Quit, so only cancelResponse + 1 means Quit; any other
        // answer keeps the program running.
        if (answer != cancelResponse + 1)
            return;
    }
    terminate();
}

void KLVAppDelegate::quitIfIdle()
{
    // Windows may be gone already: their jobs still clean up what they wrote.
    if (PendingWork::count() > 0)
        return;
    if (m_terminating) {
        emit quitting();
        m_quit();
        return;
    }
    if (m_delayTask > 0)
        return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Visible popups and tooltips do not count as windows that keep the program running.
    const bool anyShown = std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *widget) {
        return widget->isVisible() && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip;
    });
    if (!anyShown) {
        // quitting is emitted before m_quit, which itself waits on SecretStore before quitting.
        emit quitting();
        m_quit();
    }
}
