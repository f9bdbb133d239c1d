// The Permissions page: the folders the person granted, added through a
// folder panel and removed by selection.
#include "KLVSettingsWindowController.h"

#include "KLVDataCenter.h"
#include "KLVSecurityScopedCache.h"
#include "Presenter.h"

#include "ui_KLVSettingsWindowController.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QUrl>

namespace {

// What the file system calls the root folder: its volume's name, else "/".
QString rootFolderName()
{
    // Takes the first volume whose root is "/" and that has a name; a nameless root volume falls
    // through to "/".
    for (const KLVVolume &volume : KLVDataCenter::shared().fileVolumes()) {
        if (volume.root() == u"/" && !volume.name().isEmpty())
            return volume.name();
    }
    return QStringLiteral("/");
}

} // namespace

void KLVSettingsWindowController::connectPermissionsPage()
{
    connect(ui->permissionAddButton, &QAbstractButton::clicked, this,
            &KLVSettingsWindowController::addPermissionFolder);
    connect(ui->permissionRemoveButton, &QAbstractButton::clicked, this,
            &KLVSettingsWindowController::onPermissionRemoveClicked);
}

void KLVSettingsWindowController::updatePermissions()
{
    // Kept so onPermissionRemoveClicked can map a selected row back to its path, as rows follow
    // this list's order.
    m_grantedPaths = KLVSecurityScopedCache::shared().grantedPaths();
    QTableWidget *table = ui->permissionTableView;
    // clearContents deletes the old cells but keeps the rows, and setRowCount then sizes the table
    // to the list; three paths give rows 0 to 2.
    table->clearContents();
    table->setRowCount(int(m_grantedPaths.size()));
    const QFileIconProvider icons;
    for (int row = 0; row < m_grantedPaths.size(); ++row) {
        const QString &path = m_grantedPaths[row];
        // The root is labelled by its volume name, while the tooltip always shows the real path.
        auto *cell = new QTableWidgetItem(icons.icon(QFileInfo(path)), path == u"/" ? rootFolderName() : path);
        cell->setToolTip(path);
        table->setItem(row, 0, cell);
    }
}

void KLVSettingsWindowController::addPermissionFolder()
{
    Presenter::OpenPanelRequest panel;
    panel.owner = this;
    panel.prompt = tr("Authorize");
    panel.directory = QStringLiteral("/");
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.canCreateDirectories = false;
    panel.allowsMultipleSelection = false;
    // The QPointer lets the callback tell whether the window was destroyed before the panel
    // returned; an empty list means nothing was chosen.
    Presenter::current().beginOpenPanel(panel, [window = QPointer(this)](const QStringList &paths) {
        if (paths.isEmpty())
            return;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        // The grant holds even when the window closed meanwhile.
        KLVSecurityScopedCache::shared().addURLs(urls);
        if (window)
            window->updatePermissions();
    });
}

void KLVSettingsWindowController::onPermissionRemoveClicked()
{
    QList<int> rows;
    for (const QModelIndex &index : ui->permissionTableView->selectionModel()->selectedRows())
        rows << index.row();
    if (rows.isEmpty())
        return;
    // selectedRows follows selection order, so sorting passes the paths in table order.
    std::sort(rows.begin(), rows.end());
    QStringList paths;
    for (const int row : std::as_const(rows))
        paths << m_grantedPaths.value(row);
    KLVSecurityScopedCache::shared().removePaths(paths);
    // Re-read from the cache so the table shows what it now holds.
    updatePermissions();
}
