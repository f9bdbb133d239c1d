#pragma once

#include <QStringList>
#include <QWidget>

class KLVFileDropView;

// Decides what a file drop area takes and does with it.
class KLVFileDropViewDelegate
{
public:
    virtual ~KLVFileDropViewDelegate() = default;
    // Whether files dragged over the area may be dropped there; asked while
    // dragging, with the paths in the drag's order.
    virtual bool fileDropViewValidate(KLVFileDropView *view, const QStringList &paths) = 0;
    // The files were dropped; the answer is the drop's success.
    virtual bool fileDropViewPerform(KLVFileDropView *view, const QStringList &paths) = 0;
};

// An area files are dropped on. It lights up (grey at 0.1) while its delegate
// accepts the dragged files and hands the dropped paths to the delegate; it
// decides nothing itself. A drag without local files, or with no delegate, is
// refused without asking. A refused drag is refused while it hovers (not
// accepted, so the source shows the forbidden cursor); Qt then offers it to
// the enclosing widgets, and an enclosing area refuses it too where it lies
// on an area inside it: that area's answer stands.
class KLVFileDropView : public QWidget
{
    Q_OBJECT

public:
    explicit KLVFileDropView(QWidget *parent = nullptr);

    KLVFileDropViewDelegate *delegate = nullptr;

    // Whether the area is lit up for an accepted drag.
    bool isHighlighted() const { return m_highlighted; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHighlighted(bool highlighted);
    // Accepts the hovering drag as a copy, or refuses it.
    void answerDrag(QDragMoveEvent *event) const;
    // Whether the point (in this area) lies on a drop area inside it.
    bool liesOnInnerArea(const QPoint &position) const;

    bool m_highlighted = false;
    bool m_accepting = false;
};
