#pragma once

class KLVArchiveOutlineView;
class QMouseEvent;

// Receives the mouse events an outline hands on instead of handling them.
class KLVViewEventDelegate
{
public:
    virtual ~KLVViewEventDelegate() = default;
    virtual void rightMouseUp(KLVArchiveOutlineView *view, QMouseEvent *event) = 0;
};
