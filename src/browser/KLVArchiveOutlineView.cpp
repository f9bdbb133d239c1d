#include "KLVArchiveOutlineView.h"

#include "KLVArchiveOutlineModel.h"
#include "KLVViewEventDelegate.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

#include <cstdlib>
#include <utility>

KLVArchiveOutlineView::KLVArchiveOutlineView(QWidget *parent)
    : QTreeView(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDefaultDropAction(Qt::CopyAction);
}

void KLVArchiveOutlineView::setModel(QAbstractItemModel *model)
{
    if (model == this->model())
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_layoutStillHolds = false;
    QTreeView::setModel(model);
    auto *outline = qobject_cast<KLVArchiveOutlineModel *>(model);
    if (!outline)
        return;
    m_modelConnections = {
        // A layout still owed is done before the rows change, so that
        // skipping the one the change asks for skips nothing else.
        connect(outline, &QAbstractItemModel::layoutAboutToBeChanged, this,
                [this] {
                    executeDelayedItemsLayout();
                    m_layoutStillHolds = false;
                }),
        connect(outline, &KLVArchiveOutlineModel::layoutShapeKept, this, [this] { m_layoutStillHolds = true; }),
        connect(outline, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_layoutStillHolds = false; }),
    };
}

void KLVArchiveOutlineView::doItemsLayout()
{
    // At a million rows a layout takes the main thread a tenth of a second
    // or more.
    if (std::exchange(m_layoutStillHolds, false)) {
        viewport()->update();
        return;
    }
    QTreeView::doItemsLayout();
}

void KLVArchiveOutlineView::mousePressEvent(QMouseEvent *event)
{
    // The press selects its row: whether it already was decides below what
    // a vertical drag does.
    m_pressPosition = event->position().toPoint();
    const QModelIndex pressed = indexAt(m_pressPosition);
    m_pressedOnSelection = pressed.isValid() && selectionModel() && selectionModel()->isSelected(pressed);
    QTreeView::mousePressEvent(event);
}

void KLVArchiveOutlineView::mouseMoveEvent(QMouseEvent *event)
{
    // The view is about to start a drag: a mostly vertical one from a row
    // that was not selected goes on selecting rows instead.
    if (state() == DraggingState && !m_pressedOnSelection) {
        const QPoint moved = event->position().toPoint() - m_pressPosition;
        if (moved.manhattanLength() > QApplication::startDragDistance()
            && std::abs(moved.y()) > 2 * std::abs(moved.x()))
            setState(DragSelectingState);
    }
    QTreeView::mouseMoveEvent(event);
}

void KLVArchiveOutlineView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton && eventDelegate) {
        eventDelegate->rightMouseUp(this, event);
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

QRect KLVArchiveOutlineView::visibleSelectionRect() const
{
    // Read from the ranges: asking the selection model row by row whether a
    // row is selected walks every range for each row.
    QRect rect;
    for (const QItemSelectionRange &range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rect |= visualRect(model()->index(row, 0, range.parent()));
    return rect & viewport()->rect();
}

void KLVArchiveOutlineView::startDrag(Qt::DropActions)
{
    if (!eventDelegate)
        return;
    QMimeData *data = eventDelegate->draggingSessionWillBegin(this);
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    if (const QRect shown = visibleSelectionRect(); !shown.isEmpty()) {
        drag->setPixmap(viewport()->grab(shown));
        drag->setHotSpot(m_pressPosition - shown.topLeft());
    }
    const QPointer<KLVArchiveOutlineView> guard(this);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (guard && eventDelegate)
        eventDelegate->draggingSessionEnded(this);
}

QModelIndex KLVArchiveOutlineView::rowAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.siblingAtColumn(0) : QModelIndex();
}

void KLVArchiveOutlineView::validateDragMove(QDragMoveEvent *event)
{
    const QModelIndex row = rowAt(event->position().toPoint());
    const Qt::DropAction action
        = eventDelegate ? eventDelegate->validateDrop(this, event->mimeData(), row) : Qt::IgnoreAction;
    // Answered either way, so that the outline keeps hearing about the drag
    // as it moves on to a row that takes it.
    event->accept();
    event->setDropAction(action);
    showDropTarget(action != Qt::IgnoreAction, row);
}

void KLVArchiveOutlineView::dragEnterEvent(QDragEnterEvent *event)
{
    validateDragMove(event);
}

void KLVArchiveOutlineView::dragMoveEvent(QDragMoveEvent *event)
{
    validateDragMove(event);
}

void KLVArchiveOutlineView::dragLeaveEvent(QDragLeaveEvent *)
{
    showDropTarget(false);
}

void KLVArchiveOutlineView::dropEvent(QDropEvent *event)
{
    showDropTarget(false);
    const QModelIndex row = rowAt(event->position().toPoint());
    const bool accepted = eventDelegate && eventDelegate->validateDrop(this, event->mimeData(), row) != Qt::IgnoreAction
        && eventDelegate->acceptDrop(this, event->mimeData(), row);
    event->setDropAction(accepted ? Qt::CopyAction : Qt::IgnoreAction);
    event->setAccepted(accepted);
}

void KLVArchiveOutlineView::showDropTarget(bool shown, const QModelIndex &row)
{
    if (shown == m_showsDropTarget && row == m_dropTargetRow)
        return;
    m_showsDropTarget = shown;
    m_dropTargetRow = row;
    viewport()->update();
}

void KLVArchiveOutlineView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    if (!m_showsDropTarget)
        return;
    QStyleOption option;
    option.initFrom(this);
    option.rect = viewport()->rect();
    if (m_dropTargetRow.isValid()) {
        const QRect name = visualRect(m_dropTargetRow);
        option.rect = QRect(0, name.top(), viewport()->width(), name.height());
    }
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, this);
}
