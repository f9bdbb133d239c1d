#pragma once

#include "KLVHoverEvents.h"

#include <QLabel>

// A label that turns link blue under the pointer and reports clicks.
class KLVClickableLabel : public KLVHoverEvents<QLabel>
{
    Q_OBJECT

public:
    explicit KLVClickableLabel(QWidget *parent = nullptr);

    void mouseEntered() override;
    void mouseExited() override;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
