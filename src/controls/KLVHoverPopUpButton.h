#pragma once

#include "KLVViewHelpers.h"

#include <QComboBox>

// A pop-up button that is dimmed (alpha 0.3) while the pointer is elsewhere
// and fully opaque while it is over it.
class KLVHoverPopUpButton : public QComboBox, public KLVHoverTracking
{
    Q_OBJECT

public:
    explicit KLVHoverPopUpButton(QWidget *parent = nullptr);

    void mouseEntered() override;
    void mouseExited() override;
    // Hiding dims it; showing it again makes it opaque until the pointer leaves.
    void setVisible(bool visible) override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // Its window shown: opaque when the pointer is over it, else unchanged.
    void showEvent(QShowEvent *event) override;
    // Its window hidden: dimmed.
    void hideEvent(QHideEvent *event) override;
};
