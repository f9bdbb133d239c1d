#pragma once

#include "DesktopEntryExec.h"
#include "KLVAppIndexData.h"
#include "KLVArchiveNode.h"
#include "SharingService.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class KLVAppManager;
class QAction;
class QMenu;
class QWidget;

// The menus an archive window offers for its prepared entries (the selection
// extracted into the preview folder): Open, Open With ▸ (the desktop's
// default application, the other applications that take every file, and
// Other...), Share ▸ and the services that take the files.
//
// Building a menu remembers the applications and services it lists; an item
// finds its application or service by its tag in those lists, and acts on the
// prepared paths of the moment, not those the menu was built from. Main
// thread only.
class EntryMenus : public QObject
{
    Q_OBJECT

public:
    // What the menus work on, read from the window when needed.
    struct Selection
    {
        // The prepared paths, in selection order.
        std::function<QStringList()> preparedPaths;
        // The entries they were prepared from.
        std::function<QList<KLVArchiveNodeRef>()> selectedItems;
    };

    // Tag of the Open With item of the default application.
    static constexpr int defaultApplicationTag = -1;
    // Delay between opening one file and the next with an application that
    // takes one file at a time.
    static constexpr int openingIntervalMs = 300;

    EntryMenus(QWidget *view, Selection selection, KLVAppManager &manager);

    // Open, Open With, the window's own actions on the entries (Extract…,
    // Remove), Share (when some sharing service takes the files) and the
    // services; empty for no prepared paths. The caller owns the menu.
    QMenu *buildContextMenu(QWidget *parent, const QList<QAction *> &entryActions = {});
    // Open, Open With and the services, for the More button.
    QMenu *buildOpenMenu(QWidget *parent);
    // The sharing services, for the Share button.
    QMenu *buildShareMenu(QWidget *parent);

    void addOpenWithMenu(QMenu *menu, const QStringList &paths);
    void addServicesMenu(QMenu *menu, const QStringList &paths);
    void addOpenWithAppItem(QMenu *menu, const KLVAppIndexDataRef &app, bool showVersion, int tag);

    // The lists the last menus were built with.
    const KLVAppIndexDataRef &openWithDefaultApp() const { return m_openWithDefaultApp; }
    const QList<KLVAppIndexDataRef> &openWithApps() const { return m_openWithApps; }
    const std::optional<QList<KLVAppIndexServiceItem>> &runServices() const { return m_runServices; }

    // The items' actions. Open and Open With hand over the prepared copies
    // read-only (protectOpenedCopies). Open runs each file's default
    // application for its type (for an empty file, the type its name says)
    // as runApplication does; a default that is not indexed, the desktop.
    void openPrepared();
    void onMenuOpenWithApp(int tag);
    void onMenuService(int tag);
    void onShareItemClicked(const SharingService &service);
    // Opens the prepared files with the application of the entry file, as
    // runApplication does.
    void openPreparedWithApp(const QString &entryPath);
    // Asks for an application's entry file in a panel over the window.
    void chooseOtherApplication();

private:
    // The prepared copies are the preview folder's, removed with the window:
    // made read-only (0444) before an application gets them, so that an
    // editor warns before a change is saved where it would be lost.
    static void protectOpenedCopies(const QStringList &paths);
    // The indexed application the desktop opens the file with by default;
    // none before a scan or when the default is not indexed.
    KLVAppIndexDataRef defaultApplicationOf(const QString &path) const;
    // Runs the application on the files: all in one start when its Exec line
    // takes a list, else one file every openingIntervalMs, starting now; in a
    // terminal when it asks for one. "Open failed!" says why one cannot start.
    void runApplication(const DesktopEntryAction &action, const QStringList &paths);
    // Open, Open With, Share when asked for, then the services: the context
    // menu and the More button's menu differ only by Share.
    QMenu *buildEntryMenu(QWidget *parent, bool withShare, const QList<QAction *> &entryActions = {});
    void otherApplicationChosen(const QStringList &paths);
    void addOpenItem(QMenu *menu);
    void addShareItems(QMenu *menu, const QList<SharingService> &services);

    QPointer<QWidget> m_view;
    Selection m_selection;
    KLVAppManager &m_manager;
    KLVAppIndexDataRef m_openWithDefaultApp;
    QList<KLVAppIndexDataRef> m_openWithApps;
    std::optional<QList<KLVAppIndexServiceItem>> m_runServices;
};
