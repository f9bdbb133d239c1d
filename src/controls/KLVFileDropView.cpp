/*
 * Passes file drags to a delegate. On entry it collects the local paths, asks the delegate once
 * and keeps the answer in m_accepting, which every move and the drop reuse; the highlight follows
 * that answer.
 */
#include "KLVFileDropView.h"

#include "FileURLPasteboard.h"

#include <QDragEnterEvent>
#include <QPainter>

KLVFileDropView::KLVFileDropView(QWidget *parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
}

void KLVFileDropView::dragEnterEvent(QDragEnterEvent *event)
{
    const QStringList paths = filePathsFromMimeData(event->mimeData());
    // The delegate is asked only when one is set, some local paths exist, and the pointer is off
    // any nested drop area.
    m_accepting = delegate && !paths.isEmpty() && !liesOnInnerArea(event->position().toPoint())
        && delegate->fileDropViewValidate(this, paths);
    answerDrag(event);
    setHighlighted(m_accepting);
}

void KLVFileDropView::dragMoveEvent(QDragMoveEvent *event)
{
    // The drag is answered again on each move, as the pointer may pass onto or off a nested area.
    answerDrag(event);
}

void KLVFileDropView::answerDrag(QDragMoveEvent *event) const
{
    // A refusal is not accepted at all, so that the source shows that the
    // drop will not be taken.
    if (!m_accepting || liesOnInnerArea(event->position().toPoint())) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool KLVFileDropView::liesOnInnerArea(const QPoint &position) const
{
    // Walks up from the deepest child under the point to this view; any drop view met on the way
    // counts as inner.
    for (const QWidget *under = childAt(position); under && under != this; under = under->parentWidget()) {
        if (qobject_cast<const KLVFileDropView *>(under))
            return true;
    }
    return false;
}

void KLVFileDropView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    m_accepting = false;
    setHighlighted(false);
}

void KLVFileDropView::dropEvent(QDropEvent *event)
{
    setHighlighted(false);
    const QStringList paths = filePathsFromMimeData(event->mimeData());
    // The flag is read and cleared before the delegate runs, so every later drag starts refused
    // until its own entry decides.
    const bool accepting = m_accepting;
    m_accepting = false;
    if (!accepting || !delegate || paths.isEmpty() || !delegate->fileDropViewPerform(this, paths)) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void KLVFileDropView::paintEvent(QPaintEvent *)
{
    if (!m_highlighted)
        return;
    QPainter painter(this);
    QColor grey(128, 128, 128);
    grey.setAlphaF(0.1);
    painter.fillRect(rect(), grey);
}

void KLVFileDropView::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}
