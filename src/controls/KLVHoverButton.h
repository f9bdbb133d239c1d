#pragma once

#include "KLVButton.h"

// A flat button that is dimmed (alpha 0.3) until the pointer comes over it.
class KLVHoverButton : public KLVButton
{
    Q_OBJECT

public:
    using KLVButton::KLVButton;

    void mouseEntered() override;
    void mouseExited() override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
