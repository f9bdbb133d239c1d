#pragma once

#include "KLVArchive.h"
#include "KLVEncryptMaskView.h"
#include "KLVEnsureWritable.h"
#include "KLVViewController.h"
#include "KLVViewEventDelegate.h"
#include "Trash.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

namespace Ui {
class KLVArchiveViewController;
}
class EntryMenus;
class EntryPreviewWindow;
class FindBar;
class KLVArchiveOutlineModel;
class KLVDropItemWorker;
class KLVNoteBar;
class KLVEnterPasswordViewController;
class KLVProgressViewController;
class QAbstractButton;
class QAction;
class QMenu;
class QKeyEvent;
class QItemSelection;

// The content of an archive window: lists the archive in the background,
// then shows its entries in the outline with the summary, the selection and
// the archive's comment. An archive that cannot be read shows its path in the
// status line and the cannot-open alert, once. An archive whose names are
// encrypted shows the password overlay until it is unlocked.
//
// Its actions (KLVArchiveViewControllerActions.cpp) extract, add, remove and
// clean entries through the archive's jobs, each with a progress sheet; those
// that read or rewrite entries first pass a password gate
// (KLVArchiveViewControllerPassword.cpp). The find bar narrows the shown
// tree to the entries whose names match (KLVArchiveViewControllerSearch.cpp).
//
// Every job that writes (a rewrite, an extraction, a preview copy, a move to
// the Trash) is pending work (PendingWork.h) until it has ended and cleaned
// up: a window closed mid-job goes at once, the program only after the job.
//
// Main thread only. The tree is read only after the listing has handed it
// over, and is sorted in place only on the main thread or, before it is
// shown, on the archive's queue.
class KLVArchiveViewController : public KLVViewController,
                                 public KLVViewEventDelegate,
                                 public KLVEncryptMaskViewDelegate
{
    Q_OBJECT

public:
    // path: what was asked to open, shown when no archive could be made for
    // it. The listing starts at once.
    KLVArchiveViewController(const QString &path, KLVArchive::Ref archive, QWidget *parent = nullptr);
    ~KLVArchiveViewController() override;

    const KLVArchive::Ref &archive() const { return m_archive; }
    // Setting none releases the archive, and with it its preview folder, at
    // once; the window then keeps showing what it showed. Either way the
    // jobs on the archive let go end: its listing, its previews and the
    // extractions its sheets show are cancelled (a rewrite goes on to its
    // end).
    void setArchive(KLVArchive::Ref archive);

    // The tree shown: the archive's root once listed; none before.
    const KLVArchiveNodeRef &root() const { return m_root; }
    // The selection as actions see it: selected entries in outline order, a
    // folder left out when an entry inside it is selected too.
    const QList<KLVArchiveNodeRef> &selectedItems() const { return m_selectedItems; }
    bool archiveNeedPassword() const { return m_archiveNeedPassword; }
    bool listingContent() const { return m_listingContent; }

    // Whether the browser handled the key press; the window handles the rest.
    // Ctrl+Down opens the selection, Ctrl+Meta+F toggles full screen.
    bool handleKeyDown(QKeyEvent *event);

    // The toolbar's Add, Extract, Extract All and Remove as the menu bar
    // and the entries' menu offer them: enabled as the buttons are, with the
    // keys archive managers use (Alt+A, Ctrl+E, Ctrl+Shift+E, Delete), which
    // work anywhere in the window.
    struct ArchiveActions
    {
        QAction *add;
        QAction *extract;
        QAction *extractAll;
        QAction *remove;
    };
    const ArchiveActions &archiveActions() const { return m_archiveActions; }

    // Actions of the toolbar.
    void onAddClicked();
    void onExtractClicked();
    void onExtractAllClicked();
    void onRemoveClicked();
    void onCleanClicked();
    void onPasswordClicked();
    void onToggleComment(bool expanded);
    void onEncodingClicked();

    // Extracts the selected entries into the archive's preview folder, for
    // whatever hands them on as files (opening them, the Open With, Services
    // and Share menus). It first passes the selection gate: a selection of
    // unencrypted entries goes on at once, otherwise the password is asked for
    // while the archive still needs one, and a refused or cancelled password
    // ends the request without calling the continuation. The spinner runs
    // meanwhile. The continuation then gets the prepared paths (also kept in
    // preparedSelections()), in selection order: the preview folder plus each
    // entry's path; an empty list when the extraction failed or there is no
    // archive. Main thread; the continuation runs on it too.
    void prepareSelection(std::function<void(const QStringList &preparedPaths)> continuation);
    // As prepareSelection, for some of the selected entries.
    void prepareEntries(const QList<KLVArchiveNodeRef> &nodes,
                        std::function<void(const QStringList &preparedPaths)> continuation);
    const QStringList &preparedSelections() const { return m_preparedSelections; }
    // Prepares the selection and opens each file with its default application.
    void openSelection();
    // The Open, Open With, Share and services menus of the prepared entries.
    EntryMenus &entryMenus();
    // The More and Share buttons prepare the selection, then pop up the Open
    // menu or the Share menu under the button.
    void onActionMoreClicked();
    void onActionShareClicked();
    // Hands the archive's volumes to Orvane; when Orvane cannot take them,
    // says how to get it. The button shows only while Orvane is indexed.
    void onRevealInOrvaneClicked();

    // Asks for the archive's password in the window's one password sheet;
    // the continuation gets whether the archive took it. A refused password
    // shows "Password incorrect!" first; a cancelled sheet shows nothing.
    void askArchivePassword(std::function<void(bool accepted)> continuation);
    // The overlay's request: tests the password on the archive's queue. An
    // accepted password removes the overlay and lists the archive again.
    void checkPassword(const QString &password, std::function<void(bool accepted)> completion) override;
    // The password overlay while it is shown.
    KLVEncryptMaskView *encryptMaskView() const { return m_encryptMaskView; }

    // Whether a folder may be written, for extracting everything beside the
    // archive; the system's answer when empty. Tests replace it.
    KLVEnsureWritable::WritableCheck isWritableFolder;
    // Moves the volumes of an archive extracted whole to the Trash, on a
    // worker; answers those it could not move. Tests replace it.
    std::function<QStringList(const QStringList &volumes)> trash = moveToTrash;

    // Brings the spinner and the status line into step with the state.
    void updateViews();
    // Shows the comment bar when the archive has a comment: tall with the
    // text when expanded, a thin strip when not.
    void updateCommentView(bool expanded);
    // The labelled toolbar when "Show the toolbar" is on, else a thin strip
    // of the same buttons as small icons; follows the setting as it changes.
    void updateToolbarView();
    // Enables the five action buttons as the archive and the selection allow;
    // all off unless loaded.
    void updateActionButtons(bool loaded);
    // Raises the password overlay over an archive whose names are encrypted,
    // and sets the lock icon; true when it has just raised it.
    bool showEncryptMaskIfNeeded();
    // Offers the name encodings, for archives read by the archive library.
    void buildEncodingMenu();

    // Outline.
    void sortEntries();
    void expandSingleTopFolder();
    void refreshSizeColumn();
    // Sizes the Size, Modified and Kind columns to what they show, within
    // limits, and leaves the rest of the width to Name. A column the person
    // resized keeps its width.
    void setUpColumns();
    void fitColumnsToContent();
    // The least width a column of sizes, dates or kinds gives way to for
    // the names.
    int narrowestColumnWidth(int column) const;
    // The selection list of entries given in outline order: each entry once,
    // and a folder left out when an entry inside it is given too.
    static QList<KLVArchiveNodeRef> reducedSelection(const QList<KLVArchiveNodeRef> &rowOrdered);
    // A right click prepares the selection and shows its entry menu there.
    void rightMouseUp(KLVArchiveOutlineView *view, QMouseEvent *event) override;
    void contextMenuItemsPrepared(bool success, QWidget *view, const QPoint &globalPosition);
    // The end of preparing for the More or Share button: the button's menu,
    // when it has items.
    void itemsPreparedPopUpMenu(QMenu *(EntryMenus::*buildMenu)(QWidget *), QAbstractButton *button);

    // Previews (KLVArchiveViewControllerPreview.cpp). The side pane shows
    // selectedItems()[previewIndex()] from its copy in the preview folder:
    // at once, or behind the preview button when it is large; an encrypted
    // entry asks for the password over the pane first. The preview window
    // shows the selection; Space opens and closes it.
    static constexpr int ENCRYPT_MASK_ACTION_PREVIEW = 1;
    void refreshSidePreview(bool force);
    void quickLookSelection();
    void onSidePreviewClicked();
    void onPreviewClicked();
    void autoPreviewSettingsChanged();
    int previewIndex() const { return m_previewIndex; }
    // A preview extraction started here has not ended.
    bool previewPreparing() const;
    // The preview window while it is open.
    EntryPreviewWindow *previewWindow() const;
    // Drags out of the outline and drops onto it
    // (KLVArchiveViewControllerDrag.cpp). A drag carries the selection's
    // copies in the preview folder, extracted in one job behind a progress
    // sheet once a drop target asks for them; a drop of files onto the top
    // level or a folder row adds them there after the person confirms.
    QMimeData *draggingSessionWillBegin(KLVArchiveOutlineView *view) override;
    void draggingSessionEnded(KLVArchiveOutlineView *view) override;
    Qt::DropAction validateDrop(KLVArchiveOutlineView *view, const QMimeData *data, const QModelIndex &row) override;
    bool acceptDrop(KLVArchiveOutlineView *view, const QMimeData *data, const QModelIndex &row) override;
    // The data of the latest drag out of the outline, while the drag keeps it.
    const KLVDropItemWorker *dropWorker() const;

    // The bytes the outline keeps beyond the tree itself.
    qsizetype outlineBookkeepingBytes() const;

    // Search. Opening the find bar searches nothing until its text, an
    // option or a filter changes; each change searches at once on a worker,
    // one search at a time, and root() becomes the pruned tree of the
    // matches (none when nothing matched). Closing puts the archive's tree
    // back.
    void startSearch();
    void onFindClicked();
    void onFindOptionCaseClicked();
    void onFindOptionRegexClicked();
    void onSubActionClicked(QAbstractButton *button);
    void onFindCloseClicked();
    // Escape that reached the browser: closes the find bar unless the
    // password overlay is up.
    void cancelOperation();
    // A search runs.
    bool searching() const { return m_searching; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

private:
    void startListing();
    void archiveLoaded(bool loaded);
    // Sorts the archive's current tree on its queue, then shows it.
    void reloadTree();
    // Posted through the notification hub when a window replaced its
    // archive's file (add, remove, clean); the object is the list {path,
    // window}. The other windows on that file list it again.
    static inline const QString archiveRewritten = QStringLiteral("archive_rewritten");
    // Another window replaced the file at that path: if it is this window's
    // archive, it is opened and listed again, once no job of this window
    // runs on the old one.
    void followRewriteElsewhere(const QString &path);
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
    // Shows the tree (none: nothing) in the outline. The selection goes over
    // by entry path: the rows of the selected paths the tree holds are
    // selected again and their folders opened, so selectedItems() never
    // holds a node of a tree no longer shown.
    void showTree(const KLVArchiveNodeRef &root);
    // Selects the rows of the entry paths in the shown tree, and only them.
    void selectRowsOfPaths(const QSet<QString> &paths);
    // What the selection stands for when acted on: in an outline the find
    // bar narrowed, a folder shown with some of its entries stands for those
    // entries, never for the hidden ones.
    QList<KLVArchiveNodeRef> entriesActedOn() const;
    // Return opens as a double click does.
    bool handleOutlineKey(const QKeyEvent &event);

    // Actions.
    void connectActions();
    // An analytics event of this controller.
    void recordEvent(const QString &action) const;
    // The sheet for a job about to start: given to the job, then presented.
    KLVProgressViewController *makeProgressSheet();
    // The sheet for an add, remove or clean: the window stays busy under it
    // until the rewrite has really ended, cancelled or not.
    KLVProgressViewController *makeRewriteSheet();
    std::optional<QString> addTarget() const;
    void extractAllInto(const QString &folder, KLVProgressViewController *sheet);
    void extractedAll(const QStringList &volumes);
    // The completion of an add, remove or clean, which ends in rewriteFinished.
    KLVCompletion rewriteCompletion();
    // The end of an add, remove or clean: the outline shows the new tree, or
    // an alert says the archive could not be changed.
    void rewriteFinished(bool success);
    // Adds the files into the folder (none: the top level) behind a progress sheet.
    void addFilesInto(const std::optional<QString> &targetFolder, const QStringList &files);

    // Drags and drops.
    bool runDropExtraction(const KLVDropItemWorker &worker);
    void confirmDroppedFiles(const std::optional<QString> &targetFolder, const QStringList &paths);

    // The More, Share and Orvane buttons (KLVArchiveViewControllerOpenWith.cpp).
    void connectEntryMenuButtons();
    void updateEntryMenuButtons(bool selected);
    void updateRevealInOrvaneButton();

    // Passwords.
    // Runs the action at once unless the archive still needs its password;
    // then only once the password sheet got one the archive took.
    void passArchiveGate(std::function<void()> action);
    // As passArchiveGate, but open whatever the archive needs when every
    // selected entry is unencrypted.
    void passSelectionGate(std::function<void()> action);
    bool archiveGateShut() const;
    // Whether passSelectionGate would ask for the password first.
    bool selectionGateShut() const;
    void passwordChecked(bool needsPassword, bool forPreview, const std::function<void(bool)> &completion);
    void removeEncryptMask();

    // Previews.
    void setUpPreviews();
    // Runs done once the entry's copy is in the preview folder (or could not
    // be made); an entry already being extracted here is not extracted again.
    void extractPreviewFile(const KLVArchiveNodeRef &node, std::function<void(bool success)> done);
    static bool previewsAtOnce(const KLVArchiveNode &node, const QString &previewFile, bool force);
    void showSidePreview(bool success, const KLVArchiveNodeRef &node, const QString &path);
    void stepSidePreview(int by);
    void raisePreviewMask();
    void removePreviewMask();
    void showPreviewWindow();
    void showPreviewWindowItem();
    void previewWindowFollowsSelection();

    // Search.
    void setUpSearch();
    void runSearch();
    void searchFinished(quint64 generation, const KLVArchiveNodeRef &result,
                        const QList<KLVArchiveNodeRef> &foldersToExpand, const KLVArchiveNode::SearchOptions &options);
    void closeSearch();
    // Shows or hides the filter buttons for the kinds of entries the archive holds.
    void updateSubActions();
    // The archive's tree replaced the shown one: a search still running
    // searched the old one.
    void searchTreeReplaced();
    void escapePressed();
    // Down in the find field: the outline takes the focus, on its first row
    // when nothing is selected.
    void moveIntoResults();
    // The archive's own tree; none while a listing replaces it.
    KLVArchiveNodeRef searchableTree() const;
    void showArchiveTree();
    KLVArchiveNode::FileType subActionMask() const;
    void expandSearchedFolders(const QList<KLVArchiveNodeRef> &folders);

    std::unique_ptr<Ui::KLVArchiveViewController> ui;
    KLVArchiveOutlineModel *m_model;
    KLVNoteBar *m_noteBar;
    const QString m_path;
    KLVArchive::Ref m_archive;
    // The listing under way, cancelled when the window lets it go.
    std::shared_ptr<KLVCancelFlag> m_listing;
    // The previews' extractions, cancelled with the listing.
    std::shared_ptr<KLVCancelFlag> m_previews = std::make_shared<KLVCancelFlag>();
    KLVArchiveNodeRef m_root;
    QList<KLVArchiveNodeRef> m_selectedItems;
    bool m_archiveNeedPassword = false;
    bool m_listingContent = false;
    // The listing failed: what it found is not shown as if it were the whole archive.
    bool m_listingFailed = false;
    bool m_malformArchiveAlerted = false;
    QSet<int> m_columnsSizedByPerson;
    bool m_fittingColumns = false;
    // One fit for the many folders a search or a key opens at once.
    QTimer m_columnFit;
    QTimer m_dayChangeTimer;
    QStringList m_preparedSelections;
    QPointer<KLVEncryptMaskView> m_encryptMaskView;
    QPointer<KLVEnterPasswordViewController> m_enterPasswordViewController;
    EntryMenus *m_entryMenus = nullptr;
    ArchiveActions m_archiveActions {};
    int m_previewIndex = 0;
    // Counts the side pane's refreshes: a late extraction or read of an
    // earlier one is not shown.
    quint64 m_sidePreviewGeneration = 0;
    bool m_preparingQuickLook = false;
    // Preview-folder paths being extracted, with whoever waits for each.
    QHash<QString, QList<std::function<void(bool)>>> m_previewFileWaiters;
    QPointer<EntryPreviewWindow> m_previewWindow;

    // Search state: what the shown result was searched for, and the search
    // running. A result is installed only when no later close, clear or new
    // tree made it stale (its generation is still the current one).
    FindBar *m_findBar = nullptr;
    KLVArchiveNode::FileType m_presearchFileType;
    QString m_presearchPattern;
    bool m_presearchOptionsChanged = false;
    bool m_searching = false;
    // The find bar changed while a search ran: search again when it ends.
    bool m_searchPending = false;
    quint64 m_searchGeneration = 0;

    // The entries of a drag out of this outline while it is under way: drops
    // into their own archive are refused meanwhile.
    QList<KLVArchiveNodeRef> m_draggingItems;
    QPointer<KLVDropItemWorker> m_dropWorker;
};
