#include "KLVArchiveViewController.h"

#include "EntryMenus.h"
#include "KLVAppManager.h"
#include "KLVArchiveOutlineView.h"

#include <QMenu>
#include <QMouseEvent>

EntryMenus &KLVArchiveViewController::entryMenus()
{
    if (!m_entryMenus) {
        EntryMenus::Selection selection {[this] { return m_preparedSelections; }, [this] { return m_selectedItems; }};
        m_entryMenus = new EntryMenus(this, std::move(selection), KLVAppManager::shared());
    }
    return *m_entryMenus;
}

void KLVArchiveViewController::rightMouseUp(KLVArchiveOutlineView *view, QMouseEvent *event)
{
    const QPoint globalPosition = event->globalPosition().toPoint();
    const QPointer<QWidget> target(view);
    prepareSelection([this, target, globalPosition](const QStringList &prepared) {
        contextMenuItemsPrepared(!prepared.isEmpty(), target, globalPosition);
    });
}

void KLVArchiveViewController::contextMenuItemsPrepared(bool success, QWidget *view, const QPoint &globalPosition)
{
    // Nothing prepared (a failed extraction, an empty selection): no menu.
    if (!success || !view || m_preparedSelections.isEmpty())
        return;
    QMenu *menu = entryMenus().buildContextMenu(view);
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}
