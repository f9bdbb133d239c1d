#pragma once

#include "KLVViewHelpers.h"

#include <QLabel>

// A label that turns link blue under the pointer and reports clicks.
class KLVClickableLabel : public QLabel, public KLVHoverTracking
{
    Q_OBJECT

public:
    explicit KLVClickableLabel(QWidget *parent = nullptr);

    void mouseEntered() override;
    void mouseExited() override;
    void setVisible(bool visible) override;

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
