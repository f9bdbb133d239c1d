#pragma once

#include <QWidget>

// A view that zooms its window on a double click, standing in for a title bar
// in windows that hide theirs. Other clicks pass on as usual.
class KLVClickZoomView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
