// Handing entries and the archive to other programs: the right-click menu,
// the More and Share buttons' menus and the Orvane button.
#include "KLVArchiveViewController.h"

#include "DesktopServices.h"
#include "EntryMenus.h"
#include "KLVAlerts.h"
#include "KLVAppManager.h"
#include "KLVArchiveOutlineView.h"
#include "NotificationCenter.h"
#include "OrvanePage.h"
#include "ui_KLVArchiveViewController.h"

#include <QMenu>
#include <QMouseEvent>

// Hands the selected entries and the archive to other programs through the context menu, the More
// and Share menus and the Orvane button. Each menu path first calls prepareSelection and builds
// its menu only in the callback, so the menus see m_preparedSelections as that preparation left
// it, and a failed or empty preparation shows no menu. One EntryMenus object, made on first use,
// reads the prepared and selected lists through lambdas rather than copies, so it sees their
// current contents whenever it asks. The Orvane button's visibility follows the app index and is
// rechecked on each index update.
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
    // Preparation can finish after the view is gone; the QPointer is then null and
    // contextMenuItemsPrepared shows no menu.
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
    QMenu *menu = entryMenus().buildContextMenu(view, {m_archiveActions.extract, m_archiveActions.remove});
    if (!menu)
        return;
    // A new menu is built on every click, so each one deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void KLVArchiveViewController::connectEntryMenuButtons()
{
    // Keeping the strip's size while it is hidden stops the layout around it from shifting when it
    // hides or shows.
    QSizePolicy stripPolicy = ui->bottomActionsView->sizePolicy();
    stripPolicy.setRetainSizeWhenHidden(true);
    ui->bottomActionsView->setSizePolicy(stripPolicy);
    connect(ui->moreActionButton, &QAbstractButton::clicked, this, &KLVArchiveViewController::onActionMoreClicked);
    connect(ui->shareActionButton, &QAbstractButton::clicked, this, &KLVArchiveViewController::onActionShareClicked);
    connect(ui->revealInOrvaneActionButton, &QAbstractButton::clicked, this,
            &KLVArchiveViewController::onRevealInOrvaneClicked);
    // Orvane may be installed or removed while the window is open; the next
    // scan of the applications tells.
    NotificationCenter::instance().observe(Notifications::appIndexesUpdate, this,
                                           [this](const QVariant &) { updateRevealInOrvaneButton(); });
    // Sets the starting state now; the observer above only covers later index updates.
    updateRevealInOrvaneButton();
}

void KLVArchiveViewController::updateEntryMenuButtons(bool selected)
{
    // The menus list what takes the selected entries: nothing to offer
    // without a selection.
    ui->moreActionButton->setEnabled(selected);
    ui->shareActionButton->setEnabled(selected);
}

void KLVArchiveViewController::updateRevealInOrvaneButton()
{
    ui->revealInOrvaneActionButton->setVisible(KLVAppManager::shared().orvaneIndexed());
}

void KLVArchiveViewController::onActionMoreClicked()
{
    const QPointer<QAbstractButton> button(ui->moreActionButton);
    prepareSelection(
        [this, button](const QStringList &) { itemsPreparedPopUpMenu(&EntryMenus::buildOpenMenu, button); });
}

void KLVArchiveViewController::onActionShareClicked()
{
    const QPointer<QAbstractButton> button(ui->shareActionButton);
    prepareSelection(
        [this, button](const QStringList &) { itemsPreparedPopUpMenu(&EntryMenus::buildShareMenu, button); });
}

// buildMenu picks which EntryMenus builder runs, so More and Share share this path; the QPointer
// passed in is null if the button went away during preparation.
void KLVArchiveViewController::itemsPreparedPopUpMenu(QMenu *(EntryMenus::*buildMenu)(QWidget *),
                                                      QAbstractButton *button)
{
    if (!button)
        return;
    QMenu *menu = (entryMenus().*buildMenu)(button);
    // A failed preparation leaves the menu empty: nothing to show.
    if (menu->isEmpty()) {
        menu->deleteLater();
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opens just below the button, aligned with its left edge.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void KLVArchiveViewController::onRevealInOrvaneClicked()
{
    // Stops early without paths, or when revealInOrvane returns true; only a failed reveal reaches
    // the alert.
    if (!m_archive || !m_archive->paths || m_archive->paths->isEmpty()
        || KLVAppManager::shared().revealInOrvane(*m_archive->paths))
        return;
    const QString message = tr("You have not installed Orvane!");
    const QString informative = tr("Orvane is alternate of Finder developed by the author of Pelkor. You can browse "
                                   "archives just like browsing folders in Finder!");
    // Without a page to send people to, the alert only tells.
    const QUrl page = orvanePageUrl(QStringLiteral("pelkor"));
    if (!page.isValid()) {
        KLVUtils::alertInformative(this, message, informative);
        return;
    }
    constexpr int getOrvane = Presenter::firstButtonResponse;
    const int response = KLVUtils::runAlert(this, message, informative, Presenter::AlertStyle::warning,
                                            {tr("Get Orvane"), tr("Cancel")}, {}, getOrvane + 1);
    if (response == getOrvane)
        DesktopServices::current().openUrl(page);
}
