#pragma once

#include "KLVViewHelpers.h"

#include <QWidget>

// A row or column of controls (laid out by its layout) that is dimmed (alpha
// 0.3) while the pointer is elsewhere and opaque while it is over it.
class KLVHoverStackView : public QWidget, public KLVHoverTracking
{
    Q_OBJECT

public:
    explicit KLVHoverStackView(QWidget *parent = nullptr);

    void mouseEntered() override;
    void mouseExited() override;
    // The pointer tested against the whole view, covered parts included.
    bool mouseInView() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
};
