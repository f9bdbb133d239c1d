#pragma once

#include "KLVArchiveNode.h"

#include <QPointer>
#include <QWidget>

class EntryPreviewView;

// The preview window of an archive window: a window of its own, not modal,
// that shows one of its items at a time in an EntryPreviewView. Left and
// Right step through the items; Space, Escape and Ctrl+W close it, Ctrl+Q
// quits as in every window; every other key
// goes to the key target (the outline), so Up and Down move the outline's
// selection and the archive window hands the window the new items.
//
// It shows nothing by itself: when its current item changes it says so, and
// its owner puts the entry into previewView(). Main thread only.
class EntryPreviewWindow : public QWidget
{
    Q_OBJECT

public:
    EntryPreviewWindow(QWidget *keyTarget, QWidget *parent);

    EntryPreviewView *previewView() const { return m_view; }
    const QList<KLVArchiveNodeRef> &items() const { return m_items; }
    // Starts again at the first item, and says so.
    void setItems(const QList<KLVArchiveNodeRef> &items);
    int currentIndex() const { return m_index; }
    KLVArchiveNodeRef currentItem() const;

signals:
    void currentItemChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void step(int by);
    void updateTitle();

    QPointer<QWidget> m_keyTarget;
    EntryPreviewView *m_view;
    QList<KLVArchiveNodeRef> m_items;
    int m_index = 0;
};
