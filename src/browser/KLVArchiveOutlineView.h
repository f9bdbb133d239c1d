#pragma once

#include <QPersistentModelIndex>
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
    // rows are only drawn again.
    void doItemsLayout() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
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

    QPoint m_pressPosition;
    bool m_pressedOnSelection = false;
    // Where a drop would go while files are dragged over the outline: a row,
    // or the whole outline for the top level.
    bool m_showsDropTarget = false;
    QPersistentModelIndex m_dropTargetRow;
    // Whether the layout asked for next may be skipped.
    bool m_layoutStillHolds = false;
    QList<QMetaObject::Connection> m_modelConnections;
};
