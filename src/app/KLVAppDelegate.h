#pragma once

#include "KLVUpdateInfo.h"
#include "ServiceVerbs.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMainWindow;
class QMenu;
class QMenuBar;
class QWidget;
class KLVSecurityScopedCache;
class KLVStartWindowController;

// The program's one delegate: runs the launch steps, takes the files the
// desktop hands over (command line and second starts), the menu bar's actions
// and the start window's requests, and decides when the program quits.
//
// Main thread only. Every file operation takes absolute paths.
class KLVAppDelegate : public QObject
{
    Q_OBJECT

public:
    // Analytics categories of menu actions, service requests and updates.
    const QString TAG_MENU = QStringLiteral("Menu");
    const QString TAG_SERVICE = QStringLiteral("Service");
    const QString TAG_UPDATE = QStringLiteral("Update");

    // The delegate main() made; windows reach it here.
    static KLVAppDelegate *shared();

    // Where earlier runs that were killed may have left temporary files, for
    // the start's sweep: the preview folders' parent, the temporary folder,
    // the stores' folders, the folder updates are downloaded to, the recent
    // archives' folders (where rewrites work) and the folders jobs wrote into
    // lately.
    static QStringList leftoverFolders();

    // Volume access is asked of the bookmark cache (tests give their own).
    explicit KLVAppDelegate(KLVSecurityScopedCache &bookmarks, QObject *parent = nullptr);
    ~KLVAppDelegate() override;

    // True once files were handed over: the start window then no longer
    // appears on its own.
    bool fromService = false;
    // Requests waiting on a panel; the program does not quit while any is.
    qint64 delayTask() const { return m_delayTask; }
    void raiseDelayTask();
    void lowerDelayTask();

    // The launch steps; the start window follows after 0.5 s unless files
    // arrive first.
    void finishLaunching();
    // Files handed over by the desktop or a second start.
    void openFiles(const QStringList &paths);
    // A service the desktop asked for with a verb: its window for the files,
    // or its choose panel when there are none.
    void performService(ServiceVerb verb, const QStringList &paths);

    // The last successful reply of an update check; the archive windows'
    // note bars read it through ShellHooks::updateInfo.
    std::optional<KLVUpdateInfo> _updateInfo;
    // Asks for the latest version; silent unless a newer one exists, or the
    // person asked (Help > Check for Updates...).
    void checkUpdate(bool manual);

    // Menu bar actions.
    void onAboutClicked();
    void onLicensesClicked();
    void onCheckNewVersionClicked();
    void onOpenArchiveClicked();
    void onCreateArchiveClicked();
    void onEncryptFilesClicked();
    void onDecryptFilesClicked();
    void onShowStartClicked();
    void onFeedbackClicked();
    void onSettingsClicked();
    void onClearRecents();

    // The start window: created on first show, then kept for the run. Not in
    // front, it is shown without taking the focus.
    void showStart(bool inFront = true);
    // Shows the start window unless files were handed over.
    void showStartWindow();

    // The recent files, in every window's Open Recent menu.
    void reloadRecentMenu(const QStringList &paths);
    void openRecentFile(const QString &path);
    void clearRecents();

    // Choose panels, window-modal in the owner when one is given.
    void chooseArchivesToOpen(QWidget *owner = nullptr);
    void chooseFilesToCompress(QWidget *owner = nullptr);
    void chooseArchivesToExtract();
    void chooseFilesToEncrypt(QWidget *owner = nullptr);
    void chooseFilesToDecrypt(QWidget *owner = nullptr);

    // Whether the running user may write into the folder; tests replace it.
    std::function<bool(const QString &folder)> isWritableFolder;

    // The compress window for the files, once their folder may be written
    // (or another folder was chosen).
    void compressFiles(const QStringList &paths);
    // The encrypt or decrypt window for the files, once the folder of each
    // may be written; the person is told when one still may not.
    void encryptFiles(const QStringList &paths);
    void decryptFiles(const QStringList &paths);

    // The extract window for the archives (one entry per volume set), into
    // their common folder once it may be written (or another folder chosen).
    void decompressFiles(const QStringList &paths);

    // Records the archive among the recent files and opens it in a window,
    // asking for the folder of a volume set that cannot all be read.
    void openAndRecordRecent(const QString &path);
    void openArchive(const QString &path);

    // The menu bar every archive window carries.
    QMenuBar *createMenuBar(QMainWindow *window);

    // Ends the program as a person's Quit does: every window closes (a
    // window running a job cancels it), and the program quits once every
    // job has ended and cleaned up (see quitIfIdle).
    void terminate();
    // A person's Quit (Ctrl+Q in any window, File > Quit): while a job runs,
    // asks over the window whether to cancel it and quit; then terminates.
    void quitAsked(QWidget *window);

    // What quitting does: the application quits once the last change to the
    // saved passwords is stored, unless a test replaces it.
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }

signals:
    // The program has decided to quit: nothing it is handed now would be served.
    void quitting();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void activate();
    // What a choose panel gave is remembered in the bookmark cache.
    void rememberChosen(const QStringList &paths);
    // A panel for files, and folders when foldersToo; what was chosen goes to
    // then. The program stays while it is open.
    void chooseFiles(QWidget *owner, const QString &message, const QString &prompt, bool foldersToo,
                     std::function<void(const QStringList &)> then);
    // Shows a new window of the class for the files when their folder may be
    // written; failedMessage tells the person when it may not.
    template<typename Window> void showFileCryptoWindow(const QStringList &paths, const QString &failedMessage);
    void showArchiveWindow(const QString &path);
    void askForVolumeFolder(const QString &path);
    void fillRecentMenu(QMenu *menu, const QStringList &paths);
    // The quit rule: quits once no job is pending (PendingWork), and no
    // window is shown and no request waits, unless terminate() was asked.
    void scheduleQuitCheck();
    void quitIfIdle();

    KLVSecurityScopedCache &m_bookmarks;
    qint64 m_delayTask = 0;
    QPointer<KLVStartWindowController> m_startWindow;
    QStringList m_recentPaths;
    QList<QPointer<QMenu>> m_recentMenus;
    std::function<void()> m_quit;
    bool m_terminating = false;
    // The question of quitAsked is up: another Ctrl+Q asks nothing more.
    bool m_askingToQuit = false;
};
