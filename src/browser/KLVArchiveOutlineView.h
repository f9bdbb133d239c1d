#pragma once

#include <QPersistentModelIndex>
#include <QTimer>
#include <QTreeView>

class KLVViewEventDelegate;

// The outline of an archive's entries. A right click goes to the event
// delegate, which decides what menu (if any) to show; the outline itself
// never shows a context menu of its own.
//
// Rows are dragged out and files dropped in through the event delegate too.
// A mostly vertical drag (|dy| > 2 |dx|) that starts on a row that was not
// selected before the press selects rows instead of dragging them; any other
// drag from a row drags the selection, as a copy only.
//
// A new order that moves opened folders makes a tree view lay out every row
// again at once, up to a tenth of a second at a million rows on a busy
// machine. With more than ten thousand rows in opened folders the outline
// closes them for that layout instead, opens again at once those that reach
// into the rows shown, and the others over the next turns of the event loop,
// ten thousand rows at a time. Until then only rows out of sight are missing;
// a click, a key or selecting everything opens the rest first.
class KLVArchiveOutlineView : public QTreeView
{
    Q_OBJECT

public:
    explicit KLVArchiveOutlineView(QWidget *parent = nullptr);

    // Not owned; the delegate must outlive the outline or be cleared first.
    KLVViewEventDelegate *eventDelegate = nullptr;

    // The width a column's shown rows need: the controller sizes columns by it.
    using QTreeView::sizeHintForColumn;

    void setModel(QAbstractItemModel *model) override;
    // Lays the rows out again, unless the model's last change left every row
    // where it was (see KLVArchiveOutlineModel::layoutShapeKept()): then the
    // rows are only drawn again. Folders closed for the layout that reach
    // into the rows shown are opened again at once.
    void doItemsLayout() override;
    // Opens every closed folder first, so that everything is selected.
    void selectAll() override;
    // Whether folders closed for a new order are still to be opened again.
    bool reopeningFolders() const { return !m_foldersToReopen.isEmpty(); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The first column's index of the row at the point; invalid below the rows.
    QModelIndex rowAt(const QPoint &point) const;
    // Asks the delegate about a drop at the event's place and shows the answer.
    void validateDragMove(QDragMoveEvent *event);
    void showDropTarget(bool shown, const QModelIndex &row = {});
    // The selected rows' name cells that can be seen, for the drag's picture.
    QRect visibleSelectionRect() const;
    // Closes the opened folders before the outline lays out a new order,
    // when there are many rows in them.
    void closeOpenedFolders();
    // Opens again the closed folders that come before the last row shown,
    // with the outline scrolled as given.
    void reopenFoldersShown(int scrollValue);
    // Opens again the next ten thousand rows' worth of closed folders.
    void reopenSomeFolders();
    void reopenAllFolders();

    QPoint m_pressPosition;
    bool m_pressedOnSelection = false;
    // Where a drop would go while files are dragged over the outline: a row,
    // or the whole outline for the top level.
    bool m_showsDropTarget = false;
    QPersistentModelIndex m_dropTargetRow;
    // Whether the layout asked for next may be skipped.
    bool m_layoutStillHolds = false;
    // In the outline's order, a folder before the folders inside it.
    QList<QPersistentModelIndex> m_foldersToReopen;
    QTimer m_reopenTimer;
    QList<QMetaObject::Connection> m_modelConnections;
};
