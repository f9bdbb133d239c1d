#pragma once

#include "KLVArchive.h"
#include "KLVViewController.h"
#include "KLVViewEventDelegate.h"

#include <QTimer>

#include <memory>

namespace Ui {
class KLVArchiveViewController;
}
class KLVArchiveOutlineModel;
class KLVNoteBar;
class QKeyEvent;
class QItemSelection;

// The content of an archive window: lists the archive in the background,
// then shows its entries in the outline with the summary, the selection and
// the archive's comment. An archive that cannot be read shows its path in the
// status line and the cannot-open alert, once.
//
// Main thread only. The tree is read only after the listing has handed it
// over, and is sorted in place only on the main thread or, before it is
// shown, on the archive's queue.
class KLVArchiveViewController : public KLVViewController, public KLVViewEventDelegate
{
    Q_OBJECT

public:
    // path: what was asked to open, shown when no archive could be made for
    // it. The listing starts at once.
    KLVArchiveViewController(const QString &path, KLVArchive::Ref archive, QWidget *parent = nullptr);
    ~KLVArchiveViewController() override;

    const KLVArchive::Ref &archive() const { return m_archive; }
    // Setting none releases the archive, and with it its preview folder, at
    // once; the window then keeps showing what it showed.
    void setArchive(KLVArchive::Ref archive);

    // The tree shown: the archive's root once listed; none before.
    const KLVArchiveNodeRef &root() const { return m_root; }
    // The selection as actions see it: selected entries in outline order, a
    // folder left out when an entry inside it is selected too.
    const QList<KLVArchiveNodeRef> &selectedItems() const { return m_selectedItems; }
    bool archiveNeedPassword() const { return m_archiveNeedPassword; }
    bool listingContent() const { return m_listingContent; }

    // Whether the browser handled the key press; the window handles the rest.
    bool handleKeyDown(QKeyEvent *event);

    // Brings the spinner and the status line into step with the state.
    void updateViews();
    // Shows the comment bar when the archive has a comment: tall with the
    // text when expanded, a thin strip when not.
    void updateCommentView(bool expanded);

    // Outline.
    void sortEntries();
    void expandSingleTopFolder();
    void refreshSizeColumn();
    // The selection list of entries given in outline order: each entry once,
    // and a folder left out when an entry inside it is given too.
    static QList<KLVArchiveNodeRef> reducedSelection(const QList<KLVArchiveNodeRef> &rowOrdered);
    void rightMouseUp(KLVArchiveOutlineView *view, QMouseEvent *event) override;

    // The bytes the outline keeps beyond the tree itself.
    qsizetype outlineBookkeepingBytes() const;

protected:
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

private:
    void startListing();
    void archiveLoaded(bool loaded);
    void showListedTree(int sortedColumn, bool ascending);
    // The path the status line and the alerts name.
    QString archiveName() const;
    QStringList volumePaths() const;
    QString selectionText() const;
    bool isUnreadable() const;
    bool namesLocked() const;

    void scheduleDayChange();
    void notifySystemClockChanged();
    void notifySizeUnitChanged();

    void selectionChanged();
    void rebuildSelectedItems();
    void onDoubleClicked();

    std::unique_ptr<Ui::KLVArchiveViewController> ui;
    KLVArchiveOutlineModel *m_model;
    KLVNoteBar *m_noteBar;
    const QString m_path;
    KLVArchive::Ref m_archive;
    KLVArchiveNodeRef m_root;
    QList<KLVArchiveNodeRef> m_selectedItems;
    bool m_archiveNeedPassword = false;
    bool m_listingContent = false;
    // The listing failed: what it found is not shown as if it were the whole archive.
    bool m_listingFailed = false;
    bool m_malformArchiveAlerted = false;
    QTimer m_dayChangeTimer;
};
