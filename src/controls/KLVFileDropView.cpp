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
    m_accepting = delegate && !paths.isEmpty() && delegate->fileDropViewValidate(this, paths);
    // Answered either way, so that a refusal is not passed on to an enclosing area.
    event->accept();
    event->setDropAction(m_accepting ? Qt::CopyAction : Qt::IgnoreAction);
    setHighlighted(m_accepting);
}

void KLVFileDropView::dragMoveEvent(QDragMoveEvent *event)
{
    event->accept();
    event->setDropAction(m_accepting ? Qt::CopyAction : Qt::IgnoreAction);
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
