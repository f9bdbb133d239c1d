#pragma once

#include <QtCore/qnamespace.h>

class KLVArchiveOutlineView;
class QMimeData;
class QModelIndex;
class QMouseEvent;

// Receives the mouse events an outline hands on instead of handling them:
// right clicks, drags of its rows out of it and drops onto it.
class KLVViewEventDelegate
{
public:
    virtual ~KLVViewEventDelegate() = default;
    virtual void rightMouseUp(KLVArchiveOutlineView *view, QMouseEvent *event) = 0;

    // The data of a drag of the selected rows, asked when the mouse starts
    // one; none starts no drag. The drag owns it.
    virtual QMimeData *draggingSessionWillBegin(KLVArchiveOutlineView *view) = 0;
    // The drag that draggingSessionWillBegin's data started has ended.
    virtual void draggingSessionEnded(KLVArchiveOutlineView *view) = 0;
    // What a drop of the data over the row (an invalid index: below the
    // rows, the top level) would do: Qt::CopyAction, or Qt::IgnoreAction to
    // refuse it.
    virtual Qt::DropAction validateDrop(KLVArchiveOutlineView *view, const QMimeData *data, const QModelIndex &row) = 0;
    // Takes a drop that validateDrop allowed; false refuses it.
    virtual bool acceptDrop(KLVArchiveOutlineView *view, const QMimeData *data, const QModelIndex &row) = 0;
};
