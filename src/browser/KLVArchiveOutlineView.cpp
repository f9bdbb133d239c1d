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
#include <QScrollBar>
#include <QStyleOption>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Rows the outline lays out in one turn of the event loop after a new order,
// a few milliseconds' work.
constexpr qsizetype rowsLaidOutAtOnce = 10000;

} // namespace

KLVArchiveOutlineView::KLVArchiveOutlineView(QWidget *parent)
    : QTreeView(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDefaultDropAction(Qt::CopyAction);
    m_reopenTimer.setSingleShot(true);
    m_reopenTimer.setInterval(0);
    connect(&m_reopenTimer, &QTimer::timeout, this, &KLVArchiveOutlineView::reopenSomeFolders);
}

void KLVArchiveOutlineView::setModel(QAbstractItemModel *model)
{
    if (model == this->model())
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_layoutStillHolds = false;
    m_foldersToReopen.clear();
    m_reopenTimer.stop();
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
        connect(outline, &QAbstractItemModel::layoutChanged, this,
                [this] {
                    if (!m_layoutStillHolds)
                        closeOpenedFolders();
                }),
        connect(outline, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] {
                    m_layoutStillHolds = false;
                    m_foldersToReopen.clear();
                    m_reopenTimer.stop();
                }),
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
    // The layout of fewer rows than before may scroll the outline up.
    const int scrollValue = verticalScrollBar()->value();
    QTreeView::doItemsLayout();
    if (!m_foldersToReopen.isEmpty())
        reopenFoldersShown(scrollValue);
}

void KLVArchiveOutlineView::closeOpenedFolders()
{
    auto *outline = qobject_cast<KLVArchiveOutlineModel *>(model());
    QModelIndexList opened;
    qsizetype rows = 0;
    for (const QModelIndex &folder : outline->foldersShown()) {
        if (isExpanded(folder)) {
            opened.append(folder);
            rows += outline->rowCount(folder);
        }
    }
    // Folders still closed are put in the new order too.
    if (rows <= rowsLaidOutAtOnce && m_foldersToReopen.isEmpty())
        return;
    // The new order is laid out on a later turn: until then closing a
    // folder only forgets that it was open.
    m_reopenTimer.stop();
    scheduleDelayedItemsLayout();
    std::vector<std::pair<QList<int>, QPersistentModelIndex>> ordered;
    ordered.reserve(size_t(m_foldersToReopen.size() + opened.size()));
    for (const QPersistentModelIndex &folder : std::as_const(m_foldersToReopen))
        ordered.emplace_back(outline->rowPath(folder), folder);
    {
        // They are closed for the layout's sake only.
        const QSignalBlocker quiet(this);
        for (const QModelIndex &folder : std::as_const(opened)) {
            collapse(folder);
            ordered.emplace_back(outline->rowPath(folder), folder);
        }
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    m_foldersToReopen.clear();
    for (const auto &[place, folder] : ordered)
        m_foldersToReopen.append(folder);
}

void KLVArchiveOutlineView::reopenFoldersShown(int scrollValue)
{
    auto *outline = qobject_cast<KLVArchiveOutlineModel *>(model());
    QScrollBar *scroll = verticalScrollBar();
    const QSignalBlocker quiet(this);
    while (!m_foldersToReopen.isEmpty() && viewport()->height() > 0) {
        scroll->setValue(scrollValue);
        const QModelIndex lastShown = indexAt(QPoint(0, viewport()->height() - 1));
        const bool rowsShownComplete = scroll->value() == scrollValue && lastShown.isValid();
        if (rowsShownComplete && outline->rowPath(lastShown) < outline->rowPath(m_foldersToReopen.constFirst()))
            break;
        expand(m_foldersToReopen.takeFirst());
    }
    scroll->setValue(scrollValue);
    if (!m_foldersToReopen.isEmpty())
        m_reopenTimer.start();
}

void KLVArchiveOutlineView::reopenSomeFolders()
{
    // A layout still owed would lay out at once the folders opened here.
    executeDelayedItemsLayout();
    const QSignalBlocker quiet(this);
    for (qsizetype rows = 0; !m_foldersToReopen.isEmpty() && rows < rowsLaidOutAtOnce;) {
        const QPersistentModelIndex folder = m_foldersToReopen.takeFirst();
        rows += model()->rowCount(folder);
        expand(folder);
    }
    if (!m_foldersToReopen.isEmpty())
        m_reopenTimer.start();
}

void KLVArchiveOutlineView::reopenAllFolders()
{
    if (m_foldersToReopen.isEmpty())
        return;
    executeDelayedItemsLayout();
    m_reopenTimer.stop();
    const QSignalBlocker quiet(this);
    for (const QPersistentModelIndex &folder : std::exchange(m_foldersToReopen, {}))
        expand(folder);
}

void KLVArchiveOutlineView::selectAll()
{
    reopenAllFolders();
    QTreeView::selectAll();
}

void KLVArchiveOutlineView::keyPressEvent(QKeyEvent *event)
{
    reopenAllFolders();
    QTreeView::keyPressEvent(event);
}

void KLVArchiveOutlineView::mousePressEvent(QMouseEvent *event)
{
    reopenAllFolders();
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
    // Scrolled or grown, the outline may show rows of closed folders.
    if (!m_foldersToReopen.isEmpty()) {
        executeDelayedItemsLayout();
        reopenFoldersShown(verticalScrollBar()->value());
    }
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
